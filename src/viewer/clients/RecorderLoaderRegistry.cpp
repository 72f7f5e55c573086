#include "viewer/clients/RecorderLoaderRegistry.h"

#include <algorithm>
#include <utility>

#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "viewer/clients/RecorderClientHost.h"

namespace Viewer {

namespace {

// Loaders and requests hold their delegate with shared ownership until
// their outcome; this holds the client weakly, so an unanswered request
// never keeps a client alive or makes a cycle with it. The registry lives
// as long as the client.
class LoaderDelegate final : public Bridge::QVUrlLoaderCallback {
  public:
    LoaderDelegate(std::weak_ptr<void> life, RecorderLoaderRegistry& registry)
        : life_(std::move(life)), registry_(registry) {}
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader& loader) override {
        if (const auto alive = life_.lock()) registry_.complete(loader);
    }
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader& loader,
                                   const Bridge::LoaderError& error) override {
        if (const auto alive = life_.lock()) registry_.fail(loader, error);
    }

  private:
    std::weak_ptr<void> life_;
    RecorderLoaderRegistry& registry_;
};

}  // namespace

RecorderLoaderRegistry::RecorderLoaderRegistry(std::shared_ptr<const Bridge::QVUrlLoaderFactory> factory)
    : factory_(std::move(factory)) {}

RecorderLoaderRegistry::~RecorderLoaderRegistry() {
    cancelAll();
}

void RecorderLoaderRegistry::route(int key, RecorderLoaderReplies* replies) {
    routes_[key] = replies;
}

Bridge::UrlLoaderPtr RecorderLoaderRegistry::createLoader(const QVLib::Request& request, int key,
                                                          QVLib::Container* cont,
                                                          const std::weak_ptr<void>& life) {
    if (!factory_) return nullptr;
    if (!delegate_) delegate_ = std::make_shared<LoaderDelegate>(life, *this);
    Bridge::UrlLoaderPtr loader = factory_->loaderWithRequest(request, delegate_, key, cont);
    if (loader) loaders_.push_back(loader);
    return loader;
}

void RecorderLoaderRegistry::deleteLoader(const Bridge::UrlLoaderPtr& loader) {
    if (!loader) return;
    const Bridge::UrlLoaderPtr keep = loader;
    keep->clearDelegate();
    keep->cancel();
    loaders_.erase(std::remove(loaders_.begin(), loaders_.end(), keep), loaders_.end());
}

void RecorderLoaderRegistry::cancelAll() {
    for (const Bridge::UrlLoaderPtr& loader : loaders_) loader->clearDelegate();
    for (const Bridge::UrlLoaderPtr& loader : std::exchange(loaders_, {})) loader->cancel();
}

Bridge::UrlLoaderPtr RecorderLoaderRegistry::held(const Bridge::QVIObjCUrlLoader& loader) const {
    const auto found = std::find_if(loaders_.begin(), loaders_.end(),
                                    [&](const Bridge::UrlLoaderPtr& l) { return l.get() == &loader; });
    return found == loaders_.end() ? nullptr : *found;
}

RecorderLoaderReplies* RecorderLoaderRegistry::repliesFor(int key) const {
    const auto found = routes_.find(key);
    return found == routes_.end() ? nullptr : found->second;
}

void RecorderLoaderRegistry::complete(Bridge::QVIObjCUrlLoader& loader) {
    const Bridge::UrlLoaderPtr keep = held(loader);
    if (RecorderLoaderReplies* replies = repliesFor(loader.key())) replies->loaderComplete(loader);
    deleteLoader(keep);
}

void RecorderLoaderRegistry::fail(Bridge::QVIObjCUrlLoader& loader, const Bridge::LoaderError& error) {
    const Bridge::UrlLoaderPtr keep = held(loader);
    if (RecorderLoaderReplies* replies = repliesFor(loader.key()))
        replies->loaderFailed(loader, error.description);
    deleteLoader(keep);
}

}  // namespace Viewer
