// Quitting while background work writes: the wait keeps the event loop
// running, names what is still being written, ends as soon as the writers
// do, and names those it leaves at its bound.
#include "ui/app/QuitWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Screenshot.h"
#include "viewer/context/work/BackgroundWork.h"

namespace {

using namespace std::chrono_literals;
using Viewer::BackgroundWork;
using Strings = std::vector<std::string>;

QProgressDialog* waitWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A writer held until the test releases it.
struct HeldWrite {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();

    bool startOn(BackgroundWork& work, const std::string& description) {
        return work.start(description, BackgroundWork::AtQuit::kAwait, "qv-clip-writer",
                          [released = released](std::stop_token) { released.wait(); });
    }
};

TEST(QuitWait, ReturnsAtOnceWhenNothingIsBeingWritten) {
    BackgroundWork work;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Something that only reads is not waited for.
    ASSERT_TRUE(work.start("Measuring the disk", BackgroundWork::AtQuit::kLeave, "qv-disk-usage",
                           [released](std::stop_token) { released.wait(); }));
    EXPECT_EQ(Ui::finishBackgroundWork(work, 60s), Strings{});
    release.set_value();
}

TEST(QuitWait, ShowsWhatIsBeingWrittenWithTheLoopRunningAndEndsWithTheWriters) {
    BackgroundWork work;
    HeldWrite clip;
    HeldWrite movie;
    ASSERT_TRUE(clip.startOn(work, "Writing clip Front Door…"));
    ASSERT_TRUE(movie.startOn(work, "Merging movies into 20261217.mov…"));
    QString firstShown;
    QString laterShown;
    // Runs inside the wait: the window is up and names both writes; once the
    // merge ends, only the clip.
    QTimer::singleShot(0, [&] {
        QProgressDialog* window = waitWindow();
        ASSERT_NE(window, nullptr);
        firstShown = window->labelText();
        QVTest::saveScreenshot(*window, "quit-wait-window");
        movie.release->set_value();
        QTimer* look = new QTimer;
        QObject::connect(look, &QTimer::timeout, look, [&, look] {
            QProgressDialog* shown = waitWindow();
            if (shown == nullptr || shown->labelText().contains("Merging")) return;
            laterShown = shown->labelText();
            look->stop();
            look->deleteLater();
            clip.release->set_value();
        });
        look->start(5);
    });
    // A bound far beyond the test's limit: the wait ends with the writers.
    EXPECT_EQ(Ui::finishBackgroundWork(work, 3600s, 5ms), Strings{});
    EXPECT_TRUE(firstShown.contains("Writing clip Front Door…")) << firstShown.toStdString();
    EXPECT_TRUE(firstShown.contains("Merging movies into 20261217.mov…")) << firstShown.toStdString();
    EXPECT_TRUE(laterShown.contains("Writing clip Front Door…")) << laterShown.toStdString();
    EXPECT_EQ(work.runningJobs(), 0u);
    EXPECT_EQ(waitWindow(), nullptr);
}

TEST(QuitWait, NamesAndLogsTheWritesLeftAtTheBoundOrWhenTheUserQuitsAtOnce) {
    for (const bool quitNow : {false, true}) {
        SCOPED_TRACE(quitNow ? "Quit Now" : "bound");
        QVLib::Testing::ScopedLogCapture log;
        BackgroundWork work;
        HeldWrite clip;
        ASSERT_TRUE(clip.startOn(work, "Writing clip Front Door…"));
        if (quitNow)
            QTimer::singleShot(0, [] {
                QProgressDialog* window = waitWindow();
                ASSERT_NE(window, nullptr);
                auto* quitNowButton = window->findChild<QPushButton*>();
                ASSERT_NE(quitNowButton, nullptr);
                EXPECT_EQ(quitNowButton->text(), "Quit Now");
                quitNowButton->click();
            });
        const Strings left = Ui::finishBackgroundWork(work, quitNow ? 3600s : 20ms, 5ms);
        EXPECT_EQ(left, Strings{"Writing clip Front Door…"});
        bool logged = false;
        for (const QVLib::Testing::LoggedCall& call : log.calls())
            logged |= call.comment.find("Writing clip Front Door…") != std::string::npos;
        EXPECT_TRUE(logged);
        clip.release->set_value();
        EXPECT_EQ(work.waitForWrites(60s), Strings{});
    }
}

}  // namespace
