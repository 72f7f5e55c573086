// Gathered writes of a file made of many pieces (a movie's header and its
// samples' own buffers).
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace QVLib::File {

// Writes the pieces to fd in order, IOV_MAX of them a call at most, resuming
// after short and interrupted writes; the pieces are advanced as they are
// written. False (errno set) on the first failure.
bool writePieces(int fd, std::vector<iovec>& pieces);

// Copies `count` bytes of `from`, starting at `offset`, to `to` at its
// current position, inside the kernel where the file systems allow it
// (without passing through this process), else through a buffer. Neither
// descriptor's position is needed from `from`; `to` advances. False (errno
// set) on a failure or when `from` ends before `count` bytes.
bool copyRange(int from, uint64_t offset, uint64_t count, int to);

}  // namespace QVLib::File
