// The px2400 Python module: conversion and lifetime over the bench core. Every blocking call
// (a meter exchange, a sweep point, the safe state) runs with the GIL released; a sweep asks
// Python for pending signals between points, so Ctrl+C stops it within one point and then
// brings every meter to its safe state.

// pybind11 first: Python's headers use names that Qt's keyword macros would replace.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bench/bench.h"
#include "bench/csv_table.h"
#include "bench/meter_cycle.h"
#include "bench/run_journal.h"
#include "bench/sweep_engine.h"
#include "bench/sweep_record.h"
#include "meter/PX2400_driver.h"
#include "python/bench_session.h"
#include "python/meter_handle.h"
#include "panels/bench_totals.h"
#include "python/sweep_runner.h"
#include "sim/sim_bench.h"
#include "sim/sim_meter.h"

#include <QCoreApplication>
#include <QDateTime>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The journal's SQLite driver is a Qt plugin, and plugins load only under an application
// object. One is made at import when the host program has none; it lives until the process ends.
void ensure_core_application()
{
    // An application object the host program already has is reused, since the Plugin lookup works
    // under any existing one.
    if (QCoreApplication::instance())
        return;
    // Static storage because QCoreApplication keeps references to argc and argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "px2400";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // never deleted: Python may still call in at exit
    QCoreApplication::setApplicationName(QStringLiteral("meterbench"));
}

// Module-lifetime Python objects, never destroyed: a destructor after the interpreter's
// finalisation would touch Python without it.
py::object &reading_type = *new py::object;  // collections.namedtuple Reading
py::object &warnings_warn = *new py::object; // warnings.warn

// Sessions still open, closed by the interpreter's exit.
std::vector<std::weak_ptr<BenchSession>> &open_sessions()
{
    // Weak pointers, so this list never keeps a bench alive. close_open_sessions closes only the
    // sessions that still exist.
    static std::vector<std::weak_ptr<BenchSession>> sessions;
    return sessions;
}

std::string to_std(const QString &text) { return text.toStdString(); }
QString to_q(const std::string &text) { return QString::fromStdString(text); }

py::list texts(const QStringList &list)
{
    py::list out;
    for (const QString &s : list)
        out.append(to_std(s));
    return out;
}

// A cell as Python reads it: the curve number an int, a number a float, anything else text.
py::object cell_value(const QString &cell, bool curve)
{
    // Only the first column tries an integer, so "3" there becomes int 3. "1.5" in that column
    // falls through to the float parse, and text that parses as neither stays a str.
    if (curve) {
        bool ok = false;
        const int n = cell.toInt(&ok);
        if (ok)
            return py::int_(n);
    }
    double value = 0;
    if (read_cell_number(cell, value))
        return py::float_(value);
    return py::str(to_std(cell));
}

py::tuple row_values(const QStringList &cells)
{
    py::tuple out(cells.size());
    for (int i = 0; i < cells.size(); ++i)
        out[i] = cell_value(cells[i], i == 0);
    return out;
}

// tuple.__new__(Reading, values), as the named tuple's own __new__ does, without its Python frame.
py::object make_reading(const MeterReading &r)
{
    // tuple's tp_new takes one argument, the iterable of values, hence the tuple nested inside the
    // args tuple.
    const py::tuple args = py::make_tuple(py::make_tuple(r.v1, r.i1, r.v2, r.i2, r.efficiency, r.loss));
    // tp_new is given the Reading type, so the object it makes is a Reading instance.
    PyObject *reading = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject *>(reading_type.ptr()), args.ptr(), nullptr);
    if (!reading)
        throw py::error_already_set();
    // tp_new returned a new reference, which the object now owns.
    return py::reinterpret_steal<py::object>(reading);
}

void warn_problems(const std::vector<std::string> &problems)
{
    for (const std::string &p : problems)
        warnings_warn(p, py::handle(PyExc_RuntimeWarning), 2);
}

// ---- Journal and runs ----

class PyRun {
public:
    // Each Run shares the journal, so the journal stays open as long as any Run from it exists.
    PyRun(std::shared_ptr<RunJournal> journal, qint64 id) : journal_(std::move(journal)), id_(id) {}

    qint64 id() const { return id_; }
    JournalRun info() const
    {
        // Every property reads the run again, so finished and point_count follow a sweep that is
        // still recording.
        const std::optional<JournalRun> r = journal_->run(id_);
        if (!r)
            throw BridgeError("run " + std::to_string(id_) + " is not in the journal " + to_std(journal_->path()));
        return *r;
    }
    py::list header() const { return texts(info().header); }
    py::list serials() const { return texts(info().serials); }
    py::list firmware() const { return texts(info().firmware); }
    std::string settings() const { return to_std(info().settings); }
    bool finished() const { return info().finished; }
    std::string started() const { return to_std(info().started.toString(Qt::ISODate)); }
    qint64 point_count() const { return info().points; }
    std::string uuid() const { return to_std(info().uuid); }
    py::list rows() const
    {
        py::list out;
        for (const QStringList &cells : journal_->points(id_))
            out.append(row_values(cells));
        return out;
    }
    py::list cells() const
    {
        py::list out;
        for (const QStringList &row : journal_->points(id_))
            out.append(texts(row));
        return out;
    }
    py::list notes() const
    {
        py::list out;
        for (const JournalNote &n : journal_->notes(id_))
            out.append(py::make_tuple(to_std(n.kind), to_std(n.text)));
        return out;
    }
    // The Export Data format: the header row, then every row.
    void to_csv(const std::string &path) const
    {
        CsvRows rows;
        // The header from the run's info goes first, then the journal's points in their stored
        // order.
        rows.push_back(info().header);
        for (const QStringList &cells : journal_->points(id_))
            rows.push_back(cells);
        QString error;
        if (!write_csv_file(to_q(path), rows, &error))
            throw BridgeError(to_std(error.isEmpty() ? QStringLiteral("cannot write ") + to_q(path) : error));
    }
    py::object to_pandas() const
    {
        // pandas is imported only when this is called, so the module works without it. A missing
        // pandas raises Python's ImportError here.
        py::module_ pandas = py::module_::import("pandas");
        py::object frame = pandas.attr("DataFrame")(rows(), py::arg("columns") = header());
        return frame;
    }
    std::string repr() const
    {
        const JournalRun r = info();
        return "<px2400.Run " + std::to_string(id_) + ", " + std::to_string(r.points) + " points, " +
               (r.finished ? "finished" : "unfinished") + ">";
    }

private:
    std::shared_ptr<RunJournal> journal_;
    qint64 id_;
};

std::shared_ptr<RunJournal> open_journal(const std::optional<std::string> &path)
{
    // With no path, the journal opens at RunJournal's default path.
    auto journal = std::make_shared<RunJournal>(path ? to_q(*path) : RunJournal::default_path());
    // A journal that failed to open raises at once with its own error text, so no object is handed
    // out for a closed file.
    if (!journal->is_open())
        throw BridgeError(to_std(journal->error()));
    return journal;
}

class PyJournal {
public:
    explicit PyJournal(std::shared_ptr<RunJournal> journal) : journal_(std::move(journal)) {}
    explicit PyJournal(const std::optional<std::string> &path) : journal_(open_journal(path)) {}

    std::string path() const { return to_std(journal_->path()); }
    py::list runs() const
    {
        py::list out;
        // Each Run shares this journal.
        for (const JournalRun &r : journal_->runs())
            out.append(PyRun(journal_, r.id));
        return out;
    }
    PyRun run(qint64 id) const
    {
        PyRun r(journal_, id);
        // Looking the run up here makes a missing id raise at journal.run() instead of at the
        // first property read.
        r.info(); // raises when there is no such run
        return r;
    }
    void export_run(qint64 id, const std::string &path) const { run(id).to_csv(path); }
    const std::shared_ptr<RunJournal> &journal() const { return journal_; }

private:
    std::shared_ptr<RunJournal> journal_;
};

// ---- Sweeps ----

// While a sweep runs, Ctrl+C (SIGINT) is taken by the sweep's own handler: wherever the
// signal lands (inside a point or in the loop that reads the rows), the sweep stops, every
// meter goes to its safe state, and then the interrupt goes on as it would have (the handler
// that was there before, or KeyboardInterrupt). The handler is put back when the sweep ends.
class PySweep : public std::enable_shared_from_this<PySweep> {
public:
    // The runner gets the same session and journal that this object keeps for make_safe and for
    // building the Run.
    PySweep(std::shared_ptr<BenchSession> session, std::shared_ptr<RunJournal> journal, SweepRequest request)
        : session_(session), journal_(journal), runner_(std::make_unique<SweepRunner>(session, journal, std::move(request)))
    {
    }
    ~PySweep()
    {
        // A destructor must not throw, and it may run while the interpreter is shutting down, so
        // every failure from putting the handler back is swallowed.
        try {
            release_interrupt();
        } catch (...) {
            // the interpreter is going away: its handlers go with it
        }
    }

    py::object next()
    {
        // Installs the SIGINT handler on the first row, and again on a later row if an earlier
        // step released it before the sweep finished.
        take_interrupt();
        bool interrupted = false;
        std::optional<QStringList> row;
        try {
            // The runner works without the GIL. Its callback takes the GIL back only to run
            // Python's pending signal handlers, our SIGINT handler among them.
            py::gil_scoped_release unlocked;
            row = runner_->next_row([&interrupted] {
                py::gil_scoped_acquire locked;
                // PyErr_CheckSignals returns -1 when a handler raised, leaving that exception set,
                // for example the KeyboardInterrupt from our handler.
                if (PyErr_CheckSignals() != 0)
                    interrupted = true; // the exception stays set for the raise below
                return interrupted;
            });
        } catch (...) {
            // A C++ exception from the runner puts the program's own SIGINT handler back before it
            // reaches Python.
            release_interrupt();
            throw;
        }
        if (interrupted) {
            // safe_after_interrupt_ is set only by our handler. When it is unset, the interrupt
            // came without our handler and the safe state is reached here, while error_scope keeps
            // the pending exception across those calls.
            if (!safe_after_interrupt_) {
                // No handler of ours (not the main thread): the safe state comes from here.
                py::error_scope keep;
                stop_and_make_safe();
            }
            // Raises the exception that PyErr_CheckSignals left pending.
            throw py::error_already_set();
        }
        // The runner returns no row at the end of the sweep. The handler is given back and
        // StopIteration ends the Python loop.
        if (!row) {
            release_interrupt();
            throw py::stop_iteration();
        }
        return row_values(*row);
    }

    // Runs the sweep to its end (rows go to the journal) and returns the run.
    py::object wait()
    {
        // Only StopIteration ends the loop. An Error or a KeyboardInterrupt from next() passes up
        // to the caller.
        while (true) {
            try {
                next();
            } catch (const py::stop_iteration &) {
                break;
            }
        }
        return run();
    }

    void stop()
    {
        {
            // Stopping may wait on the meters, so it runs without the GIL. The handler is released
            // after the block because that needs Python.
            py::gil_scoped_release unlocked;
            runner_->stop();
        }
        release_interrupt();
    }

    py::object run() const
    {
        // None when there is no journal, or while the runner reports run id 0.
        if (!journal_ || runner_->run_id() == 0)
            return py::none();
        return py::cast(PyRun(journal_, runner_->run_id()));
    }
    py::list header() const { return texts(runner_->header()); }
    bool finished() const { return runner_->finished(); }
    py::list rows() const
    {
        py::list out;
        for (const QStringList &cells : runner_->rows())
            out.append(row_values(cells));
        return out;
    }

private:
    // A BridgeError from stopping is swallowed so that make_safe always runs. The problems are
    // warned about only after the GIL is back, since warnings are Python calls.
    void stop_and_make_safe()
    {
        std::vector<std::string> problems;
        {
            py::gil_scoped_release unlocked;
            try {
                runner_->stop();
            } catch (const BridgeError &) {
                // the safe state below is what counts now
            }
            problems = session_->make_safe();
        }
        warn_problems(problems);
    }

    void take_interrupt()
    {
        // Nothing to do when the handler is already ours or the sweep has finished.
        if (handler_taken_ || runner_->finished())
            return;
        py::module_ threading = py::module_::import("threading");
        // Python's signal.signal raises ValueError off the main thread. Another thread's sweep
        // keeps the existing handler and relies on the safe state in next().
        if (!threading.attr("current_thread")().is(threading.attr("main_thread")()))
            return; // only the main thread may set a signal handler
        py::module_ signal = py::module_::import("signal");
        previous_handler_ = signal.attr("getsignal")(signal.attr("SIGINT"));
        // The handler holds only a weak pointer, so the handler left in the signal module does not
        // keep the sweep alive.
        std::weak_ptr<PySweep> weak = weak_from_this();
        signal.attr("signal")(signal.attr("SIGINT"), py::cpp_function([weak](py::object number, py::object frame) {
            // If the sweep is already gone, the fallback is signal.default_int_handler, which
            // raises KeyboardInterrupt.
            py::object previous = py::module_::import("signal").attr("default_int_handler");
            if (const std::shared_ptr<PySweep> sweep = weak.lock()) {
                sweep->safe_after_interrupt_ = true;
                sweep->stop_and_make_safe();
                // The previous handler is copied before release_interrupt resets previous_handler_
                // to None.
                previous = sweep->previous_handler_;
                sweep->release_interrupt();
            }
            // getsignal may have returned SIG_DFL, SIG_IGN or None, none of them callable. In
            // those cases KeyboardInterrupt is raised here.
            if (PyCallable_Check(previous.ptr()))
                return previous(number, frame);
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }));
        handler_taken_ = true;
    }

    void release_interrupt()
    {
        if (!handler_taken_)
            return;
        // The flag is cleared before any Python call, so a failure below cannot lead to a second
        // restore from the destructor.
        handler_taken_ = false;
        // Keeps a pending exception, such as the interrupt being raised, intact while
        // signal.signal runs.
        py::error_scope keep;
        py::module_ signal = py::module_::import("signal");
        signal.attr("signal")(signal.attr("SIGINT"), previous_handler_);
        previous_handler_ = py::none();
    }

    std::shared_ptr<BenchSession> session_;
    std::shared_ptr<RunJournal> journal_;
    std::unique_ptr<SweepRunner> runner_;
    // The SIGINT handler that was in place before take_interrupt, put back by release_interrupt.
    py::object previous_handler_ = py::none();
    bool handler_taken_ = false;
    // Set by our SIGINT handler after it has made every meter safe, so next() does not do it a
    // second time.
    bool safe_after_interrupt_ = false;
};

double number_option(const py::dict &options, const char *key, double fallback)
{
    if (!options.contains(key))
        return fallback;
    // A value that is not a number raises pybind11's cast error instead of falling back.
    return options[key].cast<double>();
}

int source_of(const py::object &value, const char *what)
{
    // An int is taken as an index into the sweep variables, and 0 to sweep_source_count - 1 is
    // accepted.
    if (py::isinstance<py::int_>(value)) {
        const int i = value.cast<int>();
        if (i < 0 || i >= sweep_source_count)
            throw BridgeError(std::string(what) + " " + std::to_string(i) + " is not a sweep variable");
        return i;
    }
    // Anything else must convert to a string naming a sweep variable, such as the default
    // "Internal Load". An unknown name raises with the list of valid names.
    const std::string name = value.cast<std::string>();
    const int i = sweep_source_index(to_q(name));
    if (i < 0)
        throw BridgeError("\"" + name + "\" is not a sweep variable (" +
                          to_std(sweep_source_names().join(QStringLiteral(", "))) + ")");
    return i;
}

// ---- Bench and meters ----

class PyMeter {
public:
    // Holds the handle as the object behind the Python Meter class.
    PyMeter(std::shared_ptr<BenchSession> session, int index) : handle_(std::move(session), index) {}
    MeterHandle &handle() { return handle_; }

private:
    MeterHandle handle_;
};

class PyBench {
public:
    PyBench(int simulate, py::object journal, int sim_latency_ms)
    {
        {
            // The session is built with the GIL released, so other Python threads keep running
            // while it is set up.
            py::gil_scoped_release unlocked;
            session_ = std::make_shared<BenchSession>(simulate, sim_latency_ms);
        }
        // Registered so that close_open_sessions closes the session at interpreter exit if the
        // program never did.
        open_sessions().push_back(session_);
        // None opens the default journal, False turns journaling off, and a Journal is shared.
        // Anything else is passed through str(), so a pathlib.Path works as a path.
        if (journal.is_none())
            journal_ = open_journal(std::nullopt);
        else if (py::isinstance<py::bool_>(journal) && !journal.cast<bool>())
            journal_ = nullptr; // journal=False: sweeps are not journaled
        else if (py::isinstance<PyJournal>(journal))
            journal_ = journal.cast<PyJournal &>().journal();
        else
            journal_ = open_journal(py::str(journal).cast<std::string>());
        // The Meter objects are made once here, so every read of meters returns the same objects.
        for (int i = 0; i < session_->meter_count(); ++i)
            meters_.append(PyMeter(session_, i));
        // Discovery notes reach Python as RuntimeWarnings, not as errors.
        for (const std::string &note : session_->discovery_notes())
            warnings_warn(note, py::handle(PyExc_RuntimeWarning), 2);
    }

    py::list meters() const { return meters_; }
    py::object journal() const { return journal_ ? py::cast(PyJournal(journal_)) : py::none(); }

    py::list measure_all()
    {
        std::string fault;
        {
            py::gil_scoped_release unlocked;
            Bench &bench = session_->bench();
            // Every channel is looked up before the first write, so a closed bench refuses before
            // any meter is asked to measure.
            for (int i = 0; i < session_->meter_count(); ++i)
                session_->channel(i); // a closed bench refuses
            t_efficiency_meter &m = session_->driver();
            // The driver's error is cleared before the batch, so an error read below belongs to
            // this batch.
            m.clear_error();
            // One batch: every meter's MEASURE leaves in one write each, then every reply is read.
            if (!bench.measure_all()) {
                // Only the first meter whose measurement failed is named, using the bench's meter
                // number for that cycle to ask the driver.
                for (int i = 0; i < bench.meter_count() && fault.empty(); ++i)
                    if (!m.measurement_ok(bench.cycle(i).meter_number()))
                        fault = session_->serial(i) + ": " + (m.error() ? m.error_text() : std::string("no valid reading"));
                if (fault.empty())
                    fault = "no valid reading";
            }
            // Cleared again so this batch's error does not remain for the next exchange.
            m.clear_error();
        }
        // The error is thrown only after the GIL is back, so it is turned into a Python exception
        // under the lock.
        if (!fault.empty())
            throw BridgeError(fault);
        py::list out;
        // Readings come from each channel's wanted setup, and the totals are worked out per meter
        // in the same way as Meter.measure().
        for (int i = 0; i < session_->meter_count(); ++i) {
            const t_efficiency_meter_setup &s = session_->channel(i).wanted();
            const BenchTotals t = compute_bench_totals(
                {ChannelPowers{s.p1, s.p2, s.efficiency_calculation_1, s.efficiency_calculation_2}});
            out.append(make_reading({s.v1, s.i1, s.v2, s.i2, t.efficiency, t.power_loss}));
        }
        return out;
    }

    std::shared_ptr<PySweep> sweep(const py::object &source, double start, double end, int steps, bool log, int meter,
                  const py::kwargs &options)
    {
        // Option names are checked first, so a misspelt one raises TypeError the way an unknown
        // keyword to a Python function does.
        static const char *known[] = {"bidirectional", "max_dx", "max_dy", "step_source", "step_values",
                                      "step_meter", "append"};
        for (auto item : options) {
            const std::string key = py::str(item.first);
            if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) ==
                std::end(known))
                throw py::type_error("sweep() got an unexpected option '" + key + "'");
        }
        SweepRequest request;
        SweepSettings &s = request.settings;
        s.source = source_of(source, "sweep variable");
        s.start = start;
        s.end = end;
        s.steps = steps;
        s.log = log;
        // max_dx=None counts as absent. Any other value turns the limit on and replaces its
        // default.
        if (options.contains("max_dx") && !options["max_dx"].is_none()) {
            s.max_dx_on = true;
            s.max_dx = number_option(options, "max_dx", s.max_dx);
        }
        if (options.contains("max_dy") && !options["max_dy"].is_none()) {
            s.max_dy_on = true;
            s.max_dy = number_option(options, "max_dy", s.max_dy);
        }
        // The flags default to False when absent.
        s.bidirectional = options.contains("bidirectional") && options["bidirectional"].cast<bool>();
        s.append = options.contains("append") && options["append"].cast<bool>();
        if (options.contains("step_source") && !options["step_source"].is_none())
            s.step_source = source_of(options["step_source"], "step variable");
        if (options.contains("step_values") && !options["step_values"].is_none())
            s.step_values = options["step_values"].cast<std::vector<double>>();
        // The units come from the step variable's bounds, so they stay unset when there is no step
        // variable.
        if (s.step_source >= 0)
            s.step_units = QString::fromLatin1(step_variable_bounds(s.step_source).units);
        // Meters are 1-based in Python and 0-based in the request. step_meter defaults to the
        // sweep meter, so meter=2 with no step_meter gives 1 for both.
        request.sweep_meter = meter - 1;
        request.step_meter = (options.contains("step_meter") ? options["step_meter"].cast<int>() : meter) - 1;
        request.y_selection = 1; // Maximum dY watches the efficiency
        auto sweep = std::make_shared<PySweep>(session_, journal_, std::move(request));
        return sweep;
    }

    py::list close()
    {
        std::vector<std::string> problems;
        {
            py::gil_scoped_release unlocked;
            problems = session_->close();
        }
        // Problems are both warned about and returned, after the GIL is back.
        warn_problems(problems);
        py::list out;
        for (const std::string &p : problems)
            out.append(p);
        return out;
    }

    py::list make_safe()
    {
        std::vector<std::string> problems;
        {
            py::gil_scoped_release unlocked;
            // Unlike close(), the problems here are only returned and not warned about.
            problems = session_->make_safe();
        }
        py::list out;
        for (const std::string &p : problems)
            out.append(p);
        return out;
    }

    bool closed() const { return session_->closed(); }

    void simulate_unplug(int meter)
    {
        SimBench *sim = session_->simulated();
        if (!sim)
            throw BridgeError("only a simulated meter can be unplugged from Python");
        // Checked against the session's meter count. simulated_outputs checks the simulator's own
        // list instead, so it still answers for a closed bench.
        if (meter < 1 || meter > session_->meter_count())
            throw BridgeError("Meter #" + std::to_string(meter) + " not connected");
        sim->unplug(sim->meter(meter - 1));
    }

    // What simulated meter N was left with, as the virtual meter holds it (closed bench too).
    py::dict simulated_outputs(int meter)
    {
        SimBench *sim = session_->simulated();
        if (!sim)
            throw BridgeError("only a simulated meter shows its outputs");
        if (meter < 1 || meter > int(sim->meters().size()))
            throw BridgeError("Meter #" + std::to_string(meter) + " not connected");
        const SimMeterState &s = sim->meter(meter - 1).state();
        py::dict out;
        out["load_current"] = s.load_current;
        out["load_enabled"] = s.load_enabled;
        out["regulator_voltage"] = s.regulator_voltage;
        out["vout1"] = s.vout1;
        out["vout2"] = s.vout2;
        out["pwm_enabled"] = s.pwm_enabled;
        out["suspended"] = s.suspended;
        return out;
    }

private:
    std::shared_ptr<BenchSession> session_;
    std::shared_ptr<RunJournal> journal_;
    py::list meters_;
};

void close_open_sessions()
{
    // Runs at interpreter exit through atexit. The problems returned by close() are dropped.
    for (const std::weak_ptr<BenchSession> &weak : open_sessions())
        if (const std::shared_ptr<BenchSession> session = weak.lock())
            session->close();
    open_sessions().clear();
}

// Property helpers: a getter and a setter that run the meter call without the GIL.
template <class T>
void property(py::class_<PyMeter> &cls, const char *name, T (MeterHandle::*get)(), void (MeterHandle::*set)(T),
              const char *doc)
{
    // The getter keeps the GIL. The setter's value is converted from Python before the GIL is
    // released for the meter call.
    cls.def_property(
        name,
        [get](PyMeter &m) { return (m.handle().*get)(); },
        [set](PyMeter &m, T value) {
            py::gil_scoped_release unlocked;
            (m.handle().*set)(value);
        },
        doc);
}

} // namespace

PYBIND11_MODULE(px2400, m)
{
    // Runs before anything can open a journal, so the plugin is found on first use.
    ensure_core_application();
    m.doc() = "Drive PX2400 Efficiency Meters, their sweeps and the run journal from Python.\n\n"
              "    with px2400.Bench(simulate=2) as bench:\n"
              "        print(bench.meters[0].measure())\n";

    // Allocated on the heap and never freed, for the same reason as reading_type and
    // warnings_warn.
    static py::exception<BridgeError> &error = *new py::exception<BridgeError>(m, "Error", PyExc_RuntimeError);
    error.doc() = "A value the bench refuses, or a meter that failed (its serial number first).";
    // Only a BridgeError is translated here. Any other exception escapes the try and goes on to
    // pybind11's next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const BridgeError &e) {
            error(e.what());
        }
    });

    reading_type = py::module_::import("collections").attr("namedtuple")("Reading", "v1 i1 v2 i2 efficiency loss");
    // With __module__ set and the class exposed as px2400.Reading below, repr and pickling name
    // this module.
    reading_type.attr("__module__") = "px2400";
    reading_type.attr("__doc__") =
        "One measurement: v1, v2 in V, i1, i2 in A, efficiency in % and loss in W (from the "
        "channels the meter marks as input and output).";
    m.attr("Reading") = reading_type;
    // Cached once at import so warn_problems needs no import on each warning.
    warnings_warn = py::module_::import("warnings").attr("warn");
    m.attr("SWEEP_VARIABLES") = texts(sweep_source_names());

    py::class_<PyRun>(m, "Run", "A run of the journal: its settings, meters and recorded rows.")
        .def_property_readonly("id", &PyRun::id, "The run's number in its journal.")
        .def_property_readonly("header", &PyRun::header, "Column titles, as the spreadsheet's header row.")
        .def_property_readonly("serials", &PyRun::serials, "Serial numbers of the meters.")
        .def_property_readonly("firmware", &PyRun::firmware, "Firmware versions, in the order of serials.")
        .def_property_readonly("settings", &PyRun::settings, "The sweep settings as key=value lines.")
        .def_property_readonly("finished", &PyRun::finished, "False while the run goes on or after a crash.")
        .def_property_readonly("started", &PyRun::started, "Local start time, ISO 8601.")
        .def_property_readonly("point_count", &PyRun::point_count, "Rows recorded.")
        .def_property_readonly("uuid", &PyRun::uuid, "The run's identity beyond this bench.")
        .def_property_readonly("rows", &PyRun::rows,
                               "Every row as a tuple: curve number (int), then numbers (float).")
        .def_property_readonly("cells", &PyRun::cells, "Every row as the texts recorded.")
        .def_property_readonly("notes", &PyRun::notes, "(kind, text) notes: warnings, setup, firmware.")
        .def("to_csv", &PyRun::to_csv, py::arg("path"),
             "Writes the header and every row in the Export Data format (comma after every cell, CR LF).")
        .def("to_pandas", &PyRun::to_pandas, "The rows as a pandas DataFrame with the header as columns.")
        .def("__repr__", &PyRun::repr);

    py::class_<PyJournal>(m, "Journal", "The run journal: the SQLite file the window writes every sweep to.")
        .def(py::init<const std::optional<std::string> &>(), py::arg("path") = py::none(),
             "Opens the journal at path, or the default one ($XDG_STATE_HOME/meterbench/journal.sqlite).")
        .def_property_readonly("path", &PyJournal::path)
        .def("runs", &PyJournal::runs, "Every run, oldest first.")
        .def("run", &PyJournal::run, py::arg("id"), "The run with this id (Error when there is none).")
        .def("export", &PyJournal::export_run, py::arg("id"), py::arg("path"),
             "Writes run id to a CSV file, as --export-run does.");

    // The shared_ptr holder lets take_interrupt use weak_from_this, and lets the sweep() method
    // return the object it creates.
    py::class_<PySweep, std::shared_ptr<PySweep>>(m, "Sweep",
                        "A running sweep. Iterate it for each row as it is recorded (a tuple in the order of "
                        "header: curve number, sweep value, efficiency %, loss W, then V1, I1, V2, I2 of "
                        "every meter); wait() runs it to its end. The run journal holds every row.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PySweep::next)
        .def("wait", &PySweep::wait, "Runs the sweep to its end; returns the Run (None without a journal).")
        .def("stop", &PySweep::stop, "Ends the sweep now; the swept output goes back to its start value.")
        .def_property_readonly("run", &PySweep::run, "The journal's Run of this sweep, once started.")
        .def_property_readonly("header", &PySweep::header)
        .def_property_readonly("rows", &PySweep::rows, "Rows recorded so far, as tuples.")
        .def_property_readonly("finished", &PySweep::finished);

    py::class_<PyMeter> meter(m, "Meter", "One PX2400 meter of a Bench.");
    meter.def_property_readonly("number", [](PyMeter &x) { return x.handle().number(); }, "1-based place on the bench.")
        .def_property_readonly("serial", [](PyMeter &x) { return x.handle().serial(); }, "USB serial number.")
        .def_property_readonly("firmware", [](PyMeter &x) { return x.handle().firmware(); },
                               "Firmware version, major.minor.build.")
        .def(
            "measure",
            [](PyMeter &x) {
                // The measurement runs without the GIL, and the Reading is built only after the
                // GIL is taken back.
                MeterReading r;
                {
                    py::gil_scoped_release unlocked;
                    r = x.handle().measure();
                }
                return make_reading(r);
            },
            "One measurement: Reading(v1 V, i1 A, v2 V, i2 A, efficiency %, loss W).")
        .def("__repr__", [](PyMeter &x) {
            return "<px2400.Meter " + std::to_string(x.handle().number()) + " " + x.handle().serial() + ">";
        });
    property<double>(meter, "load_current", &MeterHandle::load_current, &MeterHandle::set_load_current,
                     "Internal load current in A (0 to 30); cut to the load's 100 W at the measured V2.");
    property<bool>(meter, "load_enabled", &MeterHandle::load_enabled, &MeterHandle::set_load_enabled,
                   "Whether the internal load draws its current.");
    property<double>(meter, "regulator_voltage", &MeterHandle::regulator_voltage, &MeterHandle::set_regulator_voltage,
                     "Regulator output in V (0 to 4); cut to the regulator's 60 W at the measured I1.");
    meter.def_property(
        "vout1", [](PyMeter &x) { return x.handle().vout(1); },
        [](PyMeter &x, double v) {
            py::gil_scoped_release unlocked;
            x.handle().set_vout(1, v);
        },
        "Control voltage output 1 in V (0 to 5).");
    meter.def_property(
        "vout2", [](PyMeter &x) { return x.handle().vout(2); },
        [](PyMeter &x, double v) {
            py::gil_scoped_release unlocked;
            x.handle().set_vout(2, v);
        },
        "Control voltage output 2 in V (0 to 5).");
    property<double>(meter, "pwm_frequency", &MeterHandle::pwm_frequency, &MeterHandle::set_pwm_frequency,
                     "PWM frequency in Hz (50 to 10000).");
    property<double>(meter, "pwm_duty_cycle", &MeterHandle::pwm_duty_cycle, &MeterHandle::set_pwm_duty_cycle,
                     "PWM duty cycle in % (0 to 100).");
    property<double>(meter, "clock_frequency", &MeterHandle::clock_frequency, &MeterHandle::set_clock_frequency,
                     "Clock output frequency in Hz (1000 to 5e7).");
    property<double>(meter, "pwm_voltage", &MeterHandle::pwm_voltage, &MeterHandle::set_pwm_voltage,
                     "Level of the PWM or clock output in V (1.2 to 5.3).");
    meter.def_property(
        "pwm_mode", [](PyMeter &x) { return x.handle().pwm_mode(); },
        [](PyMeter &x, const std::string &mode) {
            py::gil_scoped_release unlocked;
            x.handle().set_pwm_mode(mode);
        },
        "\"pwm\" or \"clock\": which signal the PWM/clock output gives.");
    property<bool>(meter, "pwm_enabled", &MeterHandle::pwm_enabled, &MeterHandle::set_pwm_enabled,
                   "Whether the PWM/clock output is on.");
    // Defines current1_range, current2_range, autorange1 and autorange2. ch is captured by value,
    // so each property keeps its own channel.
    for (int ch : {1, 2}) {
        const std::string n = std::to_string(ch);
        meter.def_property(
            ("current" + n + "_range").c_str(), [ch](PyMeter &x) { return x.handle().current_range(ch); },
            [ch](PyMeter &x, int r) {
                py::gil_scoped_release unlocked;
                x.handle().set_current_range(ch, r);
            },
            ("Current meter " + n + " range: 0 = 30 A, 1 = 10 A, 2 = 1 A, 3 = 100 mA, 4 = 10 mA, 5 = 1 mA, "
             "6 = 100 uA, 7 = 10 uA (None until set).").c_str());
        meter.def_property(
            ("autorange" + n).c_str(), [ch](PyMeter &x) { return x.handle().autorange(ch); },
            [ch](PyMeter &x, bool on) {
                py::gil_scoped_release unlocked;
                x.handle().set_autorange(ch, on);
            },
            ("Whether current meter " + n + " chooses its range itself (None until set).").c_str());
    }

    py::class_<PyBench>(m, "Bench",
                        "The meters on USB, or N simulated meters (simulate=N). Leaving the with block, "
                        "close() and the interpreter's exit bring every meter to its safe state.")
        .def(py::init<int, py::object, int>(), py::arg("simulate") = 0, py::arg("journal") = py::none(),
             py::arg("sim_latency_ms") = 1,
             "simulate: N simulated meters (0: the USB bus). journal: a path, a Journal, None for the "
             "default journal, or False for none. sim_latency_ms: USB round trip of the simulated bench.")
        .def_property_readonly("meters", &PyBench::meters, "The meters found, in bus order.")
        .def_property_readonly("journal", &PyBench::journal, "The Journal sweeps are written to (None without).")
        .def("measure_all", &PyBench::measure_all, "One Reading per meter, all measured in one batch.")
        .def("sweep", &PyBench::sweep, py::arg("source") = "Internal Load", py::arg("start") = 1e-3,
             py::arg("end") = 3.0, py::arg("steps") = 10, py::arg("log") = true, py::arg("meter") = 1,
             "Starts a sweep (the Sweep page's settings): source is a Sweep Variable name; start/end in its "
             "unit (a Time sweep: interval s, duration min); steps per decade (log) or in all (linear). "
             "Options: bidirectional, max_dx, max_dy, step_source, step_values, step_meter, append.")
        .def("make_safe", &PyBench::make_safe,
             "Every meter to its safe state now; returns the meters that did not confirm it.")
        .def("close", &PyBench::close, "Safe state and suspend for every meter; returns what did not confirm.")
        .def_property_readonly("closed", &PyBench::closed)
        .def("simulate_unplug", &PyBench::simulate_unplug, py::arg("meter"),
             "Pulls the cable of simulated meter N (1-based), for trying fault handling.")
        .def("simulated_outputs", &PyBench::simulated_outputs, py::arg("meter"),
             "What simulated meter N (1-based) holds now: load_current A, load_enabled, "
             "regulator_voltage V, vout1 V, vout2 V, pwm_enabled, suspended.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyBench &b, py::args) {
            // Returning False lets an exception from the with body go on after the bench is
            // closed.
            b.close();
            return false;
        });

    // Registered last, once every class is defined, so the sessions still open are closed when the
    // interpreter exits.
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_open_sessions));
}
