// The document window as the viewer manager's subscriber, the display's grid
// delegate and the logger's delegate, and the two operations that store a
// tile's picture or movie as an entry under its camera.
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QTimeZone>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "devices/PseudoDrivers.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "media/Export/QVQTFileWriter.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/Sheets.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"
#include "viewer/support/ContainerDict.h"

namespace Ui {

namespace {

using QVLib::Container;
using QVLib::ParamName;
using QVLib::VideoSample;

// The event type of an alert in the events sidebar.
constexpr int kAlertEventType = 105;
// The online state a recorder client reports while its recorder refuses the
// credentials (HTTP 401).
constexpr int kUnauthorizedState = 401;
constexpr const char* kLocalMark = "local";

Ui::QVImageStreamControl* tileControl(const Viewer::TilePtr& tile) {
    return dynamic_cast<Ui::QVImageStreamControl*>(tile.get());
}

// The sample as a JPEG sample, or none when it makes no picture.
QVLib::AutoVideoSample jpegOf(VideoSample* sample) {
    if (sample->getType() == VideoSample::kJpeg) return QVLib::AutoVideoSample(sample);
    if (sample->getType() != VideoSample::kH264) {
        // Raw pixels encode directly; other kinds give no sample and take
        // the picture path.
        if (const auto encoder = QVLib::Codecs::Video::VideoCodecFactory::createJpegEncoder(0)) {
            QVLib::AutoVideoSample encoded;
            if (encoder->encode(sample, &encoded, MyDocument::kEncoderJpegQuality) == 0 && encoded &&
                encoded.get() != sample)
                return encoded;
        }
    }
    // The picture path: PNG decoded, raw pixels wrapped; H.264 and the other
    // kinds give no picture.
    const QImage picture = Bridge::imageFromSample(sample);
    if (picture.isNull()) return {};
    QVLib::AutoVideoSample jpeg;
    if (Bridge::createJpegSample(picture, &jpeg, MyDocument::kPictureJpegQuality) != 0) return {};
    return jpeg;
}

std::shared_ptr<Viewer::QVIClient> heldClient(const Viewer::QVManager& manager,
                                              const Viewer::QVIClient& client) {
    for (const auto& held : manager.clients())
        if (held.get() == &client) return held;
    return nullptr;
}

}  // namespace

// Passes the manager's and the logger's calls on to the document while it
// exists; both hold it only through this link.
class MyDocument::ManagerLink final : public Viewer::QVManagerCallback, public Viewer::LoggerDelegate {
  public:
    explicit ManagerLink(MyDocument* document) : document_(document) {}
    void detach() { document_.clear(); }

    void cameraTouched(Viewer::QVManager&, Container* camera) override {
        if (document_) document_->cameraTouched(camera);
    }
    void loadedThumbForCam(Viewer::QVManager&, Viewer::QVIClient&, Container*) override {
        if (document_) document_->loadedThumbForCam();
    }
    void downloadedPtzPresets(Viewer::QVManager&, Viewer::QVIClient&, Container*) override {}
    void imageControlTouched(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile, int) override {
        if (document_) document_->imageControlTouched(tile);
    }
    void imageControlOnDroppedCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                                     Container*) override {
        if (document_) document_->imageControlTouched(tile);
    }
    void imageControlEditCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl*) override {}
    void clientUpdated(Viewer::QVManager&, Viewer::QVIClient& client) override {
        if (document_) document_->clientUpdated(client);
    }
    void clientFailed(Viewer::QVManager&, Viewer::QVIClient& client, const QString& errorMessage) override {
        if (document_) document_->clientFailed(client, errorMessage);
    }
    void clientOnlineStateChanged(Viewer::QVManager&, Viewer::QVIClient& client) override {
        if (document_) document_->clientOnlineStateChanged(client);
    }
    void loadedStorageInfo(Viewer::QVManager&, Viewer::QVIClient&, Container* info) override {
        if (document_) document_->loadedStorageInfo(info);
    }
    void imageControlSaveImage(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                               VideoSample* sample) override {
        if (document_ && tile) document_->saveImage(sample, tile->camera());
    }
    void imageControlSaveMovie(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                               const std::shared_ptr<QVLib::QVQTFileWriter>& movie) override {
        if (document_ && tile) document_->saveMovie(movie, tile->camera());
    }
    void imageControlReachedEOSWithError(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(Viewer::QVManager&, Viewer::QVIImageStreamControl*, double, double,
                             double) override {}

    bool loggerAlert(Container* container, const QString& title, const QString& message,
                     const QString& /*comment*/, const QString& /*url*/) override {
        return document_ && document_->loggerAlert(container, title, message);
    }

  private:
    QPointer<MyDocument> document_;
};

void MyDocument::subscribeToManager() {
    managerLink_ = std::make_shared<ManagerLink>(this);
    if (parts_.manager) parts_.manager->subscribe(managerLink_);
    Viewer::Logger::setDelegate(managerLink_);
}

void MyDocument::unsubscribeFromManager() {
    if (!managerLink_) return;
    managerLink_->detach();
    if (parts_.manager) parts_.manager->unsubscribe(managerLink_.get());
    Viewer::Logger::setDelegate(nullptr);
    managerLink_.reset();
}

double MyDocument::nowReferenceSeconds() const {
    const QVLib::IClock& clock = parts_.clock ? *parts_.clock : *QVLib::defaultClock();
    return clock.now().getCFAbsoluteTime();
}

void MyDocument::openPath(const QString& path) {
    if (parts_.openPath)
        parts_.openPath(path);
    else
        Platform::openWithDefaultApplication(path);
}

QString MyDocument::entryName(double referenceSeconds) {
    const auto msecs = static_cast<qint64>((referenceSeconds + Bridge::kReferenceEpochUnixSeconds) * 1000.0);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::systemTimeZone());
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + " " +
           locale.toString(local.time(), QLocale::LongFormat);
}

// --- Grid delegate ---

bool MyDocument::isLandscape() {
    return false;
}

void MyDocument::appendImageControl(const Viewer::TilePtr& tile) {
    Ui::QVImageStreamControl* control = tileControl(tile);
    if (!control || !control->view()) return;
    // Moving a view to another parent hides it; the display shows the tiles
    // it lays out.
    if (control->view()->parentWidget() == gridView_) return;
    const bool hidden = control->view()->isHidden();
    control->view()->setParent(gridView_);
    control->view()->setHidden(hidden);
}

Viewer::GridRect MyDocument::clientArea() {
    if (!gridView_) return {};
    return {0, 0, static_cast<double>(gridView_->width()), static_cast<double>(gridView_->height())};
}

// --- Manager callbacks ---

void MyDocument::clientUpdated(Viewer::QVIClient& client) {
    // The settings display view, which keeps the tree as it is while it
    // shows, and the maps menu come with the document's later windows.
    setManagerToDeviceControl();

    QVAddServerSheetController* sheet = addServerSheetController();
    if (sheet && sheet->client() == &client) {
        // The server just added through the sheet has reported.
        closeAddServerSheet();
        Container* container = client.container();
        if (deviceControl() && container) deviceControl()->showItem(container);
        const QVLib::IHttpApi* api = container ? container->getApi() : nullptr;
        if (api && api->getKind() == QVLib::RecorderKind) later("The recorder settings");
        return;
    }
    if (!parts_.manager || !display_) return;
    const std::vector<Viewer::TilePtr> tiles = display_->imageControls();
    for (const Viewer::TilePtr& tile : tiles) {
        Ui::QVImageStreamControl* control = tileControl(tile);
        if (!control || !control->camera() || !control->isRunning()) continue;
        if (parts_.manager->getClientForCamera(control->camera()).get() != &client) continue;
        control->stop();
        control->start();
    }
}

void MyDocument::clientFailed(Viewer::QVIClient& client, const QString& errorMessage) {
    Container* container = client.container();
    const QString name = container ? QString::fromStdString(container->getParam(ParamName::Name, false)) : "";
    const QString title = QString("Cannot connect to \"%1\". Make sure the configuration is correct.\n%2")
                              .arg(name, errorMessage);
    Viewer::Logger::alertError(__FILE__, __LINE__, container, title,
                               "Make sure the configuration is correct and try again.", "", "");

    QVAddServerSheetController* sheet = addServerSheetController();
    if (sheet && sheet->client() == &client) {
        // The sheet stays open for another try.
        sheet->reset();
        sheet->setError(title.toStdString());
        if (parts_.manager)
            if (const auto held = heldClient(*parts_.manager, client)) parts_.manager->removeClient(held);
        sheet->setClient(nullptr);
    }
}

void MyDocument::clientOnlineStateChanged(Viewer::QVIClient& client) {
    Container* container = client.container();
    if (!container) return;
    if (container->getParamInt(Viewer::QVMHClient::kOnlineState, true) == kUnauthorizedState &&
        container->getParam(ParamName::L, true) == kLocalMark) {
        // The embedded recorder refused the access token: connect with a new one.
        if (parts_.connectToLocalNvr) parts_.connectToLocalNvr();
    }
    if (deviceControl()) deviceControl()->updateContainer(container);
}

void MyDocument::imageControlTouched(Viewer::QVIImageStreamControl* tile) {
    isChangingSelection_ = true;
    for (const Viewer::TilePtr& shown : display_->imageControls())
        if (Ui::QVImageStreamControl* control = tileControl(shown))
            control->setIsSelected(shown.get() == tile);
    // The tree's selection callback sees isChangingSelection and leaves the
    // tiles as they are.
    if (deviceControl() && tile) deviceControl()->selectContainer(tile->camera());
    isChangingSelection_ = false;
}

void MyDocument::cameraTouched(Container* camera) {
    // The same as viewing it from the cameras sidebar.
    deviceControlViewContainer(nullptr, camera);
}

void MyDocument::loadedThumbForCam() {
    setManagerToDeviceControl();
}

void MyDocument::loadedStorageInfo(Container* info) {
    if (deviceControl()) deviceControl()->updateContainer(info);
}

// --- Logger alerts ---

bool MyDocument::loggerAlert(Container* container, const QString& title, const QString& message) {
    if (!isEventsSidebarShown()) showEventsSidebar();
    const int deviceId = container ? container->getParamInt(ParamName::Id, true) : 0;
    auto record =
        std::make_shared<Bridge::QVEventRecord>(kAlertEventType, deviceId, nowReferenceSeconds(), 0);
    record->setDeviceUUID(container ? QString::fromStdString(container->getParam(ParamName::UUID, true))
                                    : QString());
    record->setCustomTitle(title);
    record->setComment(message);
    if (parts_.manager) {
        const auto client = container
                                ? parts_.manager->getClientForCamera(static_cast<const Container*>(container))
                                : nullptr;
        parts_.manager->onEventRec(record, client.get());
    }
    return true;
}

// --- Saved pictures and movies ---

void MyDocument::saveImage(VideoSample* sample, Container* camera) {
    if (!sample || !camera) return;
    const QVLib::AutoVideoSample jpeg = jpegOf(sample);
    if (!jpeg) {
        QVLib::logError(__FILE__, __LINE__, "the picture makes no JPEG; not saved", sample->getType());
        return;
    }
    Container* entry = QVLib::addSnapshotContainer(camera);
    if (!entry) return;
    entry->setSample(jpeg);
    Viewer::QVContainerDict::saveCameraImage(entry, parts_.picturesPath);
    entry->setSample(QVLib::AutoVideoSample());
    const double time = sample->getTime() > 0 ? sample->getTime() : nowReferenceSeconds();
    entry->setParam(ParamName::Name, entryName(time).toStdString());

    setManagerToDeviceControl();
    if (deviceControl()) deviceControl()->showItem(entry);
    // The entry's own path only: a camera's saved picture above it is not
    // this snapshot.
    if (entry->hasParam(ParamName::SavedImagePath, false))
        openPath(QString::fromStdString(entry->getParam(ParamName::SavedImagePath, false)));
}

void MyDocument::saveMovie(const std::shared_ptr<QVLib::QVQTFileWriter>& writer, Container* camera) {
    if (!writer || writer->numSamples() == 0) {
        QMessageBox* box = Platform::showAlert(this, "Export Failed", "Video is not found", {"Close"}, {});
        box->setIcon(QMessageBox::Information);
        return;
    }
    if (!camera) return;
    if (parts_.moviesPath.isEmpty()) {
        // Without the application's folder the movie would land wherever
        // the process was started from.
        QVLib::logError(__FILE__, __LINE__, "the movie was not saved: no movies folder", "");
        return;
    }
    const double start = writer->startTimeSinceReferenceTime();
    Container* entry = QVLib::addMovieContainer(camera);
    if (!entry) return;
    entry->setParam(ParamName::Name, entryName(start > 0 ? start : nowReferenceSeconds()).toStdString());
    const QString path =
        parts_.moviesPath + QString::fromStdString(entry->getParam(ParamName::UUID, false)) + ".mov";

    QVLib::QVQTFileInfo info;
    int result = writer->getFileInfo(&info);
    if (result == 0) result = writer->writeToFile(path.toStdString());
    if (result != 0) {
        QVLib::logError(__FILE__, __LINE__, "the movie was not saved", path.toStdString());
        return;
    }
    entry->setParam(ParamName::SavedMoviePath, path.toStdString());
    entry->setParamInt(ParamName::PreviewFileOffset, info.dataOffset);
    entry->setParamInt(ParamName::PreviewFileLen, info.firstSampleSize);
    entry->setParamInt(ParamName::MovieFileSize, static_cast<int>(info.fileSize));
    entry->setParamDouble(ParamName::StartTime, info.firstSampleTime);
    entry->setParamDouble(ParamName::EndTime, info.lastSampleTime);

    setManagerToDeviceControl();
    if (deviceControl()) deviceControl()->showItem(entry);
    QMessageBox* box = Platform::showAlert(
        this, "Export Completed", QString("The file is saved as %1.").arg(path),
        {"Play File", "Show File Location", "Close"}, [this, path, folder = parts_.moviesPath](int chosen) {
            if (chosen == 0) openPath(path);
            if (chosen == 1) openPath(folder);
        });
    box->setIcon(QMessageBox::Information);
}

}  // namespace Ui
