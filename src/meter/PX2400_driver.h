#pragma once
// t_efficiency_meter: the bench application's one driver for everything on the USB bus. It
// owns the link, finds the meters, USB-to-serial adapters and USB-to-GPIB adapters, keeps a
// table of each, switches the link between them and offers one operation per meter command.
// Commands that the bench sends to several meters are split into a send half and a read
// half, so that a caller can send to every meter first and read every reply afterwards.

#include "buses/tgpib.h"
#include "link/t_ftdi.h"
#include "meter/efficiency_meter_setup.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class UsbBackend;

class t_efficiency_meter {
public:
    static constexpr const char *meter_description = "PX2400 Efficiency Meter";
    static constexpr const char *serial_adapter_description = "USB <-> Serial";
    static constexpr const char *gpib_adapter_descriptions = "PX2470 USB<->GPIB PX2480 USB EXPANDER";
    static constexpr int table_size = t_ftdi::device_table_size;
    // Give-up time of the reply wait: the 40 cycles of 50 ms of the original wait.
    static constexpr int reply_wait_limit_ms = 2000;
    static constexpr int reply_wait_step_max_ms = 50;

    using Table = std::array<t_ftdi::DeviceEntry, table_size>;

    explicit t_efficiency_meter(UsbBackend &backend);
    ~t_efficiency_meter();
    t_efficiency_meter(const t_efficiency_meter &) = delete;
    t_efficiency_meter &operator=(const t_efficiency_meter &) = delete;

    // ---- General ----
    void discover();
    int meter_count() const { return meter_count_; }
    int serial_adapter_count() const { return serial_adapter_count_; }
    int gpib_adapter_count() const { return gpib_adapter_count_; }
    int current_meter() const { return current_meter_; }
    int current_serial_adapter() const { return current_serial_adapter_; }
    void select_meter(int n);
    void select_serial_adapter(int n);
    std::string serial_number() const;
    std::string description() const;
    const Table &meter_table() const { return meter_table_; }
    const Table &serial_adapter_table() const { return serial_adapter_table_; }
    const Table &gpib_adapter_table() const { return gpib_adapter_table_; }
    bool error() const { return link_.error(); }
    void clear_error() { link_.clear_error(); }
    std::string error_text() const { return link_.error_text(); }
    bool is_responsive() { return link_.is_responsive(); }
    void set_timeouts(std::int32_t read_ms, std::int32_t write_ms) { link_.set_timeouts(read_ms, write_ms); }
    // Waits (processing window events) until the current device has reply bytes waiting;
    // returns at once when they are already there. False after the give-up time or when the
    // link fails.
    bool wait_for_reply();

    bool include_serial_adapters = true;
    const std::array<std::uint8_t, 8> &last_digits() const { return last_digits_; }

    t_ftdi &link() { return link_; }
    t_gpib &gpib() { return gpib_; }

    // ---- Batches ----
    // Between begin_batch and send_batch the send halves only compose into the link's
    // command buffer; send_batch writes the whole batch of the current meter in one transfer.
    // Only send halves belong inside a batch: the operations that read their own reply
    // would wait for a command that has not left yet.
    void begin_batch();
    void send_batch();
    bool batching() const { return batching_; }
    // Between hold_writes and release_writes every meter's commands are kept, and
    // release_writes sends each meter's in one USB write, meter after meter, so that the
    // replies of all meters come back together. A read from a meter sends its kept
    // commands first: no reply is ever awaited for a command that has not left.
    void hold_writes();
    void release_writes();

    // ---- Reply bookkeeping (per meter of the table) ----
    // Every read expects only replies of commands that left; a read that failed or a reply
    // that cannot be true (extra bytes, impossible values) marks the meter's replies as out
    // of step, and the next write to it first resynchronises: stale bytes are dropped and
    // the reply of a GET_FIRMWARE_VERSION is read up to the quiet line.
    bool resynchronise();
    bool needs_resync(int n) const;
    // Whether meter n's last measurement read gave fresh, believable readings.
    bool measurement_ok(int n) const;

    // The safe state, sent in one write: both voltage outputs and the regulator to 0 V, the
    // load off and disabled, the PWM/clock output off. Each command's acknowledge is read.
    struct SafeStateReport {
        bool confirmed = false;                              // every command acknowledged
        std::vector<std::pair<std::string, bool>> commands; // name, acknowledged
        std::string problem;                                 // "unplugged", "no answer", ...
    };
    SafeStateReport make_safe();

    // Messages of the last discovery: devices refused for lack of access rights, and meters
    // that share a serial number (the second and later are named serial-2, serial-3 ...).
    std::vector<std::string> discovery_notes() const;
    // Where meter n sits on the USB buses.
    std::string usb_path(int n);

    // ---- Meter commands (current meter) ----
    void send_resume();
    void read_ack();
    void resume();
    void suspend();
    void identify();
    void send_identify();
    void read_slow_ack();
    void send_wait(std::uint16_t ms);
    void send_connect();
    void send_get_firmware_version();
    std::string read_firmware_version();
    // CONNECT, RESUME and GET_FIRMWARE_VERSION of a newly found meter; returns the version.
    std::string connect();

    void send_measure(const t_efficiency_meter_setup &setup);
    // Reads a measurement reply into the record. Returns whether fresh readings arrived; a
    // reply that failed leaves the last readings untouched.
    bool read_measurement(t_efficiency_meter_setup &setup);
    void send_load(const t_efficiency_meter_setup &setup);
    void set_load_current(double amps);
    void send_load_enable(bool enable);
    void enable_load();
    void disable_load();
    void send_measurement_sample_rate(std::uint8_t n);
    void send_autorange_sample_rate(std::uint8_t n);
    void set_current_meter1_range(std::uint8_t range);
    void set_current_meter2_range(std::uint8_t range);
    void current_meter1_autorange(bool on);
    void current_meter2_autorange(bool on);
    void send_vouts(const t_efficiency_meter_setup &setup);
    void set_vout(std::uint8_t channel, double volts);
    void send_regulator(const t_efficiency_meter_setup &setup);
    void set_regulator(double volts);
    void send_pwm_clock(t_efficiency_meter_setup &setup);
    void enable_pwm();
    void disable_pwm_clock();
    void send_status_poll();
    void read_status_poll(t_efficiency_meter_setup &setup);
    double get_heatsink_temperature(std::uint8_t sensor);
    void calibrate_heatsink_1(std::uint8_t sensor, double degrees);
    void calibrate_heatsink_2(std::uint8_t sensor, double degrees);
    void calibrate_v1_offset();
    void calibrate_v2_offset();
    void calibrate_v1_fullscale(double volts);
    void calibrate_v2_fullscale(double volts);
    void save_calibration();

    struct PulseResult {
        double v1, v2; // V
        double i1, i2; // A; i2 is the programmed current
    };
    PulseResult measure_pulse(std::uint16_t ms, double amps);
    std::uint8_t pulse_vout(std::uint8_t channel, std::uint16_t ms, double volts);

    // Leakage compensation the meter panel applies right after a measurement read: the
    // current that 10 Mohm draw at the measured voltage. P1 and P2 are left as measured.
    static void compensate(t_efficiency_meter_setup &setup);

    // ---- Pass-through ----
    // Serial adapters: on the device now selected on the link (select_serial_adapter first);
    // the current meter is selected again afterwards.
    void send_text(std::string_view text);
    std::string read_text(std::uint32_t n);
    // GPIB: through the first GPIB adapter; nothing happens without one.
    void gpib_write(std::uint8_t address, std::string_view text);
    std::string gpib_query(std::uint8_t address, std::string_view text);
    double gpib_query_value(std::uint8_t address, std::string_view text);
    bool gpib_error();
    std::string gpib_controller_description();
    std::string gpib_error_description();

private:
    struct MeterLine {
        std::vector<std::uint8_t> outgoing; // commands kept until the meter's write
        std::size_t owed = 0;               // reply bytes of commands that left, not yet read
        bool needs_resync = false;
        bool measurement_ok = false;
        std::array<std::uint8_t, 3> firmware{};
        bool firmware_known = false;
    };
    MeterLine *current_line();
    static std::size_t reply_bytes(const std::uint8_t *bytes, std::size_t n);
    // Hands the composed command(s) to the current meter's line (or straight to the link
    // for other devices) and writes them unless writes are held.
    void dispatch_composed();
    void flush_line(MeterLine &line);
    // Takes n owed reply bytes of the current meter (sending its kept commands first); false,
    // with the error flag set, when they were never asked for.
    bool take_reply(std::size_t n);
    bool read_reply(std::size_t n);
    void after_read();
    void doubt_reply();
    void name_duplicate_serials();

    // A command is composed from opcode to last argument; outside a batch it leaves in one
    // write at end_command.
    void begin_command(std::uint8_t opcode);
    void end_command();
    void simple_command(std::uint8_t opcode);
    void command_with_byte(std::uint8_t opcode, std::uint8_t b);
    void select_gpib_adapter();

    t_ftdi link_;
    t_gpib gpib_;
    Table meter_table_{};
    Table serial_adapter_table_{};
    Table gpib_adapter_table_{};
    int meter_count_ = 0;
    int serial_adapter_count_ = 0;
    int current_meter_ = 0;
    int current_serial_adapter_ = 0;
    int gpib_adapter_count_ = 0;
    bool batching_ = false;
    bool holding_ = false;
    std::array<MeterLine, table_size> lines_{};
    std::vector<std::string> duplicate_notes_;
    std::array<std::uint8_t, 8> last_digits_{};
};
