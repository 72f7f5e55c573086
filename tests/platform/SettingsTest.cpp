#include "platform/core/Settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

TEST(Settings, ValuesSurviveReopeningTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("viewer.conf");
    {
        Platform::Settings s(path);
        s.setValue("display/extendedLayouts", true);
        s.setValue("servers/count", 3);
        s.setValue("name", QString::fromUtf8("Caf\xc3\xa9 = [1]"));
        s.setValue("gone", 1);
        s.remove("gone");
        EXPECT_TRUE(s.sync());
    }
    Platform::Settings again(path);
    EXPECT_TRUE(again.value("display/extendedLayouts").toBool());
    EXPECT_EQ(again.value("servers/count").toInt(), 3);
    EXPECT_EQ(again.value("name").toString(), QString::fromUtf8("Caf\xc3\xa9 = [1]"));
    EXPECT_FALSE(again.contains("gone"));
    EXPECT_EQ(again.value("missing", 42).toInt(), 42);
}

TEST(Settings, AFileThatCannotBeReadIsSetAsideSoSavesStillLand) {
    QTemporaryDir dir;
    const QString path = dir.filePath("viewer.conf");
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[General\n\x01 k=@ByteArray(\\x\n=\xff\n");
    damaged.close();
    {
        Platform::Settings s(path);
        EXPECT_FALSE(s.contains("k"));
        s.setValue("k", 7);
        EXPECT_TRUE(s.sync());
    }
    EXPECT_EQ(Platform::Settings(path).value("k").toInt(), 7);
    EXPECT_TRUE(QFileInfo::exists(path + ".damaged"));
}

TEST(Settings, AnExistingFileBecomesOwnerOnlyAndStaysSoAcrossRewrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("viewer.conf");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[General]\nk=1\n");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    for (int round = 0; round < 2; ++round) {
        Platform::Settings s(path);
        s.setValue("k", round);
        ASSERT_TRUE(s.sync());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "round " << round;
    }
}

TEST(Settings, UserDefaultsLiveInTheXdgConfigFolder) {
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QCoreApplication::setOrganizationName("QVTest");
    QCoreApplication::setApplicationName("ViewerTest");
    auto s = Platform::Settings::openUserDefaults();
    s->setValue("k", "v");
    ASSERT_TRUE(s->sync());
    EXPECT_EQ(s->fileName(), dir.path() + "/QVTest/ViewerTest.conf");
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/QVTest/ViewerTest.conf"));
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(s->fileName()).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + "/QVTest").constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u) << "the file may hold passwords";
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

}  // namespace
