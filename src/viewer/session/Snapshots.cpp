#include "viewer/session/Snapshots.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <system_error>
#include <thread>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/ThreadName.h"
#include "platform/core/MainThread.h"

namespace Viewer {

namespace {

// Longest camera part of a file name; file systems allow 255 bytes.
constexpr int kMaxNameChars = 100;
// Numbered names tried before giving up on a folder full of them.
constexpr int kMaxNumberedNames = 1000;

bool isUnsafeChar(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c);
}

}  // namespace

QString snapshotFileName(const QString& cameraName, const QDateTime& localTime) {
    QString name = cameraName.left(kMaxNameChars);
    for (QChar& c : name)
        if (isUnsafeChar(c)) c = u'_';
    name = name.trimmed();
    while (name.startsWith(u'.')) name.remove(0, 1);
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Camera");
    return name + u' ' + localTime.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QStringLiteral(".jpg");
}

SnapshotResult writeSnapshot(const QString& folder, const QString& fileName, const QByteArray& jpeg) {
    SnapshotResult result;
    if (jpeg.isEmpty()) {
        result.error = QStringLiteral("The picture could not be made into a JPEG file.");
        return result;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        result.error =
            QStringLiteral("The picture could not be saved: the folder %1 cannot be made.").arg(folder);
        return result;
    }
    const QDir dir(folder);
    const QFileInfo name(fileName);
    // Made only when no file has the name: two pictures of one second, saved
    // at once, never replace each other.
    QFile file(dir.filePath(fileName));
    for (int n = 2; !file.open(QIODevice::WriteOnly | QIODevice::NewOnly); ++n) {
        if (!file.exists() || n > kMaxNumberedNames) {
            result.error = QStringLiteral("The picture could not be saved as %1: %2")
                               .arg(file.fileName(), file.errorString());
            return result;
        }
        file.setFileName(dir.filePath(
            QStringLiteral("%1 (%2).%3").arg(name.completeBaseName()).arg(n).arg(name.suffix())));
    }
    const QString path = file.fileName();
    if (file.write(jpeg) != jpeg.size() || !file.flush()) {
        result.error =
            QStringLiteral("The picture could not be saved as %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return result;
    }
    file.close();
    result.path = path;
    result.jpeg = jpeg;
    return result;
}

void saveSnapshot(std::weak_ptr<void> alive, std::function<QByteArray()> encode, QString folder,
                  QString fileName, std::function<void(const SnapshotResult&)> done) {
    auto work = [alive, encode = std::move(encode), folder = std::move(folder),
                 fileName = std::move(fileName), done]() mutable {
        QVLib::nameThisThread("qv-snapshot");
        SnapshotResult result = writeSnapshot(folder, fileName, encode ? encode() : QByteArray());
        if (!result.error.isEmpty())
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "picture not saved",
                            result.error.toStdString());
        Platform::postTo(Platform::mainContext(), [alive, result = std::move(result), done] {
            if (const auto kept = alive.lock()) done(result);
        });
    };
    try {
        // A thread nothing waits for: a file system that never answers keeps only this thread.
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no thread to save the picture",
                        error.what());
        SnapshotResult result;
        result.error = QStringLiteral("The picture could not be saved: no worker thread.");
        done(result);
    }
}

}  // namespace Viewer
