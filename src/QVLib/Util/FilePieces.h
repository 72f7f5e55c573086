// Gathered writes of a file made of many pieces (a movie's header and its
// samples' own buffers).
#pragma once

#include <sys/uio.h>

#include <vector>

namespace QVLib::File {

// Writes the pieces to fd in order, IOV_MAX of them a call at most, resuming
// after short and interrupted writes; the pieces are advanced as they are
// written. False (errno set) on the first failure.
bool writePieces(int fd, std::vector<iovec>& pieces);

}  // namespace QVLib::File
