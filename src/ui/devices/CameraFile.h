// Camera files (".cam"): one camera's settings (and, when asked, its children,
// resolutions and capabilities) as a small JSON document, written by the
// sidebar's export and read back by the add-server sheet. The layout is
// described in docs/camera-file.md.
//
// Passwords and access tokens are never written: a camera read from a file
// asks for them again.
//
// Threads: any; the functions touch only what they are given.
#pragma once

#include <QByteArray>
#include <QString>

namespace QVLib {
class Container;
}

namespace Ui::CameraFile {

// The key under which the sidebar stores a camera.
inline constexpr const char* kCameraKey = "Camera";
inline constexpr const char* kFormatName = "qv-camera";
inline constexpr int kFormatVersion = 1;
inline constexpr const char* kExtension = "cam";

// Bounds on what is read: a larger or deeper file is refused as damaged.
inline constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
inline constexpr int kMaxDepth = 16;
inline constexpr int kMaxContainers = 4096;
inline constexpr int kMaxListEntries = 4096;

// Results of reading.
inline constexpr int kRead = 0;
inline constexpr int kCannotRead = -1;
inline constexpr int kNothingUnderKey = -2;
inline constexpr int kDamaged = -3;

enum class Content { ParametersOnly, Everything };

// The file's bytes for the Container stored under `key`.
QByteArray encode(QVLib::Container* container, const QString& key, Content content);
// Fills `target` from the document stored under `key`. On any failure the
// target is left unchanged and `error` (when given) says why.
int decode(const QByteArray& bytes, const QString& key, QVLib::Container* target, QString* error = nullptr);

// Writes atomically (mode 0600); false with `error` on failure.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Reads at most kMaxFileBytes and decodes.
int readFile(const QString& path, const QString& key, QVLib::Container* target, QString* error = nullptr);

// The file name proposed for a camera: its Name (inherited) + ".cam", with
// characters that cannot be in a file name replaced.
QString proposedFileName(const QVLib::Container* camera);

}  // namespace Ui::CameraFile
