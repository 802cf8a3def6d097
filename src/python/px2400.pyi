"""Drive PX2400 Efficiency Meters, their sweeps and the run journal from Python."""

from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

import pandas

SWEEP_VARIABLES: List[str]
"""The Sweep Variable names, in the Sweep page's order."""


class Error(RuntimeError):
    """A value the bench refuses (the text the window shows), or a meter that failed (its
    serial number first)."""


class Reading(NamedTuple):
    """One measurement."""
    v1: float
    """Channel 1 voltage, V."""
    i1: float
    """Channel 1 current, A."""
    v2: float
    """Channel 2 voltage, V."""
    i2: float
    """Channel 2 current, A."""
    efficiency: float
    """Output over input power, % (from the channels the meter marks as input and output)."""
    loss: float
    """Input minus output power, W."""


class Meter:
    """One PX2400 meter of a Bench. Setting a property sends it at once; a refused value
    raises Error and changes nothing."""
    @property
    def number(self) -> int:
        """1-based place on the bench."""
    @property
    def serial(self) -> str:
        """USB serial number."""
    @property
    def firmware(self) -> str:
        """Firmware version, major.minor.build."""
    def measure(self) -> Reading:
        """One measurement: Reading(v1 V, i1 A, v2 V, i2 A, efficiency %, loss W)."""
    load_current: float
    """Internal load current in A (0 to 30); cut to the load's 100 W at the measured V2."""
    load_enabled: bool
    """Whether the internal load draws its current."""
    regulator_voltage: float
    """Regulator output in V (0 to 4); cut to the regulator's 60 W at the measured I1."""
    vout1: float
    """Control voltage output 1 in V (0 to 5)."""
    vout2: float
    """Control voltage output 2 in V (0 to 5)."""
    pwm_frequency: float
    """PWM frequency in Hz (50 to 10000)."""
    pwm_duty_cycle: float
    """PWM duty cycle in % (0 to 100)."""
    clock_frequency: float
    """Clock output frequency in Hz (1000 to 5e7)."""
    pwm_voltage: float
    """Level of the PWM or clock output in V (1.2 to 5.3)."""
    pwm_mode: str
    """"pwm" or "clock": which signal the PWM/clock output gives."""
    pwm_enabled: bool
    """Whether the PWM/clock output is on."""
    current1_range: Optional[int]
    """Current meter 1 range: 0 = 30 A, 1 = 10 A, 2 = 1 A, 3 = 100 mA, 4 = 10 mA, 5 = 1 mA,
    6 = 100 uA, 7 = 10 uA (None until set)."""
    current2_range: Optional[int]
    """Current meter 2 range, numbered as current1_range (None until set)."""
    autorange1: Optional[bool]
    """Whether current meter 1 chooses its range itself (None until set)."""
    autorange2: Optional[bool]
    """Whether current meter 2 chooses its range itself (None until set)."""


class Run:
    """A run of the journal: its settings, meters and recorded rows."""
    @property
    def id(self) -> int: ...
    @property
    def header(self) -> List[str]:
        """Column titles, as the spreadsheet's header row."""
    @property
    def serials(self) -> List[str]: ...
    @property
    def firmware(self) -> List[str]: ...
    @property
    def settings(self) -> str:
        """The sweep settings as key=value lines."""
    @property
    def finished(self) -> bool: ...
    @property
    def started(self) -> str:
        """Local start time, ISO 8601."""
    @property
    def point_count(self) -> int: ...
    @property
    def uuid(self) -> str: ...
    @property
    def rows(self) -> List[Tuple[Union[int, float, str], ...]]:
        """Every row: curve number (int), then numbers (float)."""
    @property
    def cells(self) -> List[List[str]]:
        """Every row as the texts recorded."""
    @property
    def notes(self) -> List[Tuple[str, str]]:
        """(kind, text) notes: warnings, setup, firmware."""
    def to_csv(self, path: str) -> None:
        """Writes the header and every row in the Export Data format."""
    def to_pandas(self) -> pandas.DataFrame:
        """The rows as a DataFrame with the header as columns."""


class Journal:
    """The run journal: the SQLite file the window writes every sweep to."""
    def __init__(self, path: Optional[str] = None) -> None:
        """Opens the journal at path, or the default one
        ($XDG_STATE_HOME/meterbench/journal.sqlite)."""
    @property
    def path(self) -> str: ...
    def runs(self) -> List[Run]:
        """Every run, oldest first."""
    def run(self, id: int) -> Run:
        """The run with this id (Error when there is none)."""
    def export(self, id: int, path: str) -> None:
        """Writes run id to a CSV file, as --export-run does."""


class Sweep(Iterator[Tuple[Union[int, float, str], ...]]):
    """A running sweep. Iterating yields each row as it is recorded, a tuple in the order of
    header: curve number, sweep value, efficiency %, loss W, then V1, I1, V2, I2 of every
    meter. Ctrl+C stops it within one point and brings every meter to its safe state."""
    def __iter__(self) -> "Sweep": ...
    def __next__(self) -> Tuple[Union[int, float, str], ...]: ...
    def wait(self) -> Optional[Run]:
        """Runs the sweep to its end; returns the Run (None without a journal)."""
    def stop(self) -> None:
        """Ends the sweep now; the swept output goes back to its start value."""
    @property
    def run(self) -> Optional[Run]: ...
    @property
    def header(self) -> List[str]: ...
    @property
    def rows(self) -> List[Tuple[Union[int, float, str], ...]]: ...
    @property
    def finished(self) -> bool: ...


class Bench:
    """The meters on USB, or N simulated meters. Leaving the with block, close() and the
    interpreter's exit bring every meter to its safe state."""
    def __init__(self, simulate: int = 0, journal: Union[None, bool, str, Journal] = None,
                 sim_latency_ms: int = 1) -> None:
        """simulate: N simulated meters (0: the USB bus). journal: a path, a Journal, None for
        the default journal, or False for none. sim_latency_ms: simulated USB round trip."""
    @property
    def meters(self) -> List[Meter]: ...
    @property
    def journal(self) -> Optional[Journal]: ...
    @property
    def closed(self) -> bool: ...
    def measure_all(self) -> List[Reading]:
        """One Reading per meter, all measured in one batch."""
    def sweep(self, source: Union[str, int] = "Internal Load", start: float = 1e-3, end: float = 3.0,
              steps: int = 10, log: bool = True, meter: int = 1, *,
              bidirectional: bool = False, max_dx: Optional[float] = None,
              max_dy: Optional[float] = None, step_source: Union[None, str, int] = None,
              step_values: Optional[Sequence[float]] = None, step_meter: Optional[int] = None,
              append: bool = False) -> Sweep:
        """Starts a sweep with the Sweep page's settings. start/end in the sweep variable's
        unit (a Time sweep: interval s, duration min); steps per decade (log) or in all."""
    def make_safe(self) -> List[str]:
        """Every meter to its safe state now; returns the meters that did not confirm it."""
    def close(self) -> List[str]:
        """Safe state and suspend for every meter; returns the meters that did not confirm it."""
    def simulate_unplug(self, meter: int) -> None:
        """Pulls the cable of simulated meter N (1-based)."""
    def simulated_outputs(self, meter: int) -> Dict[str, Any]:
        """What simulated meter N holds now (load_current, load_enabled, regulator_voltage,
        vout1, vout2, pwm_enabled, suspended)."""
    def __enter__(self) -> "Bench": ...
    def __exit__(self, *args: Any) -> bool: ...
