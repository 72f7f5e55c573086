// The live stream a tile opens, for the tests of tiles and of their owners:
// it counts starts and stops, and the test pushes samples through its delegate.
#pragma once

#include <string>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/InputStream.h"
#include "viewer/clients/StreamingClient.h"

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

// A recorder's streaming side that plays nothing: every request is refused
// and every stop answered. Tests override what they watch.
class IdleStreamingClient : public Viewer::IQVStreamingClient {
  public:
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int startPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&, const Bridge::RecordedSpan&, double,
                           std::chrono::seconds, int) override {
        return -1;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int setPlaybackSpeed(float, int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int getOldestSegmentWithBlock(int, Viewer::SegmentsBlock) override { return -1; }
    int listSegmentsWithBlock(int, const Bridge::RecordedSpan&, Viewer::SegmentsBlock) override { return -1; }
    int listEventsWithBlock(int, const Bridge::RecordedSpan&, int, Viewer::EventsBlock) override {
        return -1;
    }
    int getEventSampleWithBlock(int, Viewer::EventSampleBlock) override { return -1; }
    int removeRecordedVideo(int, double, double, Viewer::RemoveRecordingsBlock) override { return -1; }
    int listTimezones(Bridge::RecorderCompletion) override { return -1; }
};

}  // namespace TileTesting
