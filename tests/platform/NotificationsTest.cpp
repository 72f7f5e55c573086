#include "platform/core/Notifications.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Platform::NotificationCenter;

TEST(Notifications, ObserversHearTheirNameInOrderUntilTheirContextGoes) {
    NotificationCenter center;
    std::string heard;
    QObject first;
    auto second = std::make_unique<QObject>();
    const auto a = center.observe("Fill", &first, [&] { heard += "a"; });
    const auto b = center.observe("Fill", second.get(), [&] { heard += "b"; });
    const auto c = center.observe("Name", &first, [&] { heard += "c"; });

    center.post("Fill");
    EXPECT_EQ(heard, "ab");
    center.post("Name");
    EXPECT_EQ(heard, "abc");

    second.reset();
    center.post("Fill");
    EXPECT_EQ(heard, "abca") << "an observer whose context is gone is not called";
    center.post("Nobody");
    EXPECT_EQ(heard, "abca");
    QObject::disconnect(a);
    QObject::disconnect(c);
}

TEST(Notifications, AnObserverMayStopItselfAndOthersDuringAPost) {
    NotificationCenter center;
    QObject context;
    int firstCalls = 0;
    int secondCalls = 0;
    QMetaObject::Connection first;
    QMetaObject::Connection second;
    first = center.observe("Time", &context, [&] {
        ++firstCalls;
        QObject::disconnect(first);
        QObject::disconnect(second);
    });
    second = center.observe("Time", &context, [&] { ++secondCalls; });

    center.post("Time");
    center.post("Time");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0) << "stopped before its turn in the same post";
}

}  // namespace
