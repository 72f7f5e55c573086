// The camera client's owner: told when the camera's start-up requests have
// completed or failed.
//
// Threads: the recorder service thread.
#pragma once

namespace QVLib::Recorder {

class IClientDelegate {
  public:
    virtual ~IClientDelegate() = default;
    virtual void clientInitComplete() = 0;
    virtual void clientInitFailed() = 0;
};

}  // namespace QVLib::Recorder
