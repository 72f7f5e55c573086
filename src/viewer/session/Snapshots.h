// A tile's saved pictures: the file name that tells camera and time, and the
// writer that encodes and stores a picture on a worker thread, because the
// pictures folder may lie on a slow or hung file system. The result comes
// back to the main thread through the guarded hand-over.
//
// Threads: saveSnapshot is called on the main thread; `encode` and the
// write run on a worker of their own; `done` runs on the main thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

#include "viewer/context/work/BackgroundWork.h"

namespace Viewer {

// "<camera> <yyyy-MM-dd HH-mm-ss>.jpg" in local time. Characters a file
// name cannot carry (path separators, control characters, ':' and the
// like) become '_', leading dots go, and an empty name is "Camera".
QString snapshotFileName(const QString& cameraName, const QDateTime& localTime);
// The same name for any saved file: "<camera> <yyyy-MM-dd HH-mm-ss>.<extension>".
QString savedFileName(const QString& cameraName, const QDateTime& localTime, const QString& extension);
// The local time of a moment in seconds since 2001-01-01.
QDateTime localTimeOf(double referenceSeconds);

// Gives the complete file `from` the name `wanted`, or, when a file has
// that name, the first free one of "<name> (2).<ext>", "<name> (3).<ext>"
// ...: no file is ever replaced. 0 and the name given in `given`, or the
// errno. Blocks for as long as the file system does.
int moveToFreeName(const QString& from, const QString& wanted, QString* given);

struct SnapshotResult {
    // The picture's file, on success.
    QString path;
    // The JPEG bytes written, on success.
    QByteArray jpeg;
    // Why nothing was saved, for the user; empty on success.
    QString error;
};

// Writes `jpeg` into `folder` (made when missing) under `fileName`; a file
// of that name is never replaced: " (2)", " (3)" ... go before the
// extension. The bytes are written under a hidden temporary name that is
// renamed once complete. Blocks for as long as the file system does.
SnapshotResult writeSnapshot(const QString& folder, const QString& fileName, const QByteArray& jpeg);

// Runs `encode` (the picture as JPEG bytes; empty when it makes none) and
// writeSnapshot on a worker of `background`, then `done` on the main thread
// while `alive` still exists.
void saveSnapshot(BackgroundWork& background, std::weak_ptr<void> alive, std::function<QByteArray()> encode,
                  QString folder, QString fileName, std::function<void(const SnapshotResult&)> done);

}  // namespace Viewer
