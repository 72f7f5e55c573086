// What the media operations need of one camera's running recording graph.
// The recorder facade hands one out for every camera in its graph map
// (LiveSourceAdapter wraps a graph that has these operations).
//
// Threads: recorder service thread only.
#pragma once

#include <memory>
#include <utility>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"

namespace QVLib::Recorder {

class ILiveSource {
  public:
    virtual ~ILiveSource() = default;

    // The newest picture that reached motion analysis (empty when none). 0.
    virtual int getLastPicture(AutoVideoSample& out) = 0;
    // 0 once the listener is added or removed.
    virtual int addLiveListener(const ILiveVideoDelegatePtr& listener) = 0;
    virtual int removeLiveListener(const ILiveVideoDelegatePtr& listener) = 0;
    // A reader of the recent samples from the last one at or before start;
    // null when there is none.
    virtual std::shared_ptr<Storage::IPullFileReader> getLiveReader(Time start) = 0;
    // Opens (even type) or closes (odd type) a user event. 0.
    virtual int raiseUserEvent(int type) = 0;
};

// An ILiveSource over a graph (or anything) with the same operations.
template <class Graph>
class LiveSourceAdapter final : public ILiveSource {
  public:
    explicit LiveSourceAdapter(std::shared_ptr<Graph> graph) : graph_(std::move(graph)) {}

    int getLastPicture(AutoVideoSample& out) override { return graph_->getLastPicture(out); }
    int addLiveListener(const ILiveVideoDelegatePtr& listener) override {
        return graph_->addLiveListener(listener);
    }
    int removeLiveListener(const ILiveVideoDelegatePtr& listener) override {
        return graph_->removeLiveListener(listener);
    }
    std::shared_ptr<Storage::IPullFileReader> getLiveReader(Time start) override {
        return graph_->getLiveReader(start);
    }
    int raiseUserEvent(int type) override { return graph_->raiseUserEvent(type); }

  private:
    std::shared_ptr<Graph> graph_;
};

// Null for a null graph.
template <class Graph>
std::shared_ptr<ILiveSource> makeLiveSource(std::shared_ptr<Graph> graph) {
    if (!graph) return nullptr;
    return std::make_shared<LiveSourceAdapter<Graph>>(std::move(graph));
}

}  // namespace QVLib::Recorder
