#include "platform/widgets/Desktop.h"

#include <QFileInfo>
#include <QUrl>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/Launcher.h"

namespace Platform {

bool openWithDefaultApplication(const QString& path) {
    // Only an existing local path: a text that is no path never reaches the
    // desktop as a URL of another scheme.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        QVLib::logError(QVLib::LogTag::Platform, __FILE__, __LINE__, "cannot open a missing file",
                        path.toStdString());
        return false;
    }
    if (!Platform::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        QVLib::logError(QVLib::LogTag::Platform, __FILE__, __LINE__, "the desktop could not open the file",
                        path.toStdString());
        return false;
    }
    return true;
}

}  // namespace Platform
