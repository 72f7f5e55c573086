// The forwarder's delegate list: each delegate once, removal keeps the order
// of the rest, and a change reaches every delegate in order, also when one
// removes itself while it is told.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/PortMap/PortForwarder.h"

namespace {

using QVLib::Network::PortForwarder;

struct Named : QVLib::Network::IPortForwarderDelegate {
    Named(std::string n, std::vector<std::string>& log) : name(std::move(n)), calls(log) {}
    void onPortForwardChanged() override {
        calls.push_back(name);
        if (onCall) onCall();
    }
    std::string name;
    std::vector<std::string>& calls;
    std::function<void()> onCall;
};

TEST(PortForwarderDelegates, EachOnceInOrderAndRemovable) {
    auto forwarder = PortForwarder::create(nullptr, nullptr);
    std::vector<std::string> calls;
    auto a = std::make_shared<Named>("a", calls);
    auto b = std::make_shared<Named>("b", calls);
    auto c = std::make_shared<Named>("c", calls);
    forwarder->addDelegate(a);
    forwarder->addDelegate(b);
    forwarder->addDelegate(a);
    forwarder->addDelegate(c);
    forwarder->addDelegate(nullptr);
    forwarder->onPortForwardChanged();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));

    calls.clear();
    Named absent("x", calls);
    forwarder->removeDelegate(&absent);
    forwarder->removeDelegate(b.get());
    // A delegate that leaves while it is told: the others are still told.
    a->onCall = [&] { forwarder->removeDelegate(a.get()); };
    forwarder->onPortForwardChanged();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    calls.clear();
    forwarder->onPortForwardChanged();
    EXPECT_EQ(calls, (std::vector<std::string>{"c"}));

    // Without mappers nothing is mapped or reported.
    EXPECT_EQ(forwarder->mapPort(8080), 0);
    EXPECT_TRUE(forwarder->getExternalAddresses().empty());
}

}  // namespace
