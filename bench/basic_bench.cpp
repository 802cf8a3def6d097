// Times programs in our BASIC engine in-process, hooked as the script host hooks it (statement
// filter with a countdown, the line callback every 1024 statements at most), and again with
// the line callback at every statement (the debugger's single-step cost); and the same programs in Lua 5.4 and Python 3 (child processes that
// time themselves, so interpreter start-up is excluded). All figures are CPU time of the
// running thread or process, so that other load on the machine does not count; each is the
// best of three runs. Every program leaves a number in `result` (BASIC) or prints it after its
// time (Lua, Python); the three must agree, so a fast but wrong engine shows as a mismatch.
// Then the CPU time of `pxbasic` on an empty program (start-up and exit), best of several.
// The last line is "loop=<r> fib=<r> ... start=<ms>", each ratio being our time over Lua's.
#include "script/basic/engine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace {

constexpr int kRuns = 3;

struct Program {
    const char *name;
    const char *basic;
    const char *lua;    // prints "<best seconds> <result>"
    const char *python; // the same
};

// The Lua and Python drivers around a `run()` that returns the result.
#define LUA_MAIN                                                                                   \
    "local best, res = math.huge\n"                                                                \
    "for r = 1, 3 do\n"                                                                            \
    "  local t = os.clock(); res = run(); best = math.min(best, os.clock() - t)\n"                 \
    "end\n"                                                                                        \
    "print(best, res)\n"
#define PYTHON_MAIN                                                                                \
    "import time\n"                                                                                \
    "best = 1e9\n"                                                                                 \
    "for r in range(3):\n"                                                                         \
    "    t = time.process_time(); res = run(); best = min(best, time.process_time() - t)\n"        \
    "print(best, res)\n"

const Program programs[] = {
    {"loop",
     "Dim x As Double, i As Integer\n"
     "x = 0\n"
     "For i = 1 To 10000000\n"
     "  x = x + 0.5\n"
     "Next\n"
     "result = x\n",
     "local function run()\n"
     "  local x = 0.0\n"
     "  for i = 1, 10000000 do x = x + 0.5 end\n"
     "  return x\n"
     "end\n" LUA_MAIN,
     "def run():\n"
     "    x = 0.0\n"
     "    for i in range(1, 10000001):\n"
     "        x = x + 0.5\n"
     "    return x\n" PYTHON_MAIN},
    {"fib",
     "Function fib(n As Integer) As Integer\n"
     "  If n < 2 Then Return n\n"
     "  Return fib(n - 1) + fib(n - 2)\n"
     "End Function\n"
     "result = fib(30)\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "local function run() return fib(30) end\n" LUA_MAIN,
     "def fib(n):\n"
     "    if n < 2: return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "def run(): return fib(30)\n" PYTHON_MAIN},
    {"str",
     "Dim s As String, i As Integer\n"
     "For i = 1 To 200000\n"
     "  s = s & \"x\"\n"
     "Next\n"
     "result = Length(s)\n",
     "local function run()\n"
     "  local s = ''\n"
     "  for i = 1, 200000 do s = s .. 'x' end\n"
     "  return #s\n"
     "end\n" LUA_MAIN,
     "def run():\n"
     "    s = ''\n"
     "    for i in range(200000):\n"
     "        s += 'x'\n"
     "    return len(s)\n" PYTHON_MAIN},
    // array fill and sum
    {"array",
     "Dim a[100000]\n"
     "Dim i As Integer, r As Integer, s As Int64\n"
     "For r = 1 To 20\n"
     "  For i = 0 To 99999\n"
     "    a[i] = i\n"
     "  Next\n"
     "  For i = 0 To 99999\n"
     "    s = s + a[i]\n"
     "  Next\n"
     "Next\n"
     "result = s\n",
     "local function run()\n"
     "  local a, s = {}, 0\n"
     "  for r = 1, 20 do\n"
     "    for i = 0, 99999 do a[i + 1] = i end\n"
     "    for i = 0, 99999 do s = s + a[i + 1] end\n"
     "  end\n"
     "  return s\n"
     "end\n" LUA_MAIN,
     "def run():\n"
     "    a = [None] * 100000\n"
     "    s = 0\n"
     "    for r in range(20):\n"
     "        for i in range(100000): a[i] = i\n"
     "        for i in range(100000): s = s + a[i]\n"
     "    return s\n" PYTHON_MAIN},
    // string concatenation of text and numbers in a loop
    {"concat",
     "Dim i As Integer, n As Integer, t As String, name As String\n"
     "name = \"volts\"\n"
     "For i = 1 To 300000\n"
     "  t = \"row \" & IntToStr(i) & \": \" & name\n"
     "  n = n + Length(t)\n"
     "Next\n"
     "result = n\n",
     "local function run()\n"
     "  local n, name = 0, 'volts'\n"
     "  for i = 1, 300000 do\n"
     "    local t = 'row ' .. i .. ': ' .. name\n"
     "    n = n + #t\n"
     "  end\n"
     "  return n\n"
     "end\n" LUA_MAIN,
     "def run():\n"
     "    n = 0\n"
     "    name = 'volts'\n"
     "    for i in range(1, 300001):\n"
     "        t = 'row ' + str(i) + ': ' + name\n"
     "        n = n + len(t)\n"
     "    return n\n" PYTHON_MAIN},
    // nested procedure calls with by-reference parameters (Lua and Python return the value)
    {"calls",
     "Sub bump(ByRef total As Integer, ByVal amount As Integer)\n"
     "  total = total + amount\n"
     "End Sub\n"
     "Sub twice(ByRef total As Integer, ByVal k As Integer)\n"
     "  bump(total, k)\n"
     "  bump(total, 1)\n"
     "End Sub\n"
     "Dim t As Integer, i As Integer\n"
     "For i = 1 To 500000\n"
     "  twice(t, i Mod 7)\n"
     "Next\n"
     "result = t\n",
     "local function bump(total, amount) return total + amount end\n"
     "local function twice(total, k)\n"
     "  total = bump(total, k)\n"
     "  total = bump(total, 1)\n"
     "  return total\n"
     "end\n"
     "local function run()\n"
     "  local t = 0\n"
     "  for i = 1, 500000 do t = twice(t, i % 7) end\n"
     "  return t\n"
     "end\n" LUA_MAIN,
     "def bump(total, amount): return total + amount\n"
     "def twice(total, k):\n"
     "    total = bump(total, k)\n"
     "    total = bump(total, 1)\n"
     "    return total\n"
     "def run():\n"
     "    t = 0\n"
     "    for i in range(1, 500001): t = twice(t, i % 7)\n"
     "    return t\n" PYTHON_MAIN},
    // For, While and Select Case
    {"control",
     "Dim i As Integer, j As Integer, n As Integer\n"
     "For i = 1 To 300000\n"
     "  j = 0\n"
     "  While j < 3\n"
     "    j = j + 1\n"
     "  Wend\n"
     "  Select Case i Mod 4\n"
     "    Case 0: n = n + j\n"
     "    Case 1: n = n + 2\n"
     "    Case 2, 3: n = n - 1\n"
     "  End Select\n"
     "Next\n"
     "result = n\n",
     "local function run()\n"
     "  local n = 0\n"
     "  for i = 1, 300000 do\n"
     "    local j = 0\n"
     "    while j < 3 do j = j + 1 end\n"
     "    local m = i % 4\n"
     "    if m == 0 then n = n + j elseif m == 1 then n = n + 2 elseif m == 2 or m == 3 then n = n - 1 end\n"
     "  end\n"
     "  return n\n"
     "end\n" LUA_MAIN,
     "def run():\n"
     "    n = 0\n"
     "    for i in range(1, 300001):\n"
     "        j = 0\n"
     "        while j < 3: j = j + 1\n"
     "        m = i % 4\n"
     "        if m == 0: n = n + j\n"
     "        elif m == 1: n = n + 2\n"
     "        elif m == 2 or m == 3: n = n - 1\n"
     "    return n\n" PYTHON_MAIN},
};

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Timing {
    double seconds = -1;
    double result = std::nan("");
};

enum class Hook { Host, EveryStatement, None };

// The script host's largest count of statements between two callbacks.
constexpr int kHostStatementsPerCheck = 1024;

Timing timeBasic(const Program &p, long &statements, Hook hook)
{
    Timing best{std::numeric_limits<double>::infinity()};
    for (int run = 0; run < kRuns; ++run) {
        px::basic::BasicEngine engine;
        engine.setLines(QString::fromLatin1(p.basic).split(QLatin1Char('\n')));
        if (!engine.compile()) {
            std::fprintf(stderr, "%s: %s %s\n", p.name, qPrintable(engine.errorPosition()), qPrintable(engine.errorMessage()));
            return {};
        }
        long count = 0;
        int countdown = 1, reset = 1, position = 0;
        std::vector<char> armed(engine.statementPositions().size(), 0);
        if (hook == Hook::EveryStatement)
            engine.setLineCallback([&count](const px::basic::LinePosition &) { ++count; });
        if (hook == Hook::Host) {
            engine.setLineFilter(&countdown, &position, &armed);
            engine.setLineCallback([&](const px::basic::LinePosition &) {
                count += reset - countdown; // statements since the last callback
                reset = countdown = kHostStatementsPerCheck;
            });
        }
        double start = threadSeconds();
        bool ok = engine.execute();
        double seconds = threadSeconds() - start;
        if (!ok) {
            std::fprintf(stderr, "%s: %s %s\n", p.name, qPrintable(engine.errorPosition()), qPrintable(engine.errorMessage()));
            return {};
        }
        statements = hook == Hook::Host ? count + reset - countdown : count;
        best.seconds = std::min(best.seconds, seconds);
        best.result = engine.variable(QStringLiteral("result")).toDouble();
    }
    return best;
}

// Runs an interpreter on the script; the script prints its own time in seconds and its result.
Timing timeChild(const char *program, const QStringList &args)
{
    QProcess process;
    process.start(QString::fromLatin1(program), args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return {};
    QStringList fields = QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    bool ok = false;
    Timing t;
    t.seconds = fields.value(0).toDouble(&ok);
    if (!ok)
        return {};
    t.result = fields.value(1).toDouble();
    return t;
}

// CPU time (user + system) of `pxbasic` on an empty program, best of several runs.
double startupSeconds(const QString &folder)
{
    QString path = folder + QStringLiteral("/empty.bas");
    std::FILE *f = std::fopen(qPrintable(path), "w");
    if (!f)
        return -1;
    std::fclose(f);
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 7; ++run) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(PXBASIC_PATH, PXBASIC_PATH, qPrintable(path), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        best = std::min(best, cpu);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString ratios;
    bool agree = true;
    std::printf("%-8s %10s %10s %10s %7s %7s %12s %7s  %s\n", "case", "basic ms", "lua ms", "python ms", "/lua",
                "/python", "stepped ms", "/lua", "statements, ns each");
    for (const Program &p : programs) {
        long statements = 0, stepped_statements = 0;
        Timing ours = timeBasic(p, statements, Hook::Host);
        Timing stepped = timeBasic(p, stepped_statements, Hook::EveryStatement);
        Timing lua = timeChild("lua5.4", {QStringLiteral("-e"), QString::fromLatin1(p.lua)});
        Timing python = timeChild("python3", {QStringLiteral("-c"), QString::fromLatin1(p.python)});
        double to_lua = ours.seconds > 0 && lua.seconds > 0 ? ours.seconds / lua.seconds : -1;
        double to_python = ours.seconds > 0 && python.seconds > 0 ? ours.seconds / python.seconds : -1;
        std::printf("%-8s %10.1f %10.1f %10.1f %7.2f %7.2f %12.1f %7.2f  %ld, %.1f\n", p.name, ours.seconds * 1e3,
                    lua.seconds * 1e3, python.seconds * 1e3, to_lua, to_python, stepped.seconds * 1e3,
                    stepped.seconds > 0 && lua.seconds > 0 ? stepped.seconds / lua.seconds : -1, statements,
                    statements > 0 ? ours.seconds * 1e9 / double(statements) : 0.0);
        if (statements != stepped_statements) {
            agree = false;
            std::printf("%-8s statement counts differ: filtered %ld, every statement %ld\n", p.name, statements,
                        stepped_statements);
        }
        if (!(ours.result == lua.result && ours.result == python.result && stepped.result == ours.result)) {
            std::printf("%-8s results differ: basic %.17g lua %.17g python %.17g\n", p.name, ours.result, lua.result,
                        python.result);
            agree = false;
        }
        ratios += QStringLiteral("%1%2=%3").arg(ratios.isEmpty() ? QString() : QStringLiteral(" "),
                                                QString::fromLatin1(p.name), QString::number(to_lua, 'f', 2));
    }
    // what the line callback itself costs per statement (loop program with and without it)
    long statements = 0, unused = 0;
    double with = timeBasic(programs[0], statements, Hook::EveryStatement).seconds;
    double without = timeBasic(programs[0], unused, Hook::None).seconds;
    std::printf("line callback: %.1f ns per statement\n", (with - without) * 1e9 / double(statements));
    QTemporaryDir folder;
    double startup = startupSeconds(folder.path());
    std::printf("pxbasic empty program: %.1f ms CPU\n", startup * 1e3);
    ratios += QStringLiteral(" start=%1").arg(startup * 1e3, 0, 'f', 1);
    std::printf("%s\n", qPrintable(ratios));
    return agree ? 0 : 1;
}
