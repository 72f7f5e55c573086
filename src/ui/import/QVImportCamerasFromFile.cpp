#include "ui/import/QVImportCamerasFromFile.h"

#include <stop_token>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

#include "QVLib/Util/Log.h"
#include "platform/core/MainThread.h"
#include "ui/import/settings/OlderViewerSettings.h"

namespace Ui::Import {

QVImportCamerasFromFile::QVImportCamerasFromFile(const QVLib::DriverRegistry& drivers,
                                                 std::shared_ptr<Viewer::BackgroundWork> background,
                                                 QWidget* parent)
    : QWidget(parent),
      drivers_(drivers),
      background_(background ? std::move(background) : std::make_shared<Viewer::BackgroundWork>()),
      cameras_(QVLib::Container::create()),
      statusLabel_(new QLabel),
      self_(std::make_shared<QVImportCamerasFromFile*>(this)) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    auto* hint =
        new QLabel(tr("Drop the preferences file of Trevalo 2 here.\n"
                      "Its folder is on the clipboard."));
    hint->setAlignment(Qt::AlignCenter);
    hint->setFrameShape(QFrame::StyledPanel);
    hint->setMinimumHeight(160);
    layout->addWidget(hint, 1);
    layout->addWidget(statusLabel_);
}

QVImportCamerasFromFile::~QVImportCamerasFromFile() = default;

void QVImportCamerasFromFile::setup() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(kPreferencesFolder);
    }
    setStatus(QString());
}

void QVImportCamerasFromFile::setStatus(const QString& status) {
    status_ = status;
    statusLabel_->setText(status);
}

void QVImportCamerasFromFile::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QVImportCamerasFromFile::dropEvent(QDropEvent* event) {
    cameras_ = QVLib::Container::create();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) readFile(urls.first().toLocalFile());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QVImportCamerasFromFile::readFile(const QString& path) {
    cameras_ = QVLib::Container::create();
    setStatus(tr("Reading %1 ...").arg(path));
    std::weak_ptr<QVImportCamerasFromFile*> page = self_;
    auto work = [page, path](std::stop_token) {
        OlderSettingsRead read;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            read.error = file.errorString().toStdString();
        } else if (file.size() > static_cast<qint64>(OlderViewerSettings::kMaxFileBytes)) {
            read.error = "the file is too large for a preferences file";
        } else {
            const QByteArray bytes = file.read(static_cast<qint64>(OlderViewerSettings::kMaxFileBytes) + 1);
            read = OlderViewerSettings::readPreferences(
                {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())});
        }
        Platform::postGuarded(page, [read, path](QVImportCamerasFromFile* p) {
            if (read.outcome != OlderSettingsRead::Outcome::kRead) {
                QVLib::logError(__FILE__, __LINE__, "import from file: " + path.toStdString(), read.error);
                QString status = tr("Wrong file is dropped");
                if (read.outcome == OlderSettingsRead::Outcome::kDamaged)
                    status += " (" + QString::fromStdString(read.error) + ")";
                p->setStatus(status);
            } else {
                QVLib::AutoContainer cameras = QVLib::Container::create();
                for (const SavedClient& client : read.clients)
                    OlderViewerSettings::importCamera(client, p->drivers_, *cameras);
                p->cameras_ = cameras;
                p->setStatus(
                    tr("%1 cameras are found. Click Next to continue").arg(cameras->getChildCount()));
            }
            emit p->fileRead();
        });
    };
    // Reading changes nothing: quitting need not wait for it.
    if (!background_->start("Reading " + path.toStdString(), Viewer::BackgroundWork::AtQuit::kLeave,
                            "qv-import-read", std::move(work))) {
        setStatus(tr("Wrong file is dropped") + " (" + tr("no worker thread to read it") + ")");
        emit fileRead();
    }
}

}  // namespace Ui::Import
