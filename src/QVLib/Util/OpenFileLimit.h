// The process's limit on open file descriptors (RLIMIT_NOFILE), and the
// reserve of descriptors kept for the recorder's own files.
//
// Threads: raiseOpenFileLimit is meant for the start of the process, before
// other threads open files; the rest may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace QVLib::Util {

// Raises the soft limit to the hard limit, so that a service with many
// connections and files does not fail at the distribution's default of 1024
// while the system allows far more. Returns the soft limit now in force; a
// failure to raise it is logged and leaves the limit as it was.
uint64_t raiseOpenFileLimit();

// The soft limit now in force.
uint64_t openFileLimit();

// Every descriptor in the process counts against one limit, whoever opens
// it: the listeners' connections, the cameras, the viewer's own network
// work. So that none of them can leave the recorder unable to open a movie
// or its catalogue, the process holds a few descriptors (of /dev/null) in
// reserve: the others run out that many descriptors earlier (the listeners
// then pause accepting), and the recorder's files, opened through
// openDrawingOnReserve, take one of them when nothing else is left.
inline constexpr std::size_t kReservedDescriptors = 32;

// Holds `count` descriptors in reserve (fewer when the process cannot open
// that many), giving back any above `count`. Returns how many are held.
std::size_t holdDescriptorReserve(std::size_t count = kReservedDescriptors);
// How many are held now.
std::size_t reservedDescriptors();

// open(2) with O_CLOEXEC for the recorder's movies, catalogue and their
// folders. When the process is out of descriptors (EMFILE), one reserved
// descriptor is given back and the open tried again, for as long as the
// reserve lasts; the reserve is taken up again once descriptors come free
// (at the next successful call). The first draw on the reserve and its
// running out are logged once each, until the reserve is whole again.
// Returns the descriptor, or -1 with errno set.
int openDrawingOnReserve(const char* path, int flags, mode_t mode = 0);

}  // namespace QVLib::Util
