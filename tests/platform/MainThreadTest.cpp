#include "platform/core/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(MainThread, PostedCallRunsLaterAndIsDroppedWithItsContext) {
    int ran = 0;
    auto* kept = new QObject;
    auto* gone = new QObject;
    Platform::postTo(kept, [&] { ++ran; });
    Platform::postTo(gone, [&] { ran += 100; });
    EXPECT_EQ(ran, 0) << "the call is queued, not run at once";
    delete gone;
    drainEvents();
    EXPECT_EQ(ran, 1);
    delete kept;
    Platform::postTo(nullptr, [&] { ++ran; });
    drainEvents();
    EXPECT_EQ(ran, 1);
}

TEST(MainThread, GuardedCallFromAnotherThreadRunsOnTheMainThreadOnlyWhileItsOwnerLives) {
    struct Owner {
        int calls = 0;
        Qt::HANDLE thread = nullptr;
    };
    auto owner = std::make_shared<Owner>();
    auto doomed = std::make_shared<Owner>();
    std::atomic<bool> doomedCalled{false};
    std::thread worker([&, weak = std::weak_ptr<Owner>(owner), weakDoomed = std::weak_ptr<Owner>(doomed)] {
        Platform::postGuarded(weak, [](Owner& o) {
            ++o.calls;
            o.thread = QThread::currentThreadId();
        });
        Platform::postGuarded(weakDoomed, [&](Owner&) { doomedCalled = true; });
    });
    worker.join();
    doomed.reset();  // gone before the main thread runs its call
    drainEvents();
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->thread, QThread::currentThreadId());
    EXPECT_FALSE(doomedCalled);
}

}  // namespace
