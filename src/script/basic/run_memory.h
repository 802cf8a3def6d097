// The memory limit of a whole run. Per-object limits (kMaxStringLength, the array element
// cap) stop one runaway string or array; this one stops a program whose many objects together
// would take the machine's memory. It watches the heap the process uses beyond what it used
// when the run started, so everything the run allocates counts (values, and what the host's
// functions keep for it, such as spreadsheet rows).
#pragma once

#include <cstddef>

namespace px::basic {

inline constexpr std::size_t kDefaultRunMemoryLimitMB = 1024;

// Active on its thread while it lives; runs do not nest on one thread.
class RunMemoryLimit {
public:
    // bytes == 0: no limit.
    explicit RunMemoryLimit(std::size_t bytes);
    ~RunMemoryLimit();
    RunMemoryLimit(const RunMemoryLimit &) = delete;
    RunMemoryLimit &operator=(const RunMemoryLimit &) = delete;
};

// Called before the run allocates `bytes` (a string being built, an array being made). Cheap:
// the heap is measured once every few megabytes of such allocations, and at once before a
// large one. Raises "Out of memory" (EOutOfMemory) when the run would pass its limit.
void noteRunAllocation(std::size_t bytes);

// Heap bytes the process has in use now.
std::size_t heapInUse();

} // namespace px::basic
