// What the system endpoint tells clients about the operating system the
// recorder runs on: a short id ("linux", from uname), a display name (the
// distribution's PRETTY_NAME from os-release) and the kernel's major.minor
// version.
//
// Threads: any thread; describeOs reads files and calls uname.
#pragma once

#include <string>
#include <string_view>

namespace QVLib::HttpServer::CRUD {

struct OsDescription {
    std::string os;          // "linux"
    std::string friendlyOs;  // e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string osVersion;   // "6.1"; empty when the system does not report both numbers
};

// The running system, from uname and /etc/os-release (or
// /usr/lib/os-release, where the first is missing).
OsDescription describeOs();

// The display name in an os-release text: PRETTY_NAME, else NAME (quotes and
// backslash escapes removed); empty when it holds neither.
std::string osReleaseName(std::string_view osRelease);

// "major.minor" from the start of a kernel release text ("6.1.0-18-amd64"
// gives "6.1"); empty unless both numbers are there.
std::string majorMinorVersion(std::string_view release);

}  // namespace QVLib::HttpServer::CRUD
