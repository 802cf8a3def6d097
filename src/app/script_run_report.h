#pragma once
// meterbench --run-script FILE: the program's run as the command line sees it. Every line the
// program writes to its text window and every change of the script panel's run status is
// printed as it comes; when the run ends, its result becomes the exit code, and a failure is
// also told in the compiler's form "FILE:ROW:COLUMN: message" (the column where known).
//
// The window runs the program through its own script host, exactly as Run on the Script page
// does. Unattended (headless), nobody can press Run after an error pause, so a script
// function's error ends the run there.

#include "script/script_host.h"

#include <QObject>
#include <QString>

#include <functional>

class Tfm_px240;

class ScriptRunReport : public QObject {
    Q_OBJECT

public:
    // Exit codes of meterbench for the ways a run ends.
    static constexpr int exit_completed = 0;
    static constexpr int exit_halted = 1;        // Stop, SIGTERM or SIGINT ended it early
    static constexpr int exit_compile_error = 2;
    static constexpr int exit_error = 3;         // a script function's error or a run-time error
    static int exit_code_for(ScriptRunEnd how);

    using Print = std::function<void(const QString &line)>;
    // `out` receives the program's lines and the status lines, `err` the failure's location.
    ScriptRunReport(Tfm_px240 &window, QString program_path, Print out, Print err, bool unattended,
                    QObject *parent = nullptr);

    // Presses Run; the window's state machine starts the program at its next tick.
    void start();
    bool started() const { return started_; }
    bool finished() const { return finished_; }
    int exit_code() const { return exit_code_; }

    // The text a status line is printed with: the panel's text without its leading blank, the
    // growing "Program Running . . ." as plain "Program Running".
    static QString status_line(const QString &panel_text);

signals:
    // The run started by start() has ended (or did not compile).
    void run_finished(int exit_code);

private:
    void status_changed();
    void run_ended(ScriptRunEnd how);

    Tfm_px240 &window_;
    QString program_path_;
    Print out_, err_;
    bool started_ = false;
    bool finished_ = false;
    int exit_code_ = exit_completed;
    QString last_status_;
};
