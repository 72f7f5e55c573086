// Asio opens its sockets without SOCK_CLOEXEC and accepts without accept4:
// every socket of ours is marked close-on-exec as soon as it exists, so a
// program the process starts never inherits a listening port or a
// connection. (A child the viewer starts also has every descriptor closed
// before it runs: this covers the instant between the two calls.)
//
// Threads: the socket's own.
#pragma once

#include <fcntl.h>

namespace QVLib::Network {

inline void setCloseOnExec(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Any Asio socket or acceptor; one that is not open is left alone.
template <class Socket>
void setCloseOnExec(Socket& socket) {
    if (socket.is_open()) setCloseOnExec(static_cast<int>(socket.native_handle()));
}

}  // namespace QVLib::Network
