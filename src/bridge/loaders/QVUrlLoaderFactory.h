// Where the viewer's loaders are made. A request template of a device API
// and the Container that fills it give a loader ready for connect(): the
// platform loader for the few configured HTTPS origins, the loader stream
// for everything else (recorders and cameras). QVLoaderBlock runs one such
// loader for a caller that wants one completion callback.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/UrlLoader.h"
#include "QVLib/Util/Clock.h"

namespace QVLib {
class Container;
struct Request;
namespace Network::InputStreams {
class InputStreamFactory;
}
}  // namespace QVLib

namespace Bridge {

class QVObjCAsioLoaderStream;

// The services every loader is made with; the composition root makes one.
struct LoaderContext {
    // The core's input streams on the recorder service's I/O context.
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams;
    // The HTTPS origins ("https://host[:port]") whose requests run on the
    // platform loader: the maker's web site and the two hosts of the cloud
    // storage service. Settings of the system.
    std::vector<std::string> platformOrigins = {kDefaultMakerSiteOrigin, kDefaultCloudApiOrigin,
                                                kDefaultCloudStorageOrigin};
    // The program's clock, which dates a request body's time placeholder;
    // required by a factory that makes loaders of its own (a fake that
    // makes none may leave it empty).
    std::shared_ptr<QVLib::IClock> clock;

    static constexpr const char* kDefaultMakerSiteOrigin = "https://www.qvision-systems.net";
    static constexpr const char* kDefaultCloudApiOrigin = "https://www.googleapis.com";
    static constexpr const char* kDefaultCloudStorageOrigin = "https://storage.googleapis.com";
};

class QVLoaderBlock;

class QVUrlLoaderFactory {
  public:
    // The value of a recorder Container's L parameter that marks the
    // recorder this process runs.
    static constexpr const char* kEmbeddedRecorderMark = "local";

    explicit QVUrlLoaderFactory(LoaderContext context);
    virtual ~QVUrlLoaderFactory() = default;

    // Credentials from the Container (UserName 11 and Password 12, inherited);
    // none without a Container.
    UrlLoaderPtr loaderWithRequest(const QVLib::Request& request, UrlLoaderCallbackPtr delegate, int key,
                                   const QVLib::Container* cont) const;
    virtual UrlLoaderPtr loaderWithCredentials(const Credentials& creds, const QVLib::Request& request,
                                               UrlLoaderCallbackPtr delegate, int key,
                                               const QVLib::Container* cont) const;
    // A block holding a filled loader whose delegate is the block.
    std::shared_ptr<QVLoaderBlock> blockWithRequest(const QVLib::Request& request, int key,
                                                    const QVLib::Container* cont) const;
    // None for a template without header fields; otherwise each name with
    // its value filled from the Container (a later name replaces an earlier).
    static std::optional<HeaderMap> headersForRequest(const QVLib::Request& request,
                                                      const QVLib::Container* cont);
    // A new, empty loader stream; the Container only lends its certificate pin.
    virtual UrlLoaderPtr loaderStreamWithCredentials(const Credentials& creds, UrlLoaderCallbackPtr delegate,
                                                     UrlLoaderStreamCallbackPtr streamDelegate, int key,
                                                     const QVLib::Container* cont) const;

    // A loader that reports the body as it arrives (urlLoaderDidReceiveData):
    // the platform loader for the platform origins, else a QVAsioRawLoader.
    // The request's URL is used as it stands (not filled).
    virtual UrlLoaderPtr rawLoaderWithCredentials(const Credentials& creds, const QVLib::Request& request,
                                                  UrlLoaderCallbackPtr delegate, int key) const;

    // True when `urlTemplate` begins with one of the platform origins
    // followed by the end of the origin ("/", "?", "#" or nothing).
    bool usesPlatformLoader(const std::string& urlTemplate) const;
    static Credentials credentialsOf(const QVLib::Container* cont);

    const LoaderContext& context() const { return context_; }

  private:
    LoaderContext context_;
};

// One request with one completion. The loader owns the block (its delegate)
// while the request runs, so the caller may drop the block at once; the
// completion then still runs exactly once.
class QVLoaderBlock final : public QVUrlLoaderCallback, public std::enable_shared_from_this<QVLoaderBlock> {
  public:
    // The error is null on success; the loader is readable during the call.
    using Completion = std::function<void(const LoaderError* error, QVIObjCUrlLoader* loader)>;

    QVLoaderBlock() = default;
    ~QVLoaderBlock() override;
    QVLoaderBlock(const QVLoaderBlock&) = delete;
    QVLoaderBlock& operator=(const QVLoaderBlock&) = delete;

    // Throws std::logic_error("null pointer") without a completion or a
    // loader, and std::logic_error("reentry?") when one is pending.
    void connect(Completion completion);
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override;
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) override;
    // Delivers the outcome and lets the loader go.
    void doneWithError(const LoaderError* error);

    const UrlLoaderPtr& loader() const { return loader_; }
    void setLoader(UrlLoaderPtr loader) { loader_ = std::move(loader); }

  private:
    UrlLoaderPtr loader_;
};

}  // namespace Bridge
