#include "api/endpoints/OsDescription.h"

#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "QVLib/Util/Log.h"

namespace QVLib::HttpServer::CRUD {

namespace {

// os-release is a few hundred bytes; anything past this is not read.
constexpr std::streamsize kMaxOsReleaseBytes = 64 * 1024;

std::string readSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(kMaxOsReleaseBytes), '\0');
    in.read(text.data(), kMaxOsReleaseBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// A value as os-release writes it: shell-style, optionally in double or
// single quotes; within double quotes a backslash escapes the next byte.
std::string unquote(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string osReleaseName(std::string_view osRelease) {
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < osRelease.size()) {
        std::size_t end = osRelease.find('\n', pos);
        if (end == std::string_view::npos) end = osRelease.size();
        const std::string_view line = osRelease.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        values[std::string(line.substr(0, equals))] = unquote(line.substr(equals + 1));
    }
    for (const char* key : {"PRETTY_NAME", "NAME"}) {
        const auto it = values.find(key);
        if (it != values.end() && !it->second.empty()) return it->second;
    }
    return {};
}

std::string majorMinorVersion(std::string_view release) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) ++i;
        return release.substr(from, i - from);
    };
    const std::string_view major = digits();
    if (major.empty() || i >= release.size() || release[i] != '.') return {};
    ++i;
    const std::string_view minor = digits();
    if (minor.empty()) return {};
    return std::string(major) + "." + std::string(minor);
}

OsDescription describeOs() {
    OsDescription description;
    struct utsname names {};
    if (::uname(&names) == 0) {
        description.os = lower(names.sysname);
        description.osVersion = majorMinorVersion(names.release);
    } else {
        logError(__FILE__, __LINE__, "uname failed", errno);
    }
    std::string osRelease = readSmallFile("/etc/os-release");
    if (osRelease.empty()) osRelease = readSmallFile("/usr/lib/os-release");
    description.friendlyOs = osReleaseName(osRelease);
    // Without os-release the kernel's own name is the best there is.
    if (description.friendlyOs.empty())
        description.friendlyOs = names.sysname[0] != '\0' ? names.sysname : "Linux";
    if (description.os.empty()) description.os = "linux";
    return description;
}

}  // namespace QVLib::HttpServer::CRUD
