// The document window as the viewer manager's subscriber and the logger's
// delegate, which passes their calls on to its controllers, and the two
// operations that store a tile's picture or movie as an entry under its
// camera.
#include <QDateTime>
#include <QFileInfo>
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
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "devices/PseudoDrivers.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/Sheets.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/manager/QVManager.h"
#include "viewer/session/ClipWriting.h"
#include "viewer/support/ContainerDict.h"

namespace Ui {

namespace {

using QVLib::Container;
using QVLib::ParamName;
using QVLib::VideoSample;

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

}  // namespace

// Passes the manager's and the logger's calls on to the document's
// controllers while it exists; both hold it only through this link.
class MyDocument::ManagerLink final : public Viewer::QVManagerCallback, public Viewer::LoggerDelegate {
  public:
    explicit ManagerLink(MyDocument* document) : document_(document) {}
    void detach() { document_.clear(); }

    void cameraTouched(Viewer::QVManager&, Container* camera) override {
        if (document_) document_->devices().cameraTouched(camera);
    }
    void loadedThumbForCam(Viewer::QVManager&, Viewer::QVIClient&, Container*) override {
        if (document_) document_->devices().loadedThumbForCam();
    }
    void downloadedPtzPresets(Viewer::QVManager&, Viewer::QVIClient&, Container*) override {}
    void imageControlTouched(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile, int) override {
        if (document_) document_->devices().imageControlTouched(tile);
    }
    void imageControlOnDroppedCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                                     Container*) override {
        if (document_) document_->devices().imageControlTouched(tile);
    }
    void imageControlEditCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl*) override {}
    void clientUpdated(Viewer::QVManager&, Viewer::QVIClient& client) override {
        if (!document_) return;
        document_->devices().clientUpdated(client);
        document_->menus().buildMapsMenu();
        document_->tabs().updateCameraHint();
    }
    void clientFailed(Viewer::QVManager&, Viewer::QVIClient& client, const QString& errorMessage) override {
        if (document_) document_->devices().clientFailed(client, errorMessage);
    }
    void clientOnlineStateChanged(Viewer::QVManager&, Viewer::QVIClient& client) override {
        if (document_) document_->devices().clientOnlineStateChanged(client);
    }
    void loadedStorageInfo(Viewer::QVManager&, Viewer::QVIClient&, Container* info) override {
        if (document_) document_->devices().loadedStorageInfo(info);
    }
    void imageControlSaveImage(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                               VideoSample* sample) override {
        if (document_ && tile) document_->saveImage(sample, tile->camera());
    }
    void imageControlSavedImage(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile, VideoSample* sample,
                                const std::string& savedPath) override {
        if (document_ && tile) document_->saveImage(sample, tile->camera(), savedPath);
    }
    void imageControlSaveMovie(Viewer::QVManager&, Viewer::QVIImageStreamControl* tile,
                               const Viewer::SavedClip& clip) override {
        // A clip belongs to the camera it was recorded from, which the tile
        // may have left by the time the clip is written.
        if (document_ && tile) document_->saveMovie(clip, clip.camera ? clip.camera.get() : tile->camera());
    }
    void imageControlReachedEOSWithError(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(Viewer::QVManager&, Viewer::QVIImageStreamControl*, double, double,
                             double) override {}

    bool loggerAlert(Container* container, const QString& title, const QString& message,
                     const QString& /*comment*/, const QString& /*url*/) override {
        return document_ && document_->playback().loggerAlert(container, title, message);
    }

  private:
    QPointer<MyDocument> document_;
};

void MyDocument::subscribeToManager() {
    managerLink_ = std::make_shared<ManagerLink>(this);
    if (parts_.manager) parts_.manager->subscribe(managerLink_);
    if (parts_.log) parts_.log->setDelegate(managerLink_);
}

void MyDocument::unsubscribeFromManager() {
    if (!managerLink_) return;
    managerLink_->detach();
    if (parts_.manager) parts_.manager->unsubscribe(managerLink_.get());
    if (parts_.log) parts_.log->setDelegate(nullptr);
    managerLink_.reset();
}

double MyDocument::nowReferenceSeconds() const {
    // A window made with no clock (a test's that saves nothing) dates nothing.
    return parts_.clock ? parts_.clock->now().getCFAbsoluteTime() : 0;
}

// --- Saved pictures and movies ---

void MyDocument::saveImage(VideoSample* sample, Container* camera, const std::string& savedPath) {
    if (!sample || !camera) return;
    const QVLib::AutoVideoSample jpeg = jpegOf(sample);
    if (!jpeg) {
        QVLib::logError(QVLib::LogTag::Document, __FILE__, __LINE__, "the picture makes no JPEG; not saved",
                        sample->getType());
        return;
    }
    Container* entry = QVLib::addSnapshotContainer(camera);
    if (!entry) return;
    if (!savedPath.empty()) {
        // The tile wrote the picture under its own name: that file is the
        // snapshot, not a second copy.
        entry->setParam(ParamName::SavedImagePath, savedPath);
    } else {
        entry->setSample(jpeg);
        Viewer::QVContainerDict::saveCameraImage(entry, parts_.picturesPath);
        entry->setSample(QVLib::AutoVideoSample());
    }
    const double time = sample->getTime() > 0 ? sample->getTime() : nowReferenceSeconds();
    entry->setParam(ParamName::Name, entryName(time).toStdString());

    setManagerToDeviceControl();
    if (deviceControl()) deviceControl()->showItem(entry);
    // The entry's own path only: a camera's saved picture above it is not
    // this snapshot.
    if (entry->hasParam(ParamName::SavedImagePath, false))
        openPath(QString::fromStdString(entry->getParam(ParamName::SavedImagePath, false)));
}

void MyDocument::saveMovie(const Viewer::SavedClip& clip, Container* camera) {
    if (clip.path.empty() || clip.numSamples == 0) {
        QMessageBox* box = Platform::showAlert(this, "Export Failed", "Video is not found", {"Close"}, {});
        box->setIcon(QMessageBox::Information);
        return;
    }
    if (!camera) return;
    // The tile's session wrote the movie on a worker; only the entry is made here.
    const double start = clip.info.firstSampleTime;
    Container* entry = QVLib::addMovieContainer(camera);
    if (!entry) return;
    entry->setParam(ParamName::Name, entryName(start > 0 ? start : nowReferenceSeconds()).toStdString());
    const QString path = QString::fromStdString(clip.path);
    entry->setParam(ParamName::SavedMoviePath, clip.path);
    entry->setParamInt(ParamName::PreviewFileOffset, clip.info.dataOffset);
    entry->setParamInt(ParamName::PreviewFileLen, clip.info.firstSampleSize);
    entry->setParamInt(ParamName::MovieFileSize, static_cast<int>(clip.info.fileSize));
    entry->setParamDouble(ParamName::StartTime, clip.info.firstSampleTime);
    entry->setParamDouble(ParamName::EndTime, clip.info.lastSampleTime);

    setManagerToDeviceControl();
    if (deviceControl()) deviceControl()->showItem(entry);
    const QString folder = parts_.moviesPath.isEmpty() ? QFileInfo(path).absolutePath() : parts_.moviesPath;
    QMessageBox* box =
        Platform::showAlert(this, "Export Completed", QString("The file is saved as %1.").arg(path),
                            {"Play File", "Show File Location", "Close"}, [this, path, folder](int chosen) {
                                if (chosen == 0) openPath(path);
                                if (chosen == 1) openPath(folder);
                            });
    box->setIcon(QMessageBox::Information);
}

}  // namespace Ui
