#include "ui/document/DocumentSavedItemsController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimeZone>

#include <filesystem>
#include <system_error>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"
#include "devices/PseudoDrivers.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/Sheets.h"
#include "ui/document/DocumentHost.h"
#include "ui/document/DocumentParts.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;

namespace {

// Whether the path names something inside one of the folders (compared
// after resolving links, so no path walks out of them).
bool isInsideFolders(const std::string& path, const QStringList& folders) {
    const QString file = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    if (file.isEmpty()) return false;
    for (const QString& folder : folders) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        if (!root.isEmpty() && file.startsWith(QDir(root).absolutePath() + '/')) return true;
    }
    return false;
}

}  // namespace

DocumentSavedItemsController::DocumentSavedItemsController(DocumentHost& host, const DocumentParts& parts)
    : host_(host),
      folders_(parts.savedFileFolders),
      picturesPath_(parts.picturesPath),
      openPath_(parts.openPath) {}

QStringList DocumentSavedItemsController::savedFileFolders() const {
    QStringList folders = folders_;
    if (folders.isEmpty()) folders << picturesPath_;
    return folders;
}

void DocumentSavedItemsController::openPath(const QString& path) const {
    if (openPath_)
        openPath_(path);
    else
        Platform::openWithDefaultApplication(path);
}

bool DocumentSavedItemsController::openSavedItem(Container* container) {
    const QVLib::IHttpApi* api = container->getApi();
    ParamName pathId = ParamName::Id;
    if (api == QVLib::SnapshotApi::getInstance()) pathId = ParamName::SavedImagePath;
    if (api == QVLib::MovieApi::getInstance()) pathId = ParamName::SavedMoviePath;
    if (pathId == ParamName::Id) return false;
    const std::string path = container->getParam(pathId, true);
    if (path.empty()) return true;
    // The path comes from the settings file or from a recorder: only a
    // file inside the viewer's own folders is handed to the desktop.
    if (!isInsideFolders(path, savedFileFolders())) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__,
                        "did not open a file outside the viewer's folders", path);
        QMessageBox* box =
            Platform::showAlert(host_.hostWidget(), "The file cannot be opened",
                                QString("\"%1\" is not in the viewer's folders, or no longer exists.")
                                    .arg(QString::fromStdString(path)),
                                {"Close"}, {});
        box->setTextFormat(Qt::PlainText);
        return true;
    }
    openPath(QString::fromStdString(path));
    return true;
}

void DocumentSavedItemsController::removeSavedFiles(Container* container) const {
    const QStringList folders = savedFileFolders();
    for (const ParamName pathId : {ParamName::SavedImagePath, ParamName::SavedMoviePath}) {
        while (Container* saved = container->findWithParam(pathId)) {
            const std::string path = saved->getParam(pathId, false);
            if (isInsideFolders(path, folders))
                removeFile(path);
            else if (!path.empty())
                QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__,
                                "kept a file outside the viewer's folders", path);
            saved->removeParam(pathId);
            if (saved != container)
                if (Container* parent = saved->getParent()) parent->removeChild(saved);
        }
    }
}

void DocumentSavedItemsController::removeFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
    std::filesystem::remove(path, error);
}

QString DocumentSavedItemsController::entryName(double referenceSeconds) {
    const auto msecs = static_cast<qint64>((referenceSeconds + Bridge::kReferenceEpochUnixSeconds) * 1000.0);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::systemTimeZone());
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + " " +
           locale.toString(local.time(), QLocale::LongFormat);
}

}  // namespace Ui
