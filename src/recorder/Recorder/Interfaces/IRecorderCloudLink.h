// The window in which a further device can be linked to the recorder
// through the cloud service.
//
// Every method runs on the service thread.
#pragma once

#include <string>

namespace QVLib::Recorder::CRUD {

class IRecorderCloudLink {
  public:
    virtual ~IRecorderCloudLink() = default;

    // The link text and the seconds left in the window: -1, the link state
    // comes from the cloud endpoint, which this system does not have.
    virtual int getCloudLink(std::string& link, int& secondsLeft) = 0;

    // Opens the linking window for 60 s. 0.
    virtual int openLinkWindow() = 0;

    // Closes the linking window. 0.
    virtual int closeLinkWindow() = 0;
};

}  // namespace QVLib::Recorder::CRUD
