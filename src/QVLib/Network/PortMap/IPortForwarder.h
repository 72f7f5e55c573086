#pragma once

// The port forwarder's contract: a component that asks the home router to
// forward one TCP port to this machine and reports the router's public
// address and the mapped port. Nothing in the recorder or the viewer makes
// one; the cloud endpoint would be its user.
//
// Threads: every call and every delegate call on the I/O thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QVLib::Network {

class IPortForwarderDelegate {
  public:
    // A mapper's mapping or public address changed.
    virtual void onPortForwardChanged() = 0;
    virtual ~IPortForwarderDelegate() = default;
};

using IPortForwarderDelegatePtr = std::shared_ptr<IPortForwarderDelegate>;

class IPortForwarder {
  public:
    // Asks for the TCP port to be forwarded (same external and internal
    // port). Returns 0.
    virtual int mapPort(int port) = 0;
    virtual void addDelegate(IPortForwarderDelegatePtr delegate) = 0;
    virtual void removeDelegate(IPortForwarderDelegate* delegate) = 0;
    // (public address, external port) of every mapping known to work.
    virtual std::vector<std::pair<std::string, int>> getExternalAddresses() = 0;
    virtual ~IPortForwarder() = default;
};

// The delegate list shared by forwarders: a delegate added twice is kept
// once, removing one that is absent does nothing, and removal keeps the
// order of the rest.
class BasePortForwarder : public IPortForwarder {
  public:
    void addDelegate(IPortForwarderDelegatePtr delegate) override;
    void removeDelegate(IPortForwarderDelegate* delegate) override;

  protected:
    // Calls every delegate in the order added.
    void notifyDelegates();

    std::vector<IPortForwarderDelegatePtr> delegates_;
};

}  // namespace QVLib::Network
