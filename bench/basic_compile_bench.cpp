// basic_compile_bench [MEGABYTES]: compiles generated programs of about 1, 4 and 16 MB of text
// (or the one size given) and prints, for each, the memory the compile took per byte of
// source: the peak resident size during the compile above the resident size with the
// program's text loaded, and the heap the compiled program keeps afterwards. Each size runs
// in a fresh child process, so one compile's peak does not hide the next one's.
#include "script/basic/engine.h"
#include "script/basic/run_memory.h"

#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// One block of a typical program: declarations, a function with a loop, branches, string
// and number expressions and calls, each block with its own names.
QString block(int i)
{
    const QString n = QString::number(i);
    return QStringLiteral(
               "Dim total%1, count%1, label%1\n"
               "Function scale%1(a, b)\n"
               "  Dim t, k\n"
               "  t = a * 2.5 + b / 3 - Sqrt(Abs(a - b))\n"
               "  For k = 1 To 4\n"
               "    If t > 10 Then\n"
               "      t = t - k * 0.5\n"
               "    ElseIf t < -10 Then\n"
               "      t = t + k\n"
               "    Else\n"
               "      t = t * 1.01\n"
               "    End If\n"
               "  Next\n"
               "  Return t\n"
               "End Function\n"
               "count%1 = 0\n"
               "While count%1 < 3\n"
               "  total%1 = total%1 + scale%1(count%1, %1)\n"
               "  count%1 = count%1 + 1\n"
               "Wend\n"
               "label%1 = \"block %1: \" & FloatToStr(total%1) ' the block's result\n")
        .arg(n);
}

// Kilobytes of a "Vm..." line of /proc/self/status.
long status_kb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void measure(double megabytes)
{
    QStringList lines;
    qsizetype bytes = 0;
    for (int i = 0; bytes < qsizetype(megabytes * 1e6); ++i) {
        const QStringList part = block(i).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : part)
            bytes += line.size() + 1;
        lines += part;
    }
    px::basic::BasicEngine engine;
    engine.setLines(lines);
    lines.clear();
    const std::size_t heap_before = px::basic::heapInUse();
    reset_peak();
    const long rss_before = status_kb("VmRSS");
    const bool ok = engine.compile();
    const long peak = status_kb("VmHWM");
    const std::size_t heap_after = px::basic::heapInUse();
    if (!ok) {
        std::printf("compile failed: %s %s\n", qPrintable(engine.errorPosition()), qPrintable(engine.errorMessage()));
        return;
    }
    const double peak_bytes = double(peak - rss_before) * 1024;
    const double kept_bytes = double(heap_after) - double(heap_before);
    std::printf("source %9lld bytes  peak %8.1f MB = %6.1f bytes per source byte  kept %8.1f MB = %6.1f per byte\n",
                static_cast<long long>(bytes), peak_bytes / 1e6, peak_bytes / double(bytes), kept_bytes / 1e6,
                kept_bytes / double(bytes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<double> sizes{1, 4, 16};
    if (argc > 1)
        sizes = {std::atof(argv[1])};
    for (double megabytes : sizes) {
        const pid_t child = fork();
        if (child == 0) {
            measure(megabytes);
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
