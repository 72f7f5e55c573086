// How the process's allocator gives memory back to the system.
//
// Threads: any; meant for the start of the process, before the threads that
// stream start.
#pragma once

#include <cstddef>

namespace QVLib::Util {

// Blocks at least this large are mapped on their own and unmapped when
// freed; smaller ones come from the heap.
constexpr std::size_t kAllocatorMapThresholdBytes = 4u << 20;
// Free memory at the top of a heap is given back to the system only past
// this size.
constexpr std::size_t kAllocatorTrimThresholdBytes = 8u << 20;

// At most as many arenas as there are processors (at least two). glibc
// gives each new thread an arena of its own up to eight per processor, and
// each arena keeps the pages its thread freed: with three or four streaming
// threads per camera that was several megabytes a camera held free (a key
// frame decoder's tables, made and freed for every picture). No more threads
// than processors run at once, so shared arenas are rarely waited for.
std::size_t allocatorArenaLimit();

// The servers queue each reply's pieces as blocks of their own: an export
// keeps a few megabytes of them in flight, and a connection frees them as
// they are written. With glibc's starting thresholds (128 KiB) every queue
// that drains returns its pages to the system and the next pieces fault
// them in again, one page at a time: that cost more than the copies
// themselves. These are the thresholds glibc's own rule settles on (trim at
// twice the map threshold) once it has seen a block of a few megabytes, set
// from the start and kept; the arena limit above with them. No effect with
// another C library.
void tuneAllocator();

}  // namespace QVLib::Util
