#include "QVLib/Util/FolderRemover.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

namespace fs = std::filesystem;

// remove() only queues: the caller goes on while the worker is held, and the
// folders go in order on the worker's thread.
TEST(FolderRemover, RemovesOnItsOwnThreadInOrderWhileTheCallerGoesOn) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    FolderRemover remover([&](const std::string& folder) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
        order.push_back(folder);
        threads.push_back(std::this_thread::get_id());
    });
    remover.remove({"a", "b"});
    remover.remove({});
    remover.remove({"c"});
    EXPECT_EQ(remover.removed(), 0u);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    remover.wait();
    EXPECT_EQ(remover.removed(), 3u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// The default removal takes whole trees; the destructor finishes what is
// queued, so an orderly stop leaves nothing half done.
TEST(FolderRemover, RemovesWholeTreesAndFinishesTheQueueWhenDestroyed) {
    const fs::path root = fs::temp_directory_path() / ("qv_remover_" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::vector<std::string> folders;
    for (int i = 0; i < 4; ++i) {
        const fs::path folder = root / std::to_string(i);
        fs::create_directories(folder / "deeper");
        for (int k = 0; k < 50; ++k) std::ofstream(folder / (std::to_string(k) + ".jpg")) << "x";
        std::ofstream(folder / "deeper" / "y") << "y";
        folders.push_back(folder.string());
    }
    folders.push_back((root / "not-there").string());
    {
        FolderRemover remover;
        remover.remove(folders);
    }
    EXPECT_TRUE(fs::is_empty(root));
    fs::remove_all(root);
}

}  // namespace
}  // namespace QVLib
