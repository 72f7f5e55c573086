// Names for the threads the programs start, so top -H, ps -L, gdb and
// /proc/<pid>/task/<tid>/comm tell them apart.
#pragma once

#include <cstddef>
#include <string>

namespace QVLib {

// The kernel keeps at most 15 bytes of a thread's name.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread; a longer name is cut to kMaxThreadNameBytes.
// Call it first thing on the new thread. Never throws; a name the system
// refuses is left as it was.
void nameThisThread(const char* name) noexcept;

// The calling thread's name ("" when it cannot be read).
std::string currentThreadName();

}  // namespace QVLib
