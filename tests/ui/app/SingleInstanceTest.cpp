// One viewer per data folder, in one process: the later start runs on a
// thread of its own, as a second process would, while the first answers
// through the event loop.
#include "ui/app/QVSingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Ui::QVSingleInstance;
using Outcome = QVSingleInstance::Outcome;

struct LaterStart {
    Outcome outcome = Outcome::Primary;
    QString message;
};

// A later start on its own thread; the main thread's event loop runs until it ends.
LaterStart startAgain(const QString& folder, QVSingleInstance::Timeouts timeouts = {}) {
    LaterStart result;
    std::atomic<bool> done{false};
    std::thread later([&] {
        QVSingleInstance instance(folder, timeouts);
        result.outcome = instance.start();
        result.message = instance.message();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    later.join();
    return result;
}

class SingleInstance : public ::testing::Test {
  protected:
    QTemporaryDir folder;
};

TEST_F(SingleInstance, ALaterStartTellsTheFirstAndDoesNotTakeTheFolder) {
    QVSingleInstance first(folder.path());
    int activations = 0;
    first.setActivationHandler([&] { ++activations; });
    ASSERT_EQ(first.start(), Outcome::Primary) << first.message().toStdString();
    EXPECT_TRUE(first.message().isEmpty());

    for (int start = 1; start <= 2; ++start) {
        const LaterStart later = startAgain(folder.path());
        EXPECT_EQ(later.outcome, Outcome::ToldTheRunningViewer) << later.message.toStdString();
        EXPECT_TRUE(later.message.contains(QString::number(QCoreApplication::applicationPid())))
            << later.message.toStdString();
        EXPECT_TRUE(later.message.contains("brought forward"));
        EXPECT_EQ(activations, start);
    }
}

TEST_F(SingleInstance, RequestsThatAreNotTheOneLineAreDropped) {
    QVSingleInstance first(folder.path());
    int activations = 0;
    first.setActivationHandler([&] { ++activations; });
    ASSERT_EQ(first.start(), Outcome::Primary);

    for (const QByteArray& junk :
         {QByteArray("open /etc/passwd\n"), QByteArray(200, 'x'), QByteArray("activate")}) {
        QLocalSocket socket;
        socket.connectToServer(QVSingleInstance::socketPath(folder.path()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(junk);
        socket.flush();
        // The unfinished line is ended by the first's time limit, which the
        // test does not wait for; the others are cut at once.
        if (junk.endsWith('\n') || junk.size() > QVSingleInstance::kMaxRequestBytes) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000))
                << junk.left(20).toStdString();
        }
        EXPECT_TRUE(socket.readAll().isEmpty());
    }
    EXPECT_EQ(activations, 0);
    EXPECT_EQ(startAgain(folder.path()).outcome, Outcome::ToldTheRunningViewer);
    EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsReportedAndTheFolderIsLeftAlone) {
    // The folder is locked by a live process (this one) that never listens.
    QLockFile held(QVSingleInstance::lockFilePath(folder.path()));
    held.setStaleLockTime(0);
    ASSERT_TRUE(held.tryLock(0));
    QVSingleInstance::Timeouts timeouts;
    timeouts.answer = std::chrono::milliseconds(300);
    const LaterStart later = startAgain(folder.path(), timeouts);
    EXPECT_EQ(later.outcome, Outcome::Failed);
    EXPECT_TRUE(later.message.contains("does not answer")) << later.message.toStdString();
    EXPECT_TRUE(later.message.contains(QString::number(QCoreApplication::applicationPid())));

    // Once it is let go, the folder is free again.
    held.unlock();
    QVSingleInstance next(folder.path());
    EXPECT_EQ(next.start(), Outcome::Primary);
}

}  // namespace
