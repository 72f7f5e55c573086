// The process's limit on open file descriptors (RLIMIT_NOFILE).
//
// Threads: any; meant for the start of the process, before other threads
// open files.
#pragma once

#include <cstdint>

namespace QVLib::Util {

// Raises the soft limit to the hard limit, so that a service with many
// connections and files does not fail at the distribution's default of 1024
// while the system allows far more. Returns the soft limit now in force; a
// failure to raise it is logged and leaves the limit as it was.
uint64_t raiseOpenFileLimit();

// The soft limit now in force.
uint64_t openFileLimit();

}  // namespace QVLib::Util
