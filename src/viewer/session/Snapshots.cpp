#include "viewer/session/Snapshots.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stop_token>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "media/Export/SpoolingMovieWriter.h"
#include "platform/core/MainThread.h"

namespace Viewer {

namespace {

// Longest camera part of a file name; file systems allow 255 bytes.
constexpr int kMaxNameChars = 100;

bool isUnsafeChar(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c);
}

}  // namespace

QString snapshotFileName(const QString& cameraName, const QDateTime& localTime) {
    return savedFileName(cameraName, localTime, QStringLiteral("jpg"));
}

QDateTime localTimeOf(double referenceSeconds) {
    constexpr double kReferenceEpochUnixSeconds = 978307200.0;
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround((referenceSeconds + kReferenceEpochUnixSeconds) * 1000.0)),
        Qt::LocalTime);
}

int moveToFreeName(const QString& from, const QString& wanted, QString* given) {
    std::string path;
    const int error = QVLib::moveToFreeName(QFile::encodeName(from).toStdString(),
                                            QFile::encodeName(wanted).toStdString(), &path);
    if (error == 0 && given != nullptr) *given = QFile::decodeName(QByteArray::fromStdString(path));
    return error;
}

QString savedFileName(const QString& cameraName, const QDateTime& localTime, const QString& extension) {
    QString name = cameraName.left(kMaxNameChars);
    for (QChar& c : name)
        if (isUnsafeChar(c)) c = u'_';
    name = name.trimmed();
    while (name.startsWith(u'.')) name.remove(0, 1);
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Camera");
    return name + u' ' + localTime.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + u'.' + extension;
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
    // The bytes go to a hidden name of their own first: the picture's name
    // appears only once the file is complete, so a write cut off (a full
    // disk, the viewer quitting) leaves no broken picture under it.
    QFile partial(
        dir.filePath(QStringLiteral(".%1.%2.part")
                         .arg(name.completeBaseName(), QUuid::createUuid().toString(QUuid::WithoutBraces))));
    if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly) || partial.write(jpeg) != jpeg.size() ||
        !partial.flush()) {
        result.error = QStringLiteral("The picture could not be saved as %1: %2")
                           .arg(dir.filePath(fileName), partial.errorString());
        partial.close();
        partial.remove();
        return result;
    }
    partial.close();
    // Renamed only to a name no file has: two pictures of one second, saved
    // at once, never replace each other.
    QString path;
    if (const int error = moveToFreeName(partial.fileName(), dir.filePath(fileName), &path); error != 0) {
        result.error = QStringLiteral("The picture could not be saved as %1: %2")
                           .arg(dir.filePath(fileName), QString::fromLocal8Bit(std::strerror(error)));
        partial.remove();
        return result;
    }
    result.path = path;
    result.jpeg = jpeg;
    return result;
}

void saveSnapshot(BackgroundWork& background, std::weak_ptr<void> alive, std::function<QByteArray()> encode,
                  QString folder, QString fileName, std::function<void(const SnapshotResult&)> done) {
    const QString description = QStringLiteral("Saving the picture %1…").arg(fileName);
    auto work = [alive, encode = std::move(encode), folder = std::move(folder),
                 fileName = std::move(fileName), done](std::stop_token) {
        SnapshotResult result = writeSnapshot(folder, fileName, encode ? encode() : QByteArray());
        if (!result.error.isEmpty())
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "picture not saved",
                            result.error.toStdString());
        Platform::postTo(Platform::mainContext(), [alive, result = std::move(result), done] {
            if (const auto kept = alive.lock()) done(result);
        });
    };
    // Quitting waits for the picture, within its bound; a file system that
    // never answers keeps only this thread.
    if (!background.start(description.toStdString(), BackgroundWork::AtQuit::kAwait, "qv-snapshot",
                          std::move(work))) {
        SnapshotResult result;
        result.error = QStringLiteral("The picture could not be saved: no worker thread.");
        done(result);
    }
}

}  // namespace Viewer
