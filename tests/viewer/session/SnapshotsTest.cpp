// A tile's saved pictures: names that tell camera and time and are always a
// plain file name, and the writer that never replaces a picture.
#include "viewer/session/Snapshots.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QDateTime kTime(QDate(2026, 12, 16), QTime(7, 5, 3), Qt::LocalTime);

TEST(SnapshotNames, TellCameraAndTimeAsAPlainFileName) {
    struct Case {
        const char* camera;
        const char* file;
    };
    const Case cases[] = {
        {"Front door", "Front door 2026-12-16 07-05-03.jpg"},
        {"../../etc/passwd", "_.._etc_passwd 2026-12-16 07-05-03.jpg"},
        {"Yard: east/west", "Yard_ east_west 2026-12-16 07-05-03.jpg"},
        {"a\nb\tc", "a_b_c 2026-12-16 07-05-03.jpg"},
        {"...hidden", "hidden 2026-12-16 07-05-03.jpg"},
        {"", "Camera 2026-12-16 07-05-03.jpg"},
        {"  ", "Camera 2026-12-16 07-05-03.jpg"},
        {"Gar\xc3\xa7on", "Gar\xc3\xa7on 2026-12-16 07-05-03.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        EXPECT_EQ(Viewer::snapshotFileName(QString::fromUtf8(c.camera), kTime).toStdString(), c.file);
    }
    const QString longName = Viewer::snapshotFileName(QString(300, u'x'), kTime);
    EXPECT_LT(longName.toUtf8().size(), 255) << "within what a file system takes";
}

TEST(SnapshotWriter, MakesTheFolderNumbersNamesTakenAndReportsWhatFails) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Pictures/Export/");
    const QByteArray jpeg("\xff\xd8 not checked here \xff\xd9");
    const Viewer::SnapshotResult first = Viewer::writeSnapshot(folder, "Cam 1.jpg", jpeg);
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    EXPECT_EQ(first.path, QDir(folder).filePath("Cam 1.jpg"));
    const Viewer::SnapshotResult second = Viewer::writeSnapshot(folder, "Cam 1.jpg", "other");
    EXPECT_EQ(second.path, QDir(folder).filePath("Cam 1 (2).jpg"));
    QFile kept(first.path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), jpeg) << "the first picture is not replaced";
    // The pictures went to their names whole: no temporary file is left.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Cam 1 (2).jpg", "Cam 1.jpg"}));

    // Nothing to write, and a folder that cannot be made: errors, no file.
    EXPECT_FALSE(Viewer::writeSnapshot(folder, "Empty.jpg", QByteArray()).error.isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("Empty.jpg")));
    const Viewer::SnapshotResult blocked = Viewer::writeSnapshot(first.path + "/sub", "x.jpg", jpeg);
    EXPECT_TRUE(blocked.path.isEmpty());
    EXPECT_FALSE(blocked.error.isEmpty());
}

}  // namespace
