/*
 * Enforces a per-thread heap budget while a program runs. RunMemoryLimit records the heap in use
 * as a baseline, or stays inactive for 0 bytes. noteRunAllocation adds up small requests and
 * measures the heap at most once per 4 MB, throwing EOutOfMemory when growth plus the request
 * would pass the limit.
 */
#include "script/basic/run_memory.h"

#include "script/basic/value.h"

#include <malloc.h>

namespace px::basic {

namespace {

// Allocations below this are added up and measured together; one this large or larger is
// measured at once, before it is made.
constexpr std::size_t kMeasureEvery = std::size_t(4) << 20;

struct RunState {
    bool active = false;
    std::size_t limit = 0;
    std::size_t baseline = 0;
    std::size_t unmeasured = 0;
};

thread_local RunState run_state;

[[noreturn]] void refuse()
{
    throw RuntimeError(QStringLiteral("Out of memory: the program needs more than its limit of %1 MB")
                           .arg(qulonglong(run_state.limit >> 20)),
                       QStringLiteral("EOutOfMemory"));
}

} // namespace

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Bytes held by malloc: ordinary chunks plus separately mapped large blocks.
    return info.uordblks + info.hblkhd;
}

RunMemoryLimit::RunMemoryLimit(std::size_t bytes)
{
    run_state = RunState{bytes > 0, bytes, bytes > 0 ? heapInUse() : 0, 0};
}

RunMemoryLimit::~RunMemoryLimit() { run_state = RunState{}; }

void noteRunAllocation(std::size_t bytes)
{
    RunState &s = run_state;
    if (!s.active)
        return;
    if (bytes < kMeasureEvery) {
        s.unmeasured += bytes;
        if (s.unmeasured < kMeasureEvery)
            return;
    }
    s.unmeasured = 0;
    const std::size_t in_use = heapInUse();
    const std::size_t used = in_use > s.baseline ? in_use - s.baseline : 0;
    // bytes is checked against limit first, so the subtraction cannot wrap; with a 64 MB limit, 60
    // MB used and a 5 MB request, 60 > 59 refuses.
    if (bytes > s.limit || used > s.limit - bytes)
        refuse();
}

} // namespace px::basic
