// The receiving ends of a tile source (see TileSource.h); the handlers they
// call belong to the source and are dropped with it (detach).
#pragma once

#include "viewer/session/TileSource.h"

namespace Viewer {

class TileSource::ClientReceiver final : public QVDONvrLiveVideoDelegate {
  public:
    explicit ClientReceiver(const Handlers* handlers) : handlers_(handlers) {}
    void detach() { handlers_ = nullptr; }
    void nvrSample(QVLib::VideoSample* sample) override;
    void nvrReachedEOSWithError(int error) override;

  private:
    const Handlers* handlers_;
};

class TileSource::StreamReceiver final : public Bridge::QVInputStreamDelegate {
  public:
    explicit StreamReceiver(const Handlers* handlers) : handlers_(handlers) {}
    void detach() { handlers_ = nullptr; }
    void inputStreamOnSample(Bridge::QVInputStreamProtocol& stream, QVLib::VideoSample* sample) override;
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol&) override {}

  private:
    const Handlers* handlers_;
};

}  // namespace Viewer
