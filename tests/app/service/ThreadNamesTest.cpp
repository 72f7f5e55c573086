// The threads a recorder runtime starts carry their names, as top -H and
// /proc/<pid>/task/<tid>/comm show them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/service/RecorderRuntime.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Transcoding/X264FileTranscoderQueue.h"
#include "support/Wait.h"

namespace QVLib {
namespace {

namespace fs = std::filesystem;

// The names of the process's threads now.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(in, name)) names.insert(name);
    }
    ::closedir(tasks);
    return names;
}

TEST(RuntimeThreadNames, TheRuntimesThreadsCarryTheirNames) {
    const fs::path base = fs::temp_directory_path() / ("qv-thread-names-" + std::to_string(::getpid()));
    fs::create_directories(base / "ssl");
    {
        RecorderRuntimeSettings settings;
        settings.tlsFolder = (base / "ssl").string() + "/";
        RecorderRuntime runtime(settings);
        runtime.transcoder->start(runtime.io);
        ASSERT_EQ(runtime.backup->start(), 0);
        // Each thread names itself first thing; wait for it to have run.
        EXPECT_TRUE(QVTest::waitUntil([] {
            const auto names = threadNames();
            return names.count("qv-x264-queue") == 1 && names.count("qv-db-backup") == 1 &&
                   names.count("qv-db-journal") == 1;
        })) << "threads named now: "
            << [] {
                   std::string all;
                   for (const std::string& name : threadNames()) all += name + ", ";
                   return all;
               }();
    }
    EXPECT_EQ(threadNames().count("qv-db-backup"), 0u);
    fs::remove_all(base);
}

}  // namespace
}  // namespace QVLib
