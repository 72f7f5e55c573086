// The recorder client's loaders under way: each is kept from its creation
// to its outcome, which goes to the part that serves the loader's key, and
// the loaders left when the registry goes are cancelled without reporting.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "bridge/loaders/UrlLoader.h"

namespace QVLib {
class Container;
struct Request;
}  // namespace QVLib

namespace Bridge {
class QVUrlLoaderFactory;
}

namespace Viewer {

class RecorderLoaderReplies;

class RecorderLoaderRegistry final {
  public:
    explicit RecorderLoaderRegistry(std::shared_ptr<const Bridge::QVUrlLoaderFactory> factory);
    ~RecorderLoaderRegistry();
    RecorderLoaderRegistry(const RecorderLoaderRegistry&) = delete;
    RecorderLoaderRegistry& operator=(const RecorderLoaderRegistry&) = delete;

    // The outcomes of loaders tagged `key` go to `replies` (borrowed; it
    // lives as long as the registry).
    void route(int key, RecorderLoaderReplies* replies);

    // A loader for the template, filled from `cont` (its credentials too),
    // tagged with `key`; its outcome is heard while `life` locks. None when
    // none was made.
    Bridge::UrlLoaderPtr createLoader(const QVLib::Request& request, int key, QVLib::Container* cont,
                                      const std::weak_ptr<void>& life);
    // Stops the loader and lets it go; it reports nothing more.
    void deleteLoader(const Bridge::UrlLoaderPtr& loader);
    // Stops every loader under way.
    void cancelAll();
    std::size_t count() const { return loaders_.size(); }

    // A loader's outcome: its key's part hears of it, then the loader goes.
    void complete(Bridge::QVIObjCUrlLoader& loader);
    void fail(Bridge::QVIObjCUrlLoader& loader, const Bridge::LoaderError& error);

  private:
    Bridge::UrlLoaderPtr held(const Bridge::QVIObjCUrlLoader& loader) const;
    RecorderLoaderReplies* repliesFor(int key) const;

    std::shared_ptr<const Bridge::QVUrlLoaderFactory> factory_;
    std::map<int, RecorderLoaderReplies*> routes_;
    std::vector<Bridge::UrlLoaderPtr> loaders_;
    // The delegate of every loader of the registry (holds the client weakly).
    Bridge::UrlLoaderCallbackPtr delegate_;
};

}  // namespace Viewer
