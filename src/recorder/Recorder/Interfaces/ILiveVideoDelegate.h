// The receiving side of a camera's live samples: the live streamers register
// one with the Recorder for one camera and the camera's recording graph hands
// it every sample.
//
// Threads: every call arrives on the recorder service thread. An
// implementation must not block there: a receiver that cannot keep up drops
// samples by its own rules, it never delays the camera.
#pragma once

#include <cstdint>
#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Recorder {

class ILiveVideoDelegate {
  public:
    virtual ~ILiveVideoDelegate() = default;

    // A constant every receiver answers with 8; the graph never asks it.
    virtual int32_t kind() const { return 8; }

    // One sample of the camera, in the order the camera sent them.
    virtual void onLiveSample(const AutoVideoSample& sample) = 0;

    // The source has ended; no sample follows.
    virtual void onEOS() = 0;
};

using ILiveVideoDelegatePtr = std::shared_ptr<ILiveVideoDelegate>;

}  // namespace QVLib::Recorder
