// Times three programs in our BASIC engine (in-process, with a line callback installed as
// the host always installs it) and the same programs in Lua 5.4 and Python 3 (child
// processes that time themselves, so interpreter start-up is excluded). All figures are
// CPU time of the running thread or process, so that other load on the machine does not
// count; each is the best of several runs. The last line is "loop=<r> fib=<r> str=<r>", each ratio being
// our time over the faster of Lua and Python.
#include "script/basic/engine.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

constexpr int kRuns = 5;

struct Program {
    const char *name;
    const char *basic;
    const char *lua;
    const char *python;
};

const Program programs[] = {
    {"loop",
     "Dim x As Double, i As Integer\n"
     "x = 0\n"
     "For i = 1 To 10000000\n"
     "  x = x + 0.5\n"
     "Next\n",
     "local best = math.huge\n"
     "for r = 1, 5 do\n"
     "  local t = os.clock()\n"
     "  local x = 0.0\n"
     "  for i = 1, 10000000 do x = x + 0.5 end\n"
     "  best = math.min(best, os.clock() - t)\n"
     "end\n"
     "print(best)\n",
     "import time\n"
     "def run():\n"
     "    x = 0.0\n"
     "    for i in range(1, 10000001):\n"
     "        x = x + 0.5\n"
     "    return x\n"
     "best = 1e9\n"
     "for r in range(3):\n"
     "    t = time.process_time(); run(); best = min(best, time.process_time() - t)\n"
     "print(best)\n"},
    {"fib",
     "Function fib(n As Integer) As Integer\n"
     "  If n < 2 Then Return n\n"
     "  Return fib(n - 1) + fib(n - 2)\n"
     "End Function\n"
     "Dim r\n"
     "r = fib(30)\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "local best = math.huge\n"
     "for r = 1, 5 do\n"
     "  local t = os.clock(); fib(30); best = math.min(best, os.clock() - t)\n"
     "end\n"
     "print(best)\n",
     "import time\n"
     "def fib(n):\n"
     "    if n < 2: return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "best = 1e9\n"
     "for r in range(3):\n"
     "    t = time.process_time(); fib(30); best = min(best, time.process_time() - t)\n"
     "print(best)\n"},
    {"str",
     "Dim s As String, i As Integer\n"
     "For i = 1 To 200000\n"
     "  s = s & \"x\"\n"
     "Next\n",
     "local best = math.huge\n"
     "for r = 1, 2 do\n"
     "  local t = os.clock()\n"
     "  local s = ''\n"
     "  for i = 1, 200000 do s = s .. 'x' end\n"
     "  best = math.min(best, os.clock() - t)\n"
     "end\n"
     "print(best)\n",
     "import time\n"
     "def run():\n"
     "    s = ''\n"
     "    for i in range(200000):\n"
     "        s += 'x'\n"
     "    return s\n"
     "best = 1e9\n"
     "for r in range(5):\n"
     "    t = time.process_time(); run(); best = min(best, time.process_time() - t)\n"
     "print(best)\n"},
};

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double timeBasic(const Program &p, long &statements, bool with_callback = true)
{
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < kRuns; ++run) {
        px::basic::BasicEngine engine;
        engine.setLines(QString::fromLatin1(p.basic).split(QLatin1Char('\n')));
        if (!engine.compile()) {
            std::fprintf(stderr, "%s: %s %s\n", p.name, qPrintable(engine.errorPosition()), qPrintable(engine.errorMessage()));
            return -1;
        }
        long count = 0;
        if (with_callback)
            engine.setLineCallback([&count](const px::basic::LinePosition &) { ++count; });
        double start = threadSeconds();
        bool ok = engine.execute();
        double seconds = threadSeconds() - start;
        if (!ok) {
            std::fprintf(stderr, "%s: %s %s\n", p.name, qPrintable(engine.errorPosition()), qPrintable(engine.errorMessage()));
            return -1;
        }
        statements = count;
        best = std::min(best, seconds);
    }
    return best;
}

// Runs an interpreter on the script; the script prints its own time in seconds.
double timeChild(const char *program, const QStringList &args)
{
    QProcess process;
    process.start(QString::fromLatin1(program), args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    bool ok = false;
    double seconds = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString ratios;
    for (const Program &p : programs) {
        long statements = 0;
        double ours = timeBasic(p, statements);
        double lua = timeChild("lua5.4", {QStringLiteral("-e"), QString::fromLatin1(p.lua)});
        double python = timeChild("python3", {QStringLiteral("-c"), QString::fromLatin1(p.python)});
        double reference = lua > 0 && python > 0 ? std::min(lua, python) : std::max(lua, python);
        double ratio = ours > 0 && reference > 0 ? ours / reference : -1;
        std::printf("%-5s basic %8.1f ms (%ld statements, %.1f ns each)  lua %8.1f ms  python %8.1f ms  ratio %.2f\n",
                    p.name, ours * 1e3, statements, statements > 0 ? ours * 1e9 / double(statements) : 0.0,
                    lua * 1e3, python * 1e3, ratio);
        ratios += QStringLiteral("%1%2=%3").arg(ratios.isEmpty() ? QString() : QStringLiteral(" "),
                                                QString::fromLatin1(p.name), QString::number(ratio, 'f', 2));
    }
    // what the line callback itself costs per statement (loop program with and without it)
    long statements = 0, unused = 0;
    double with = timeBasic(programs[0], statements);
    double without = timeBasic(programs[0], unused, false);
    std::printf("line callback: %.1f ns per statement\n", (with - without) * 1e9 / double(statements));
    std::printf("%s\n", qPrintable(ratios));
    return 0;
}
