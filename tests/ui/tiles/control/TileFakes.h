// The live stream a tile opens, for the tests of tiles and of their owners:
// it counts starts and stops, and the test pushes samples through its delegate.
#pragma once

#include <string>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/InputStream.h"

namespace TileTesting {

class FakeStream final : public Bridge::QVInputStreamProtocol {
  public:
    int startStream() override {
        ++starts;
        return 0;
    }
    int stopStream() override {
        ++stops;
        return 0;
    }
    void setDelegate(Bridge::InputStreamDelegatePtr d) override { delegate = std::move(d); }
    int setUrl(const std::string&, const Bridge::Credentials&, bool) override { return -1; }
    int getState() override { return 0; }
    void push(const QVLib::AutoVideoSample& sample) {
        if (delegate) delegate->inputStreamOnSample(*this, sample.get());
    }
    void pushEmpty() {
        if (delegate) delegate->inputStreamOnSample(*this, nullptr);
    }

    int starts = 0;
    int stops = 0;
    Bridge::InputStreamDelegatePtr delegate;
};

}  // namespace TileTesting
