#pragma once

// Helpers for the discovery tests: a clock the test moves, a discoverer that
// plays back records, records made in one line, and running an I/O context
// until something happened.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"

#include "support/Wait.h"

namespace QVTest {

// Wall clock under the test's control, shared by value through settings.
class ManualClock {
  public:
    ManualClock() : clock_(std::make_shared<QVLib::ManualClock>(QVLib::Time(QVLib::Time::kOffset2001))) {}
    QVLib::Time now() const { return clock_->now(); }
    void advance(std::chrono::milliseconds step) { clock_->advance(step); }
    std::shared_ptr<QVLib::IClock> shared() const { return clock_; }

  private:
    std::shared_ptr<QVLib::ManualClock> clock_;
};

inline QVLib::Network::Discovery::DiscoverySettings settingsWith(const ManualClock& clock) {
    QVLib::Network::Discovery::DiscoverySettings settings;
    settings.clock = clock.shared();
    return settings;
}

inline QVLib::DiscoveredCamera camera(const std::string& name, const std::string& address,
                                      QVLib::IHttpApi* api = nullptr) {
    QVLib::DiscoveredCamera record;
    record.name = name;
    record.addresses.push_back(address);
    record.api = api;
    return record;
}

// Plays back a fixed list and counts the calls it gets.
class FakeDiscovery : public QVLib::ICameraDiscovery {
  public:
    FakeDiscovery(std::string name, std::vector<QVLib::DiscoveredCamera> records,
                  std::vector<std::string>* journal = nullptr)
        : records_(std::move(records)), name_(std::move(name)), journal_(journal) {}
    std::string getName() const override { return name_; }
    int start() override {
        if (journal_) journal_->push_back("start " + name_);
        return 0;
    }
    int getCameras(std::vector<QVLib::DiscoveredCamera>& cameras) override {
        if (journal_) journal_->push_back("get " + name_);
        cameras = records_;
        return 0;
    }
    std::vector<QVLib::DiscoveredCamera> records_;

  private:
    std::string name_;
    std::vector<std::string>* journal_;
};

// Runs the context for a while (lets answers that should not count arrive).
inline void runFor(boost::asio::io_context& io, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
    }
}

inline std::vector<std::string> addressesOf(const std::vector<QVLib::DiscoveredCamera>& cameras) {
    std::vector<std::string> addresses;
    for (const auto& c : cameras)
        for (const auto& a : c.addresses) addresses.push_back(a);
    return addresses;
}

}  // namespace QVTest
