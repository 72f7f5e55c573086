// Removes folders with everything in them on a worker thread of its own.
//
// An event picture folder holds up to 100,000 files; removing one takes
// seconds on a slow disk, which the service thread must not spend. remove()
// queues the folders and returns at once; the worker removes them in order.
// The destructor finishes the queued removals before it returns, so nothing
// is left half removed by an orderly stop.
//
// remove() and wait() from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVLib {

class FolderRemover {
  public:
    // Removes one folder and its contents (std::filesystem::remove_all by
    // default; failures are ignored, the folder is tried again at the next
    // clean-up). Tests put a recorder or a gate in its place.
    using RemoveOne = std::function<void(const std::string& folder)>;

    explicit FolderRemover(RemoveOne removeOne = {});
    ~FolderRemover();

    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;

    // Queues the folders; the worker starts with the first call.
    void remove(std::vector<std::string> folders);
    // Blocks until every folder queued so far is removed.
    void wait();
    // Folders removed so far.
    std::uint64_t removed() const;

  private:
    void run();

    RemoveOne removeOne_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t removed_ = 0;
    std::thread worker_;
};

}  // namespace QVLib
