// The folders a test, benchmark or fuzz replay reads its data from and finds
// the built programs in. They are looked up when the program runs, never
// compiled in, so a compile line holds no folder of this clone and the
// compiler cache serves a clone in any folder.
//
// ctest hands the folders over in the environment (QV_TEST_DATA,
// QV_SOURCE_DIR, QV_BINARY_DIR). A program started by hand finds its build
// folder by walking up from its own path to CMakeCache.txt, and the source
// folder from the CMAKE_HOME_DIRECTORY line there.
//
// Every test, benchmark and fuzz target sees this header first (the build
// passes it with -include), so QV_TEST_DATA and the others read as before.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qv_test_paths {

struct Folders {
    std::string source;
    std::string binary;
    std::string testData;
};

inline std::string fromBuildCache(std::string& binary) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    while (true) {
        const auto slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return {};
        dir.resize(slash);
        std::ifstream cache(dir + "/CMakeCache.txt");
        if (!cache) continue;
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(cache, line);) {
            if (line.rfind(key, 0) == 0) {
                binary = dir;
                return line.substr(key.size());
            }
        }
        return {};
    }
}

inline const Folders& folders() {
    static const Folders found = [] {
        Folders f;
        const char* source = std::getenv("QV_SOURCE_DIR");
        const char* binary = std::getenv("QV_BINARY_DIR");
        const char* data = std::getenv("QV_TEST_DATA");
        if (source != nullptr && binary != nullptr) {
            f.source = source;
            f.binary = binary;
        } else {
            f.source = fromBuildCache(f.binary);
        }
        if (f.source.empty()) {
            std::fprintf(
                stderr,
                "test paths: set QV_SOURCE_DIR and QV_BINARY_DIR (ctest does), or run the program from "
                "its build folder\n");
            std::abort();
        }
        f.testData = data != nullptr ? std::string(data) : f.source + "/tests/data";
        return f;
    }();
    return found;
}

}  // namespace qv_test_paths

#define QV_TEST_DATA (::qv_test_paths::folders().testData.c_str())
#define QV_SOURCE_DIR (::qv_test_paths::folders().source.c_str())
#define QV_BINARY_DIR (::qv_test_paths::folders().binary.c_str())
