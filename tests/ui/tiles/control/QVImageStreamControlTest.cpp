#include "ui/tiles/control/QVImageStreamControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWheelEvent>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/FakeApi.h"
#include "media/Codecs/CodecTestUtil.h"
#include "media/Graphs/FakeAudioSink.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "QVLib/Util/Clock.h"
#include "bridge/streams/InputStream.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "support/Peers.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/control/QVTileParts.h"
#include "ui/tiles/control/TileFakes.h"
#include "ui/tiles/media/QVTilePlayback.h"
#include "ui/tiles/media/QVTilePtzControl.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/log/Logger.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/session/ClipWriting.h"

namespace {

using TileTesting::FakeStream;
using namespace std::chrono_literals;
using QVLib::ParamName;
using Ui::QVImageStreamControl;

constexpr ParamName kMute = static_cast<ParamName>(71);

// A recorder client: answers live video with `liveAnswer` and keeps the receivers.
class FakeRecorderClient final : public DisplayTesting::FakeClient, public TileTesting::IdleStreamingClient {
  public:
    using DisplayTesting::FakeClient::FakeClient;
    int startLiveVideo(int cameraId, const Viewer::NvrVideoDelegatePtr& receiver) override {
        liveStarts.push_back(cameraId);
        receiver_ = receiver;
        return liveAnswer;
    }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override {
        ++liveStops;
        return 0;
    }
    int startPlaybackVideo(int cameraId, const Viewer::NvrVideoDelegatePtr&, const Bridge::RecordedSpan& span,
                           double speed, std::chrono::seconds, int) override {
        playbacks.push_back({cameraId, Bridge::toReferenceSeconds(span.start),
                             std::chrono::duration<double>(span.length).count(), speed});
        return -1;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override {
        ++playbackStops;
        return 0;
    }

    // The receiver the client holds (the forwarder); none before a start.
    std::shared_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver() const { return receiver_.lock(); }

    struct Playback {
        int cameraId;
        double start, duration, speed;
        bool operator==(const Playback&) const = default;
    };
    int liveAnswer = -1;
    std::vector<int> liveStarts;
    std::vector<Playback> playbacks;
    int liveStops = 0;
    int playbackStops = 0;

  private:
    std::weak_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver_;
};

struct Owner final : Viewer::IQVImageControlCallback {
    std::vector<QVLib::Container*> firstImages;
    std::vector<std::string> dropped;
    std::vector<int> touches;
    std::vector<bool> fullScreenRequests;
    std::vector<int> eosErrors;
    int audioStarts = 0;
    bool fullScreen = false;

    void imageControlFirstImageForCamera(Viewer::QVIImageStreamControl*, QVLib::Container* camera) override {
        firstImages.push_back(camera);
    }
    void imageControlStartedAudio(Viewer::QVIImageStreamControl*) override { ++audioStarts; }
    void imageControlOnDroppedCamera(Viewer::QVIImageStreamControl*, const std::string& cam) override {
        dropped.push_back(cam);
    }
    void imageControlTouched(Viewer::QVIImageStreamControl*, int count, Viewer::GridPoint) override {
        touches.push_back(count);
    }
    bool imageControlIsFullscreen(Viewer::QVIImageStreamControl*) override { return fullScreen; }
    void imageControlMakeFullScreen(Viewer::QVIImageStreamControl*, bool on) override {
        fullScreenRequests.push_back(on);
    }
    void imageControlReachedEOSWithError(Viewer::QVIImageStreamControl*, int error) override {
        eosErrors.push_back(error);
    }

    std::vector<Viewer::SavedClip> movies;
    std::vector<QVLib::AutoVideoSample> images;
    std::vector<int> ptzStarts;
    void imageControlSaveMovie(Viewer::QVIImageStreamControl*, const Viewer::SavedClip& clip) override {
        movies.push_back(clip);
    }
    void imageControlSaveImage(Viewer::QVIImageStreamControl*, QVLib::VideoSample* sample) override {
        images.emplace_back(sample);
    }
    // The file each picture was written to, as the tile hands it over.
    std::vector<std::string> imagePaths;
    void imageControlSavedImage(Viewer::QVIImageStreamControl* tile, QVLib::VideoSample* sample,
                                const std::string& savedPath) override {
        imagePaths.push_back(savedPath);
        imageControlSaveImage(tile, sample);
    }
    void imageControlStartPTZ(Viewer::QVIImageStreamControl*, int code, QVLib::Container*) override {
        ptzStarts.push_back(code);
    }
    // Each stop as (camera, flags); each preset choice as (preset, camera).
    std::vector<std::pair<QVLib::Container*, int>> ptzStops;
    std::vector<std::pair<QVLib::Container*, QVLib::Container*>> presetsChosen;
    void imageControlStopPTZ(Viewer::QVIImageStreamControl*, QVLib::Container* camera, int flags) override {
        ptzStops.emplace_back(camera, flags);
    }
    void imageControlSelectPtzPreset(Viewer::QVIImageStreamControl*, QVLib::Container* preset,
                                     QVLib::Container* camera) override {
        presetsChosen.emplace_back(preset, camera);
    }
};

// The updates a tile sends to its recorder.
struct SentUpdate {
    const QVLib::Container* stream;
    std::string body;
};

struct PtzParts final : Ui::QVTilePtzParts {
    int ptzLeaves = 0;
    int zoomStops = 0;
    void removeInPtzState(QVImageStreamControl&) override { ++ptzLeaves; }
    void stopDZIO(QVImageStreamControl&) override { ++zoomStops; }
};

struct MediaParts final : Ui::QVTileMediaParts {
    int audioStarts = 0;
    int audioUpdates = 0;
    int played = 0;
    bool graph = false;
    void startAudio(QVImageStreamControl&) override { ++audioStarts; }
    void stopAudio(QVImageStreamControl&) override { graph = false; }
    void sendAudioUpdateRequest(QVImageStreamControl&) override { ++audioUpdates; }
    bool hasAudioGraph(QVImageStreamControl&) override { return graph; }
    bool createAudioGraph(QVImageStreamControl&) override { return graph = true; }
    void playAudio(QVImageStreamControl&, QVLib::VideoSample*) override { ++played; }
};

QVLib::AutoVideoSample jpegPicture(double time, QColor color = Qt::green) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QVLib::AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    sample->setTime(time);
    return sample;
}

class TileControlTest : public ::testing::Test {
  protected:
    TileControlTest()
        : clock_(std::make_shared<QVLib::ManualClock>(
              QVLib::Time(QVLib::Time::kOffset2001 + 1000 * QVLib::Time::kTicksPerSecond))),
          timers_(std::make_shared<Platform::ManualTimerService>(clock_)),
          context_(clock_),
          api_(1, "FakeCam") {
        camera_ = QVLib::Container::create();
        camera_->setParam(ParamName::Name, "Front door");
        camera_->setParamInt(ParamName::Id, 7);
        camera_->setApi(&api_);
        Ui::TileServices services;
        services.timers = timers_;
        services.clock = clock_;
        services.openStream = [this](const QVLib::AutoContainer& stream) -> Ui::InputStreamPtr {
            opened_.push_back(stream);
            streams_.push_back(std::make_shared<FakeStream>());
            return streams_.back();
        };
        services.sendLiveStreamUpdate = [this](const std::shared_ptr<Viewer::QVIClient>&,
                                               const QVLib::Container* stream, const std::string& body) {
            updates_.push_back({stream, body});
        };
        services.openTimePicker = [this](QWidget* window, std::function<void(double, int)> done) {
            pickerWindows_.push_back(window);
            pickerDone_ = std::move(done);
        };
        // Asked on a worker thread, after the press that reads it.
        services.session.clips.freeSpace = [this](const std::string&) { return freeBytes_; };
        services.session.clips.moviesFolder = movies_.path().toStdString();
        services.session.audioSinks =
            [this](const QVLib::Codecs::Audio::PcmFormat& format,
                   QVLib::IAudioSink::BufferDone done) -> std::unique_ptr<QVLib::IAudioSink> {
            ++audioOutputsMade_;
            if (!haveAudioDevice_) return nullptr;
            return QVTest::fakeSinks(audioOut_)(format, std::move(done));
        };
        grid_.resize(640, 480);
        tile_ = std::make_unique<QVImageStreamControl>(&owner_, context_, services, &grid_);
        tile_->view()->resize(320, 240);
    }

    void advance(std::chrono::milliseconds span) { timers_->advance(span); }
    FakeStream& stream() { return *streams_.back(); }
    // Binds the camera to a direct client and runs the delayed start.
    void bindAndStart() {
        tile_->setClient(client_, camera_.get());
        tile_->start();
        advance(QVImageStreamControl::kStartDelay);
        ASSERT_EQ(streams_.size(), 1u);
    }

    std::shared_ptr<QVLib::ManualClock> clock_;
    std::shared_ptr<Platform::ManualTimerService> timers_;
    Viewer::ViewerContext context_;
    QVLib::Testing::FakeApi api_;
    QVLib::AutoContainer camera_;
    // The clients' Containers hang under this root.
    QVLib::AutoContainer root_ = QVLib::Container::create();
    std::shared_ptr<DisplayTesting::FakeClient> client_ =
        std::make_shared<DisplayTesting::FakeClient>(root_.get());
    Owner owner_;
    // The grid the tile's view stands in (gone after the tile).
    QWidget grid_;
    std::vector<QVLib::AutoContainer> opened_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
    std::vector<SentUpdate> updates_;
    // The windows the time picker opened over, and what its Play button calls.
    std::vector<QWidget*> pickerWindows_;
    std::function<void(double, int)> pickerDone_;
    std::optional<uint64_t> freeBytes_ = 20ULL << 30;
    QTemporaryDir movies_;
    // The sound output the tile's audio graphs play through.
    std::shared_ptr<QVTest::FakeAudioOutput> audioOut_ = std::make_shared<QVTest::FakeAudioOutput>();
    int audioOutputsMade_ = 0;
    bool haveAudioDevice_ = true;
    std::unique_ptr<QVImageStreamControl> tile_;
};

TEST_F(TileControlTest, StartsCollapseIntoOneDelayedStartAfterTheLast) {
    tile_->setClient(client_, camera_.get());
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kStopped);
    tile_->start();
    advance(100ms);
    tile_->start();
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kRunning);
    advance(399ms);
    EXPECT_TRUE(streams_.empty()) << "0.4 s after the second start, not the first";
    advance(1ms);
    ASSERT_EQ(streams_.size(), 1u);
    EXPECT_EQ(stream().starts, 1);
    EXPECT_TRUE(tile_->isLive());
    EXPECT_TRUE(tile_->view()->isLive());

    // A direct stream that runs is left alone by start.
    tile_->start();
    advance(1s);
    EXPECT_EQ(streams_.size(), 1u);

    // stop cancels a pending start.
    tile_->stop();
    EXPECT_EQ(stream().stops, 1);
    tile_->start();
    advance(100ms);
    tile_->stop();
    advance(1s);
    EXPECT_EQ(streams_.size(), 1u);
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kStopped);
}

TEST_F(TileControlTest, TheDirectStreamReadsTheTilesOwnStreamContainerAtTheShownSize) {
    bindAndStart();
    QVLib::Container* streamContainer = opened_.back().get();
    EXPECT_EQ(streamContainer, tile_->cameraId());
    EXPECT_EQ(streamContainer->getParent(), camera_.get());
    EXPECT_EQ(camera_->getChildCount(), 0) << "the stream Container is not the camera's child";
    // The picture is 4:3 in a 320 x 240 view, whole.
    EXPECT_EQ(camera_->getParamInt(ParamName::Width, false), 320);
    EXPECT_EQ(camera_->getParamInt(ParamName::Height, false), 240);
}

TEST_F(TileControlTest, ARecorderStreamRunsThroughTheForwarderAndRestartsOnStart) {
    auto recorder = std::make_shared<FakeRecorderClient>(root_.get());
    recorder->liveAnswer = 0;
    tile_->setClient(recorder, camera_.get());
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(recorder->liveStarts, std::vector<int>{7});
    EXPECT_TRUE(streams_.empty());
    ASSERT_NE(tile_->nvrDelegate(), nullptr);

    // Samples reach the tile through the forwarder the client holds.
    const auto sample = jpegPicture(5);
    recorder->receiver()->nvrSample(sample.get());
    EXPECT_EQ(tile_->currentSample().get(), sample.get());
    EXPECT_EQ(tile_->view()->sample().get(), sample.get());
    EXPECT_FALSE(tile_->isOfflineShown()) << "recorder streams run no offline check";
    advance(10s);
    EXPECT_FALSE(tile_->isOfflineShown());

    // start with a recorder stream restarts it.
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(recorder->liveStops, 1);
    EXPECT_EQ(recorder->liveStarts.size(), 2u);

    // The end of a recorder stream is reported, and only that.
    recorder->receiver()->nvrReachedEOSWithError(-1);
    EXPECT_EQ(owner_.eosErrors, std::vector<int>{-1});
}

TEST_F(TileControlTest, ARecorderThatRefusesLiveVideoLeadsToTheDirectStream) {
    auto recorder = std::make_shared<FakeRecorderClient>(root_.get());
    recorder->liveAnswer = 1;
    tile_->setClient(recorder, camera_.get());
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(recorder->liveStarts.size(), 1u);
    EXPECT_EQ(tile_->nvrDelegate(), nullptr);
    EXPECT_EQ(recorder->receiver(), nullptr) << "the refused forwarder is released";
    ASSERT_EQ(streams_.size(), 1u);
    EXPECT_EQ(opened_.back().get(), tile_->cameraId());
}

TEST_F(TileControlTest, TheForwarderNeverKeepsTheTileAlive) {
    auto recorder = std::make_shared<FakeRecorderClient>(root_.get());
    recorder->liveAnswer = 0;
    tile_->setClient(recorder, camera_.get());
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    const std::shared_ptr<Ui::QVDONvrLiveVideoDelegateImpl> forwarder = tile_->nvrDelegate();
    ASSERT_NE(forwarder, nullptr);
    tile_.reset();
    EXPECT_EQ(forwarder->owner(), nullptr);
    const auto sample = jpegPicture(1);
    forwarder->nvrSample(sample.get());  // goes nowhere
    forwarder->nvrReachedEOSWithError(0);
    EXPECT_TRUE(owner_.eosErrors.empty());
}

TEST_F(TileControlTest, BindingMutesANewCameraAndGivesEachBindingItsOwnStreamId) {
    tile_->setClient(client_, camera_.get());
    EXPECT_EQ(camera_->getParamInt(kMute, false), 1);
    QVLib::Container* first = tile_->cameraId();
    ASSERT_NE(first, nullptr);
    const std::string id = first->getParam(ParamName::Id, false);
    EXPECT_EQ(id.size(), 10u);
    EXPECT_EQ(id.find_first_not_of(QVImageStreamControl::kStreamIdAlphabet), std::string::npos);
    EXPECT_EQ(first->getParam(ParamName::Name, true), "Front door");
    EXPECT_EQ(first->getParamCount(), 1) << "only its own Id";
    EXPECT_EQ(tile_->view()->cameraName(), "Front door");
    EXPECT_EQ(tile_->view()->serializedCam(),
              QString::fromStdString(camera_->getParam(ParamName::CurrentUUID, true)));
    EXPECT_FALSE(tile_->view()->isEmpty());

    // The same camera again only replaces the client.
    auto other = std::make_shared<DisplayTesting::FakeClient>(root_.get());
    tile_->setClient(other, camera_.get());
    EXPECT_EQ(tile_->client(), other);
    EXPECT_EQ(tile_->cameraId(), first);

    // A camera whose mute flag is set keeps it; a new binding gets a new Id.
    QVLib::AutoContainer second = QVLib::Container::create();
    second->setParamInt(kMute, 0);
    tile_->setClient(client_, second.get());
    EXPECT_EQ(second->getParamInt(kMute, false), 0);
    tile_->setClient(client_, camera_.get());
    EXPECT_NE(tile_->cameraId()->getParam(ParamName::Id, false), id);

    // A null camera binds nothing.
    tile_->setClient(client_, nullptr);
    EXPECT_EQ(tile_->camera(), camera_.get());
}

TEST_F(TileControlTest, PresetsAndPtzFollowTheCamera) {
    QVLib::Container* preset = camera_->createChild();
    preset->setParam(ParamName::Name, "Gate");
    camera_->setParamInt(ParamName::PtzCapabilities, 3);
    PtzParts ptz;
    tile_->setPtzParts(&ptz);
    tile_->setClient(client_, camera_.get());
    ASSERT_EQ(tile_->popupPresets()->count(), 2);
    EXPECT_EQ(tile_->popupPresets()->itemText(0), "Presets");
    EXPECT_EQ(tile_->popupPresets()->itemText(1), "Gate");
    EXPECT_TRUE(tile_->buttonPtz()->isEnabled());
    EXPECT_EQ(ptz.ptzLeaves, 1);
    EXPECT_EQ(ptz.zoomStops, 1);
}

TEST_F(TileControlTest, SamplesReachTheViewTheBufferAndTheOwner) {
    tile_->sampleBuffer()->setEnabled(true);
    bindAndStart();
    const auto first = jpegPicture(-1);
    stream().push(first);
    EXPECT_EQ(owner_.firstImages, std::vector<QVLib::Container*>{camera_.get()});
    EXPECT_EQ(tile_->view()->sample().get(), first.get());
    EXPECT_EQ(camera_->getSample().get(), first.get()) << "the camera's snapshot";
    EXPECT_DOUBLE_EQ(first->getTime(), 1000.4) << "an unset time is the clock's now (after the start delay)";
    EXPECT_EQ(tile_->sampleBuffer()->count(), 1u);
    EXPECT_TRUE(tile_->buttonSaveImage()->isEnabled());
    EXPECT_TRUE(tile_->buttonShowTimeline()->isEnabled());
    EXPECT_EQ(tile_->timeStampControl()->text(), "00:16:40");

    const auto second = jpegPicture(0, Qt::red);
    stream().push(second);
    EXPECT_EQ(owner_.firstImages.size(), 1u) << "only the first picture is announced";
    EXPECT_EQ(second->getTime(), 0.0);
    EXPECT_EQ(tile_->timeStampControl()->text(), "");

    // Paused: the picture stays while the current sample moves on.
    tile_->setRunningState(QVImageStreamControl::kPaused);
    EXPECT_TRUE(tile_->buttonGotoEnd()->isEnabled());
    const auto third = jpegPicture(1002, Qt::blue);
    stream().push(third);
    EXPECT_EQ(tile_->currentSample().get(), third.get());
    EXPECT_EQ(tile_->view()->sample().get(), second.get());
    tile_->onGotoEnd();
    EXPECT_FALSE(tile_->buttonGotoEnd()->isEnabled());

    // The popup menu gets the picture and the camera.
    QVLib::AutoVideoSample sample;
    QVLib::Container* camera = nullptr;
    EXPECT_TRUE(tile_->imageViewPopupGetSample(*tile_->menu(), &sample, &camera));
    EXPECT_EQ(sample.get(), third.get());
    EXPECT_EQ(camera, camera_.get());
}

// The local time of a sample time (seconds since 2001-01-01) as a saved picture's name shows it.
QString nameTime(double referenceSeconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((referenceSeconds + 978307200.0) * 1000))
        .toString("yyyy-MM-dd HH-mm-ss");
}

TEST_F(TileControlTest, SnapSavesJpegAndH264PicturesNamedByCameraAndTimeAndSaysWhere) {
    using namespace QVLib::Testing;
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(h264.size(), 3u);
    struct Case {
        const char* what;
        bool video;
    };
    for (const Case c : {Case{"a JPEG camera", false}, Case{"an H.264 camera", true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir pictures;
        context_.folders.pictures = pictures.path() + "/Export/";
        owner_.images.clear();
        bindAndStart();
        double time = 1000.0;
        if (c.video) {
            for (std::size_t i = 0; i < 3; ++i) {
                h264[i]->setTime(time);
                stream().push(h264[i]);
            }
            // The view decodes off this thread and shows on its display tick (the manual clock).
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    advance(20ms);
                    return tile_->view()->videoView() && !tile_->view()->videoView()->shownPicture().isNull();
                },
                20000));
        } else {
            stream().push(jpegPicture(time));
        }
        ASSERT_TRUE(tile_->buttonSaveImage()->isEnabled());
        const int savedBefore = tile_->ownParts()->savedPictures();
        tile_->buttonSaveImage()->click();
        tile_->buttonSaveImage()->click();
        // Written on workers; the tile says where.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return tile_->ownParts()->savedPictures() == savedBefore + 2; }, 20000));
        const QString expected = "Front door " + nameTime(time);
        const QDir folder(context_.folders.pictures);
        EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
                  (QStringList{expected + " (2).jpg", expected + ".jpg"}))
            << "a second picture of the same second does not replace the first";
        EXPECT_TRUE(tile_->isMessageShown());
        EXPECT_EQ(tile_->messageKind(), QVImageStreamControl::MessageKind::kNotice);
        const QString said = tile_->messageView()->text();
        EXPECT_TRUE(said.contains(folder.filePath(expected + " (2).jpg")) ||
                    said.contains(folder.filePath(expected + ".jpg")))
            << said.toStdString();

        // A picture that reads back, and the owner files the JPEG picture under the camera.
        QImage saved(folder.filePath(expected + ".jpg"));
        EXPECT_EQ(saved.size(), c.video ? QSize(640, 360) : QSize(64, 48));
        ASSERT_EQ(owner_.images.size(), 2u);
        EXPECT_TRUE(owner_.images[0].getIsJpeg());
        // The owner is told the files, so it files them and writes no copy.
        std::vector<std::string> paths(owner_.imagePaths.end() - 2, owner_.imagePaths.end());
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{folder.filePath(expected + " (2).jpg").toStdString(),
                                                   folder.filePath(expected + ".jpg").toStdString()}));
        tile_->clearCamera();
        streams_.clear();
    }
}

TEST_F(TileControlTest, APictureThatCannotBeSavedIsShownAsAnError) {
    QTemporaryDir dir;
    // The pictures folder would have to be made inside a plain file.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    context_.folders.pictures = dir.filePath("file/Export");
    bindAndStart();
    stream().push(jpegPicture(1000.0));
    tile_->buttonSaveImage()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->isMessageShown(); }, 20000));
    EXPECT_EQ(tile_->messageKind(), QVImageStreamControl::MessageKind::kError);
    EXPECT_TRUE(tile_->messageView()->text().startsWith("The picture could not be saved"))
        << tile_->messageView()->text().toStdString();
    EXPECT_TRUE(owner_.images.empty());
    EXPECT_EQ(tile_->ownParts()->savedPictures(), 0);
}

TEST_F(TileControlTest, OfflineLabelAfterFourToEightSilentSecondsAndGoneWithTheNextSample) {
    bindAndStart();
    EXPECT_FALSE(tile_->isOfflineShown());
    advance(1s);
    stream().push(jpegPicture(1));
    advance(3s);  // the first check after the start: a picture came
    EXPECT_FALSE(tile_->isOfflineShown());
    advance(3999ms);
    EXPECT_FALSE(tile_->isOfflineShown());
    advance(1ms);  // 8 s after the start, 7 s after the last picture
    EXPECT_TRUE(tile_->isOfflineShown());
    stream().push(jpegPicture(9));
    EXPECT_FALSE(tile_->isOfflineShown()) << "the next sample hides it at once";

    // A tile that was never given a picture shows it at the first check.
    tile_->clearCamera();
    EXPECT_FALSE(tile_->isOfflineShown());
    tile_->setClient(client_, camera_.get());
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    advance(QVImageStreamControl::kOfflineCheckPeriod);
    EXPECT_TRUE(tile_->isOfflineShown());
}

TEST_F(TileControlTest, SpinnerFiveSecondsAfterTheStartOrAnEmptySample) {
    bindAndStart();
    advance(4999ms);
    EXPECT_FALSE(tile_->isSpinnerShown());
    advance(1ms);
    EXPECT_TRUE(tile_->isSpinnerShown());
    const QRect spinner = tile_->connectingIndicator()->geometry();
    EXPECT_EQ(spinner.center().x() / 10, tile_->view()->rect().center().x() / 10) << "centred";

    stream().push(jpegPicture(1));
    EXPECT_FALSE(tile_->isSpinnerShown()) << "a picture removes it";
    stream().pushEmpty();
    advance(4999ms);
    EXPECT_FALSE(tile_->isSpinnerShown());
    stream().push(jpegPicture(2));
    stream().pushEmpty();
    advance(5s);
    EXPECT_TRUE(tile_->isSpinnerShown());
    tile_->stop();
    EXPECT_FALSE(tile_->isSpinnerShown());
}

TEST_F(TileControlTest, AudioIsDroppedWhileMutedAndStartsOnceWhenUnmuted) {
    MediaParts media;
    tile_->setMediaParts(&media);
    camera_->setParamInt(ParamName::NeedAudio, 1);
    camera_->setParamInt(ParamName::AudioCodec, 0);
    bindAndStart();
    EXPECT_EQ(media.audioStarts, 0) << "a new camera starts muted";
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    const auto audio = QVLib::VideoSample::createAudioSample(bytes, sizeof bytes);
    stream().push(audio);
    EXPECT_EQ(media.audioUpdates, 1);
    EXPECT_EQ(media.played, 0);
    EXPECT_FALSE(tile_->muteButton()->isHidden());

    camera_->setParamInt(kMute, 0);
    tile_->start();
    tile_->stop();
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    EXPECT_EQ(media.audioStarts, 1);
    stream().push(audio);
    stream().push(audio);
    EXPECT_EQ(owner_.audioStarts, 1);
    EXPECT_EQ(media.played, 2);
    EXPECT_FALSE(tile_->currentSample()) << "audio is no picture";
}

TEST_F(TileControlTest, ClearingUnbindsAndEmptiesTheTile) {
    bindAndStart();
    stream().push(jpegPicture(1));
    FakeStream& running = stream();
    tile_->clearCamera();
    EXPECT_EQ(tile_->camera(), nullptr);
    EXPECT_EQ(tile_->inputStream(), nullptr);
    EXPECT_GE(running.stops, 1);
    EXPECT_EQ(running.delegate, nullptr);
    EXPECT_TRUE(tile_->view()->isEmpty());
    EXPECT_FALSE(tile_->view()->sample());
    EXPECT_EQ(tile_->view()->serializedCam(), "");
    EXPECT_EQ(tile_->camNameControl()->text(), "");
    EXPECT_FALSE(tile_->isTracking());
    // The context menu's Clear does the same on a bound tile.
    EXPECT_EQ(tile_->view()->popupMenu(), tile_->menu()->menu());
    tile_->setClient(client_, camera_.get());
    tile_->menu()->onMenuClear();
    EXPECT_EQ(tile_->camera(), nullptr);
}

TEST_F(TileControlTest, ViewCallbacksReachTheOwner) {
    tile_->setClient(client_, camera_.get());
    tile_->viewDroppedCamera("cam-b");
    EXPECT_EQ(owner_.dropped, std::vector<std::string>{"cam-b"});
    tile_->viewMouseDown(1, {5, 5});
    EXPECT_EQ(owner_.touches, std::vector<int>{1});
    tile_->viewMouseDown(2, {5, 5});
    EXPECT_EQ(owner_.fullScreenRequests, std::vector<bool>{true});

    // Leaving full screen also ends PTZ and the digital zoom.
    PtzParts ptz;
    tile_->setPtzParts(&ptz);
    owner_.fullScreen = true;
    tile_->buttonDPtz()->setChecked(true);
    tile_->onFullScreen();
    EXPECT_EQ(owner_.fullScreenRequests.back(), false);
    EXPECT_EQ(ptz.ptzLeaves, 1);
    EXPECT_EQ(ptz.zoomStops, 1);
    EXPECT_FALSE(tile_->buttonDPtz()->isChecked());
    EXPECT_TRUE(tile_->viewIsFullScreen());
}

TEST_F(TileControlTest, ToolControlsShowOnEnterAndHideOnLeavingTheView) {
    tile_->setClient(client_, camera_.get());
    ASSERT_TRUE(tile_->isTracking());
    tile_->mouseEntered();
    EXPECT_FALSE(tile_->overlayView()->isHidden());
    tile_->mouseExited(true);
    EXPECT_FALSE(tile_->overlayView()->isHidden()) << "still inside (over a control)";
    tile_->mouseExited(false);
    EXPECT_TRUE(tile_->overlayView()->isHidden());
    tile_->hide(true);
    EXPECT_FALSE(tile_->isTracking());
    tile_->hide(false);
    EXPECT_TRUE(tile_->isTracking());
}

TEST_F(TileControlTest, NameAndTimeLabelsFollowTheDisplaySwitches) {
    EXPECT_TRUE(tile_->camNameControl()->isHidden());
    Ui::QVPreferencesSheet sheet(context_.display, context_.notifications);
    sheet.setShowCameraName(true);
    EXPECT_TRUE(tile_->camNameControl()->isHidden()) << "an empty tile has no name band";
    tile_->setClient(client_, camera_.get());
    EXPECT_FALSE(tile_->camNameControl()->isHidden());
    EXPECT_EQ(tile_->camNameControl()->text(), "Front door");
    EXPECT_TRUE(tile_->timeStampControl()->isHidden());
    sheet.setShowTimestamp(true);
    EXPECT_FALSE(tile_->timeStampControl()->isHidden());
    sheet.setShowCameraName(false);
    sheet.setShowTimestamp(false);
    EXPECT_TRUE(tile_->camNameControl()->isHidden());
}

TEST_F(TileControlTest, ASessionGivenNoFolderOrSoundOutputTakesTheContexts) {
    // The fixture's tile was given both: they stay its own.
    EXPECT_EQ(tile_->session().services().clips.moviesFolder, movies_.path().toStdString());
    context_.folders.movies = "/viewer/movies/";
    int contextOutputs = 0;
    context_.audioSinks = [&contextOutputs](
                              const QVLib::Codecs::Audio::PcmFormat&,
                              QVLib::IAudioSink::BufferDone) -> std::unique_ptr<QVLib::IAudioSink> {
        ++contextOutputs;
        return nullptr;
    };
    Ui::TileServices bare;
    bare.timers = timers_;
    bare.clock = clock_;
    QVImageStreamControl tile(&owner_, context_, bare, &grid_);
    const Viewer::TileSessionServices& session = tile.session().services();
    EXPECT_EQ(session.clips.moviesFolder, "/viewer/movies/");
    ASSERT_TRUE(session.audioSinks);
    EXPECT_EQ(session.audioSinks({}, {}), nullptr);
    EXPECT_EQ(contextOutputs, 1);
    EXPECT_EQ(session.clock, clock_);
}

TEST(TileControlGeometry, GridRectanglesFlipOnceToTheToolkitsOrigin) {
    struct Case {
        Viewer::GridRect grid;
        double height;
        QRectF qt;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, 300, {0, 250, 100, 50}},      // bottom-left cell
        {{100, 250, 100, 50}, 300, {100, 0, 100, 50}},  // top row
        {{10, 20, 30, 40}, 0, {10, -60, 30, 40}},       // no superview
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVImageStreamControl::toTopLeft(c.grid, c.height), c.qt);
        EXPECT_EQ(QVImageStreamControl::toBottomLeft(c.qt, c.height), c.grid);
    }
}

TEST_F(TileControlTest, FramesFromTheGridLandFlippedInTheSuperview) {
    grid_.resize(400, 300);
    tile_->moveTo({0, 0, 200, 150}, false);
    EXPECT_EQ(tile_->view()->geometry(), QRect(0, 150, 200, 150)) << "the bottom-left cell";
    EXPECT_EQ(tile_->viewFrame(), (Viewer::GridRect{0, 0, 200, 150}));
    EXPECT_EQ(tile_->rectHome(), (Viewer::GridRect{0, 0, 200, 150}));
    EXPECT_EQ(tile_->convertPointToSuperview({10, 10}), (Viewer::GridPoint{10, 10}));
    tile_->setViewFrame({200, 150, 200, 150});
    EXPECT_EQ(tile_->view()->geometry(), QRect(200, 0, 200, 150));
    tile_->reset();
    EXPECT_EQ(tile_->view()->parentWidget(), nullptr);
    EXPECT_EQ(tile_->oneRect(), (Viewer::GridRect{0, 0, 1, 1}));
}

TEST_F(TileControlTest, TheTimeButtonShowsForARecordingCameraOfARecorderAndPlaysThePickedSpan) {
    auto recorder = std::make_shared<FakeRecorderClient>(root_.get());
    struct Case {
        bool recorderClient;
        int isRecording;
        bool shown;
    };
    for (const Case c : {Case{false, 1, false}, Case{true, 0, false}, Case{true, 1, true}}) {
        const QVLib::AutoContainer camera = QVLib::Container::create();
        camera->setParamInt(ParamName::Id, 9);
        camera->setParamInt(ParamName::IsRecording, c.isRecording);
        tile_->setClient(c.recorderClient ? std::shared_ptr<Viewer::QVIClient>(recorder) : client_,
                         camera.get());
        EXPECT_EQ(!tile_->buttonTime()->isHidden(), c.shown)
            << "recorder " << c.recorderClient << ", recording " << c.isRecording;
        tile_->clearCamera();
        EXPECT_TRUE(tile_->buttonTime()->isHidden()) << "an empty tile has none";
    }

    // A camera that starts recording after it was bound gets the button at the next mouse entry.
    tile_->setClient(recorder, camera_.get());
    EXPECT_TRUE(tile_->buttonTime()->isHidden());
    camera_->setParamInt(ParamName::IsRecording, 1);
    tile_->mouseEntered();
    ASSERT_FALSE(tile_->buttonTime()->isHidden());

    tile_->buttonTime()->click();
    ASSERT_EQ(pickerWindows_.size(), 1u);
    EXPECT_EQ(pickerWindows_[0], tile_->view()->window()) << "a sheet of the tile's window";
    EXPECT_TRUE(recorder->playbacks.empty()) << "nothing plays until the user picks";
    pickerDone_(900.0, 10);
    ASSERT_EQ(recorder->playbacks.size(), 1u);
    EXPECT_EQ(recorder->playbacks[0], (FakeRecorderClient::Playback{7, 900.0, 600.0, 1.0}));
    EXPECT_FALSE(tile_->isLive());
    EXPECT_TRUE(tile_->isPlaybackMarkShown());
}

// Pixels of `image` within 40 of `colour` in each channel.
int pixelsNear(const QImage& image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40 &&
                 std::abs(p.blue() - colour.blue()) < 40;
        }
    return n;
}

// The mouse passing over `widget` at `x` (no button held).
void moveOver(QWidget* widget, int x) {
    const QPointF at(x, widget->height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

TEST_F(TileControlTest, ReplayShowsTheLastPicturesMarkedAsRecordedAndLiveLeavesIt) {
    grid_.show();
    QApplication::processEvents();
    bindAndStart();
    const std::vector<QColor> colours{Qt::green, Qt::red, Qt::blue};
    std::vector<QVLib::AutoVideoSample> pictures;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        pictures.push_back(jpegPicture(1000.0 + 10.0 * static_cast<double>(i), colours[i]));
        stream().push(pictures.back());
    }
    ASSERT_EQ(tile_->sampleBuffer()->count(), 3u) << "the tile keeps its last pictures";

    tile_->buttonShowTimeline()->click();
    Ui::QVEmbeddedVisualTimeLineView* strip = tile_->timeLineView();
    ASSERT_TRUE(strip->isVisibleTo(tile_->view()));
    ASSERT_GT(strip->width(), 100);
    // Its thumbnails are taken at the middles of five even steps over the
    // 20 s held: the pictures at 10 s and 20 s.
    const QImage drawn = strip->grab().toImage();
    for (const QColor& colour : {colours[1], colours[2]})
        EXPECT_GT(pixelsNear(drawn, colour), 100) << "the strip lacks " << colour.name().toStdString();

    // Over the strip's left end: the first picture after the oldest, marked
    // as recorded video with its time.
    moveOver(strip, 2);
    EXPECT_EQ(tile_->view()->sample().get(), pictures[1].get());
    EXPECT_TRUE(tile_->isReplaying());
    ASSERT_TRUE(tile_->isPlaybackMarkShown());
    EXPECT_TRUE(tile_->playbackMark()->text().startsWith("Recording\n"));
    EXPECT_TRUE(tile_->playbackMark()->text().endsWith("00:16:50"))
        << tile_->playbackMark()->text().toStdString();
    moveOver(strip, strip->width() - 2);
    EXPECT_EQ(tile_->view()->sample().get(), pictures[2].get());
    EXPECT_TRUE(tile_->playbackMark()->text().endsWith("00:17:00"));

    // Live: the strip goes, the newest picture shows and the tile runs again.
    const auto newest = jpegPicture(1030.0, Qt::yellow);
    stream().push(newest);
    EXPECT_EQ(tile_->view()->sample().get(), pictures[2].get()) << "the replay keeps its picture";
    ASSERT_TRUE(tile_->buttonGotoEnd()->isEnabled());
    tile_->buttonGotoEnd()->click();
    EXPECT_FALSE(strip->isVisibleTo(tile_->view()));
    EXPECT_FALSE(tile_->buttonShowTimeline()->isChecked());
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kRunning);
    EXPECT_FALSE(tile_->isPlaybackMarkShown());
    EXPECT_TRUE(tile_->buttonRecord()->isEnabled());
    EXPECT_EQ(tile_->view()->sample().get(), newest.get());

    // Another camera's replay starts empty.
    const QVLib::AutoContainer other = QVLib::Container::create();
    other->setParamInt(ParamName::Id, 8);
    tile_->setClient(client_, other.get());
    EXPECT_EQ(tile_->sampleBuffer()->count(), 0u);
}

TEST_F(TileControlTest, ReplayOfVideoDrawsItsKeyFramesDecodedOnAWorker) {
    grid_.show();
    QApplication::processEvents();
    bindAndStart();
    using namespace QVLib::Testing;
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_FALSE(h264.empty());
    double time = 1000.0;
    for (const QVLib::AutoVideoSample& sample : h264) {
        sample->setTime(time);
        time += 0.5;
        stream().push(sample);
    }
    ASSERT_GT(tile_->sampleBuffer()->count(), 0u) << "key frames are kept";
    tile_->buttonShowTimeline()->click();
    Ui::QVEmbeddedVisualTimeLineView* strip = tile_->timeLineView();
    ASSERT_TRUE(strip->isVisibleTo(tile_->view()));
    // The test picture's colour bars appear once the worker has decoded them.
    const auto colourful = [&] {
        const QImage drawn = strip->grab().toImage();
        return pixelsNear(drawn, QColor(0, 255, 255)) + pixelsNear(drawn, QColor(255, 0, 255)) > 50;
    };
    EXPECT_TRUE(QTest::qWaitFor(colourful, 10000)) << "the strip shows no picture of the video";
}

}  // namespace

// The tile's own parts, driven through its buttons and its stream.

TEST_F(TileControlTest, DigitalZoomStepsMoveTheTilesZoomRectangleUntilItsLimit) {
    bindAndStart();
    stream().push(jpegPicture(1000));
    Ui::TileMedia::QVTilePtzControl& ptz = tile_->ownParts()->ptz();

    tile_->buttonDPtz()->click();
    EXPECT_TRUE(ptz.isInDPtz());
    EXPECT_EQ(owner_.fullScreenRequests, std::vector<bool>{true});

    ptz.onPtzZoomIn();
    advance(50ms);
    const Viewer::GridRect zoomed = tile_->oneRect();
    EXPECT_GT(zoomed.width, 1.0) << "one step magnifies about the centre";
    EXPECT_LT(zoomed.x, 0.0);
    EXPECT_EQ(tile_->view()->oneRect(), QRectF(zoomed.x, zoomed.y, zoomed.width, zoomed.height));
    advance(50ms);
    EXPECT_GT(tile_->oneRect().width, zoomed.width) << "the steps go on until stopped";
    ptz.onPtzZoomIn();
    const Viewer::GridRect stopped = tile_->oneRect();
    advance(1s);
    EXPECT_EQ(tile_->oneRect(), stopped) << "the same command again stops it";

    // Zooming out ends at the whole picture and stops there.
    ptz.onPtzZoomOut();
    advance(1s);
    EXPECT_EQ(tile_->oneRect(), (Viewer::GridRect{0, 0, 1, 1}));
    EXPECT_EQ(ptz.dzState(), Ui::TileMedia::kPtzNone);
    EXPECT_EQ(streams_.size(), 1u) << "a running direct stream is not opened again";

    tile_->buttonDPtz()->click();
    EXPECT_FALSE(ptz.isInDPtz());
    EXPECT_FALSE(tile_->buttonDPtz()->isChecked());
}

// A turn of the mouse wheel by `notches` over `widget`; whether something took it.
bool turnWheel(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(),
                      QPoint(0, notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.ignore();
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

TEST_F(TileControlTest, TheMouseWheelZoomsInZoomModeOnly) {
    bindAndStart();
    stream().push(jpegPicture(1000.0));
    const Viewer::GridRect whole{0, 0, 1, 1};
    // Outside Zoom mode the wheel changes nothing.
    turnWheel(tile_->view(), 2);
    EXPECT_EQ(tile_->oneRect(), whole);

    tile_->buttonDPtz()->click();
    ASSERT_TRUE(tile_->ownParts()->ptz().isInDPtz());
    // The overlay lies over the picture in Zoom mode: the wheel reaches the tile through it.
    turnWheel(tile_->ptzView(), 1);
    const Viewer::GridRect once = tile_->oneRect();
    EXPECT_GT(once.width, 1.0);
    EXPECT_GT(once.height, 1.0);
    turnWheel(tile_->ptzView(), 1);
    EXPECT_GT(tile_->oneRect().width, once.width);
    // Back out, never past the whole picture.
    turnWheel(tile_->ptzView(), -5);
    EXPECT_EQ(tile_->oneRect(), whole);
    EXPECT_EQ(tile_->ownParts()->ptz().dzState(), Ui::TileMedia::kPtzNone)
        << "a wheel turn starts no held move";

    tile_->buttonDPtz()->click();
    turnWheel(tile_->view(), 2);
    EXPECT_EQ(tile_->oneRect(), whole);
}

TEST_F(TileControlTest, ThePtzButtonIsOffAndSaysSoForACameraWithoutPtz) {
    bindAndStart();
    EXPECT_FALSE(tile_->buttonPtz()->isEnabled());
    EXPECT_EQ(tile_->buttonPtz()->toolTip(), "This camera has no PTZ");

    // The recorder's description of the camera comes after the binding: the
    // toolbar follows it when it shows.
    camera_->setParamInt(ParamName::PtzCapabilities, 1);
    tile_->mouseEntered();
    EXPECT_TRUE(tile_->buttonPtz()->isEnabled());
    EXPECT_EQ(tile_->buttonPtz()->toolTip(), "Pan, Tilt and Zoom");
    camera_->setParamInt(ParamName::PtzCapabilities, 0);
    tile_->mouseEntered();
    EXPECT_FALSE(tile_->buttonPtz()->isEnabled());
}

TEST_F(TileControlTest, PtzButtonMovesTheCameraThroughTheOwnerWhileItHasPtz) {
    camera_->setParamInt(ParamName::PtzCapabilities, 1);
    bindAndStart();
    ASSERT_TRUE(tile_->buttonPtz()->isEnabled());
    Ui::TileMedia::QVTilePtzControl& ptz = tile_->ownParts()->ptz();
    tile_->buttonPtz()->click();
    EXPECT_TRUE(ptz.isInPtz());
    EXPECT_EQ(owner_.fullScreenRequests, std::vector<bool>{true});
    ptz.onPtzUp();
    EXPECT_EQ(owner_.ptzStarts, std::vector<int>{Ui::TileMedia::kPtzUp});
    // Clearing the tile leaves the mode.
    tile_->clearCamera();
    EXPECT_FALSE(ptz.isInPtz());
    EXPECT_FALSE(tile_->buttonPtz()->isChecked());

    // A camera that lost its PTZ is refused and the button goes off again.
    tile_->setClient(client_, camera_.get());
    ASSERT_TRUE(tile_->buttonPtz()->isEnabled());
    camera_->setParamInt(ParamName::PtzCapabilities, 0);
    tile_->buttonPtz()->click();
    EXPECT_FALSE(ptz.isInPtz());
    EXPECT_FALSE(tile_->buttonPtz()->isChecked());
    EXPECT_EQ(owner_.fullScreenRequests.size(), 1u);
}

// The overlay's button for `command`, or null.
const Ui::QVPtzViewItem* ptzItem(const Ui::QVPtzImageView& view, int command) {
    for (const Ui::QVPtzViewItem& item : view.items())
        if (item.command == command) return &item;
    return nullptr;
}

// A press and a release in the middle of the overlay's button for `command`.
void clickPtzItem(Ui::QVPtzImageView& view, int command) {
    const Ui::QVPtzViewItem* item = ptzItem(view, command);
    ASSERT_NE(item, nullptr) << command;
    const QPoint centre = view.widgetRect(*item).center();
    QTest::mousePress(&view, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, centre);
}

TEST_F(TileControlTest, PtzModeShowsTheOverlayWhosePressesMoveTheCameraThroughTheOwner) {
    using Ui::QVPtzImageView;
    QVLib::Container* gate = camera_->createChild();
    gate->setParam(ParamName::Name, "Gate");
    QVLib::Container* yard = camera_->createChild();
    yard->setParam(ParamName::Name, "Yard");
    camera_->setParamInt(ParamName::PtzCapabilities, QVPtzImageView::kContinuous |
                                                         QVPtzImageView::kContinuousZoom |
                                                         QVPtzImageView::kPresets);
    grid_.show();
    bindAndStart();
    QVPtzImageView* overlay = tile_->ptzView();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parentWidget(), tile_->view());
    EXPECT_FALSE(overlay->isVisible()) << "hidden outside PTZ and digital zoom";

    tile_->buttonPtz()->click();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry().top(), 0);
    EXPECT_LE(overlay->geometry().bottom(), tile_->overlayView()->geometry().top())
        << "the tool bar stays reachable";
    // The camera's capabilities: the four directions and zoom, no diagonals.
    std::vector<int> commands;
    for (const Ui::QVPtzViewItem& item : overlay->items()) commands.push_back(item.command);
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<int>{200, 201, 202, 203, 208, 209}));
    ASSERT_NE(overlay->presetsPopup(), nullptr);
    ASSERT_EQ(overlay->presetsPopup()->count(), 3);
    EXPECT_EQ(overlay->presetsPopup()->itemText(2), "Yard");
    EXPECT_FALSE(tile_->popupPresets()->isVisible()) << "the overlay carries the presets";

    // Pan and tilt stop with flags 0, zoom with flags 1.
    const struct {
        int command;
        int stopFlags;
    } cases[] = {{200, 0}, {203, 0}, {208, 1}, {209, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        owner_.ptzStarts.clear();
        owner_.ptzStops.clear();
        clickPtzItem(*overlay, c.command);
        EXPECT_EQ(owner_.ptzStarts, std::vector<int>{c.command});
        ASSERT_EQ(owner_.ptzStops.size(), 1u);
        EXPECT_EQ(owner_.ptzStops[0].first, camera_.get());
        EXPECT_EQ(owner_.ptzStops[0].second, c.stopFlags);
    }

    // A preset chosen on the overlay names the camera's child (the title is entry 0).
    emit overlay->presetsPopup()->activated(2);
    ASSERT_EQ(owner_.presetsChosen.size(), 1u);
    EXPECT_EQ(owner_.presetsChosen[0].first, yard);
    EXPECT_EQ(owner_.presetsChosen[0].second, camera_.get());

    tile_->buttonPtz()->click();
    EXPECT_FALSE(overlay->isVisible()) << "leaving PTZ hides the overlay";

    // Binding another camera while in PTZ leaves the mode and its overlay.
    tile_->buttonPtz()->click();
    ASSERT_TRUE(overlay->isVisible());
    QVLib::AutoContainer other = QVLib::Container::create();
    other->setParam(ParamName::Name, "Back door");
    tile_->setClient(client_, other.get());
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(TileControlTest, DigitalZoomOverlayPressesMoveTheZoomRectangleWhileHeld) {
    grid_.show();
    bindAndStart();
    stream().push(jpegPicture(1000));
    Ui::QVPtzImageView* overlay = tile_->ptzView();
    tile_->buttonDPtz()->click();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->items().size(), 10u) << "every direction and zoom";
    EXPECT_EQ(overlay->presetsPopup(), nullptr);

    const Ui::QVPtzViewItem* zoomIn = ptzItem(*overlay, 208);
    ASSERT_NE(zoomIn, nullptr);
    const QPoint centre = overlay->widgetRect(*zoomIn).center();
    QTest::mousePress(overlay, Qt::LeftButton, {}, centre);
    advance(50ms);
    advance(50ms);
    const Viewer::GridRect held = tile_->oneRect();
    EXPECT_GT(held.width, 1.0);
    EXPECT_LT(held.x, 0.0);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, centre);
    advance(1s);
    EXPECT_EQ(tile_->oneRect(), held) << "the release stops the zoom";
    EXPECT_EQ(tile_->ownParts()->ptz().dzState(), Ui::TileMedia::kPtzNone);
    EXPECT_TRUE(owner_.ptzStarts.empty()) << "digital zoom never moves the camera";

    // A press on a direction pans the magnified picture.
    const Ui::QVPtzViewItem* right = ptzItem(*overlay, 203);
    ASSERT_NE(right, nullptr);
    QTest::mousePress(overlay, Qt::LeftButton, {}, overlay->widgetRect(*right).center());
    advance(50ms);
    EXPECT_LT(tile_->oneRect().x, held.x);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, overlay->widgetRect(*right).center());

    tile_->buttonDPtz()->click();
    EXPECT_FALSE(overlay->isVisible()) << "leaving the digital zoom hides the overlay";
}

TEST_F(TileControlTest, RecordPressedTwiceHandsTheOwnerOneMovieOfTheShownPictures) {
    bindAndStart();
    stream().push(jpegPicture(1000.0));
    ASSERT_TRUE(tile_->buttonRecord()->isEnabled());

    tile_->buttonRecord()->click();
    // The free space is checked on a worker; the press shows at once.
    EXPECT_TRUE(tile_->buttonRecord()->isChecked());
    EXPECT_EQ(tile_->buttonRecord()->toolTip(), "Stop Recording Movie");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->session().isRecording(); }, 20000));
    EXPECT_TRUE(tile_->view()->isRecording());
    for (int i = 1; i <= 3; ++i) {
        advance(100ms);
        stream().push(jpegPicture(1000.0 + 0.1 * i));
    }
    tile_->buttonRecord()->click();
    EXPECT_FALSE(tile_->buttonRecord()->isChecked());
    EXPECT_EQ(tile_->buttonRecord()->toolTip(), "Record Movie");
    EXPECT_FALSE(tile_->view()->isRecording());
    // Written on a worker, then handed to the owner.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner_.movies.empty(); }, 20000));
    ASSERT_EQ(owner_.movies.size(), 1u);
    EXPECT_GE(owner_.movies[0].numSamples, 3);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(owner_.movies[0].path)).isFile());
    EXPECT_EQ(QFileInfo(QString::fromStdString(owner_.movies[0].path)).absolutePath(), movies_.path());
}

TEST_F(TileControlTest, StoppingTheTileKeepsItsClipWhereTheSecondPressPutsIt) {
    QV_REQUIRE_PROGRAMS("ffprobe");
    // What stops a tile: a stop of its own (a camera opened into a new tile
    // stops the grid's tiles), the recorder client's camera update (stop,
    // then start), another camera bound to the tile and a cleared camera.
    QVLib::AutoContainer yard = QVLib::Container::create();
    yard->setParam(ParamName::Name, "Yard");
    yard->setParamInt(ParamName::Id, 8);
    yard->setApi(&api_);
    const std::vector<std::pair<const char*, std::function<void()>>> stops = {
        {"stop", [&] { tile_->stop(); }},
        {"another camera", [&] { tile_->setClient(client_, yard.get()); }},
        {"restart",
         [&] {
             tile_->stop();
             tile_->start();
         }},
        {"clear", [&] { tile_->clearCamera(); }},
    };
    for (const auto& [what, stopTile] : stops) {
        SCOPED_TRACE(what);
        const std::size_t before = owner_.movies.size();
        streams_.clear();
        bindAndStart();
        stream().push(jpegPicture(1000.0));
        tile_->buttonRecord()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->session().isRecording(); }, 20000));
        for (int i = 1; i <= 4; ++i) {
            advance(100ms);
            stream().push(jpegPicture(1000.0 + 0.1 * i));
        }
        stopTile();
        EXPECT_FALSE(tile_->session().isRecording());
        EXPECT_FALSE(tile_->buttonRecord()->isChecked());
        EXPECT_FALSE(tile_->view()->isRecording());
        // Written on a worker and handed to the owner, as after the second press.
        ASSERT_TRUE(QTest::qWaitFor([&] { return owner_.movies.size() == before + 1; }, 20000));
        const Viewer::SavedClip& clip = owner_.movies.back();
        EXPECT_EQ(QFileInfo(QString::fromStdString(clip.path)).absolutePath(), movies_.path());
        // The camera recorded, whichever the tile shows now.
        EXPECT_EQ(clip.camera.get(), camera_.get());
        EXPECT_GE(clip.numSamples, 4);
        // A whole movie: ffprobe decodes every picture of it.
        std::map<std::string, std::string> video;
        for (const auto& stream : QVTest::probe(clip.path).streams)
            if (stream.count("codec_type") && stream.at("codec_type") == "video") video = stream;
        ASSERT_FALSE(video.empty()) << clip.path;
        EXPECT_EQ(video.at("codec_name"), "mjpeg");
        EXPECT_EQ(video.at("nb_read_frames"), std::to_string(clip.numSamples));
        advance(QVImageStreamControl::kStartDelay);
        tile_->clearCamera();
    }
}

TEST_F(TileControlTest, RecordingNeedsTenGigabytesFreeWhereMoviesGo) {
    for (const std::optional<uint64_t> free :
         {std::optional<uint64_t>{(10ULL << 30) - 1}, std::optional<uint64_t>{}}) {
        freeBytes_ = free;
        bindAndStart();
        stream().push(jpegPicture(1000.0));
        tile_->buttonRecord()->click();
        // Refused once the worker answers, and the tile says why.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->isMessageShown(); }, 20000));
        EXPECT_FALSE(tile_->buttonRecord()->isChecked());
        EXPECT_EQ(tile_->messageView()->text().toStdString(), Viewer::ClipRecorder::kLowSpaceMessage);
        advance(QVImageStreamControl::kMessageDuration);
        EXPECT_FALSE(tile_->isMessageShown());
        stream().push(jpegPicture(1000.1));
        EXPECT_TRUE(owner_.movies.empty());
        EXPECT_FALSE(tile_->view()->isRecording());
        tile_->clearCamera();
        streams_.clear();
    }
}

TEST_F(TileControlTest, MuteButtonTellsTheRecorderWhetherToSendAudio) {
    camera_->setParamInt(ParamName::NeedAudio, 1);
    camera_->setParamInt(ParamName::AudioCodec, 0);
    bindAndStart();
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    const auto audio = QVLib::VideoSample::createAudioSample(bytes, sizeof bytes);
    const std::string muted = R"({"mute":1})";
    const std::string on = R"({"mute":0})";

    stream().push(audio);
    ASSERT_EQ(updates_.size(), 1u) << "a new camera is muted: its audio is refused";
    EXPECT_EQ(updates_[0].body, muted);
    EXPECT_EQ(updates_[0].stream, tile_->cameraId());
    EXPECT_TRUE(tile_->muteButton()->isChecked());
    EXPECT_EQ(tile_->muteButton()->toolTip(), "Unmute");

    // Off, on, and off again: each change reaches the recorder once.
    for (const bool wantMuted : {false, true, false, true}) {
        updates_.clear();
        tile_->muteButton()->click();
        EXPECT_EQ(tile_->muteButton()->isChecked(), wantMuted);
        EXPECT_EQ(camera_->getParamInt(kMute, true), wantMuted ? 1 : 0);
        EXPECT_EQ(tile_->muteButton()->toolTip(), wantMuted ? "Unmute" : "Mute");
        ASSERT_EQ(updates_.size(), 1u) << "muted " << wantMuted;
        EXPECT_EQ(updates_[0].body, wantMuted ? muted : on);
        if (!wantMuted) stream().push(audio);
    }
    // Each unmuting plays again from the next sample, which silences the other tiles again.
    EXPECT_EQ(owner_.audioStarts, 2);
}

// An audio sample of the camera's codes.
QVLib::AutoVideoSample audioSample(const std::vector<std::uint8_t>& codes) {
    return QVLib::VideoSample::createAudioSample(codes.data(), codes.size());
}

// The 16-bit values of a buffer the sound output was given.
std::vector<int16_t> pcmOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST_F(TileControlTest, CameraAudioReachesTheSoundOutputAsPcmOfItsCodec) {
    camera_->setParamInt(ParamName::NeedAudio, 1);
    camera_->setParamInt(ParamName::AudioCodec, 0);
    camera_->setParamInt(kMute, 0);
    bindAndStart();
    EXPECT_EQ(audioOutputsMade_, 0) << "the graph waits for the first audio sample";

    // One 240-byte G.711 packet whose first codes have the values ITU-T G.711 gives.
    std::vector<std::uint8_t> codes(240, 0xFF);
    const std::vector<std::uint8_t> head = {0x80, 0x00, 0xF0, 0x8F, 0xFE};
    std::copy(head.begin(), head.end(), codes.begin());
    stream().push(audioSample(codes));
    ASSERT_EQ(audioOutputsMade_, 1);
    EXPECT_TRUE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(owner_.audioStarts, 1) << "the owner silences the other tiles";
    ASSERT_FALSE(audioOut_->queue.empty());
    std::vector<int16_t> pcm = pcmOf(audioOut_->queue.front().bytes);
    ASSERT_EQ(pcm.size(), 240u);
    EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + 6),
              (std::vector<int16_t>{32124, -32124, 120, 16764, 8, 0}));

    // A later sample feeds the same graph: it fills the next buffer played back.
    stream().push(audioSample(std::vector<std::uint8_t>(240, 0x80)));
    ASSERT_TRUE(audioOut_->playOne());
    pcm = pcmOf(audioOut_->queue.back().bytes);
    EXPECT_EQ(pcm, std::vector<int16_t>(240, 32124));
    EXPECT_EQ(audioOutputsMade_, 1);

    // The camera now sends G.726 of 4 bits: the next sample rebuilds the graph
    // for it, 480 code words a packet, without telling the owner again.
    camera_->setParamInt(ParamName::AudioCodec, 1);
    stream().push(audioSample(std::vector<std::uint8_t>(240, 0x77)));
    EXPECT_EQ(audioOutputsMade_, 2);
    EXPECT_EQ(audioOut_->stops, 1) << "the G.711 output stopped";
    ASSERT_FALSE(audioOut_->queue.empty());
    pcm = pcmOf(audioOut_->queue.front().bytes);
    ASSERT_EQ(pcm.size(), 480u);
    EXPECT_NE(pcm, std::vector<int16_t>(480, 0)) << "decoded sound, not silence";
    EXPECT_EQ(owner_.audioStarts, 1);
}

TEST_F(TileControlTest, MutingStoppingAndUnbindingCloseTheAudioGraph) {
    camera_->setParamInt(ParamName::NeedAudio, 1);
    camera_->setParamInt(ParamName::AudioCodec, 0);
    camera_->setParamInt(kMute, 0);
    bindAndStart();
    const auto audio = audioSample(std::vector<std::uint8_t>(240, 0x80));
    const std::string muted = R"({"mute":1})";
    const std::string on = R"({"mute":0})";
    auto lastUpdate = [this] { return updates_.empty() ? std::string() : updates_.back().body; };
    EXPECT_EQ(lastUpdate(), on) << "an unmuted camera asks for its audio at the start";

    stream().push(audio);
    ASSERT_TRUE(tile_->ownParts()->hasAudio());
    updates_.clear();
    tile_->muteButton()->click();
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(audioOut_->stops, 1);
    EXPECT_EQ(lastUpdate(), muted);

    // While muted a sample only repeats the update.
    stream().push(audio);
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(updates_.size(), 2u);
    EXPECT_EQ(lastUpdate(), muted);
    EXPECT_EQ(audioOutputsMade_, 1);

    // Unmuting asks for audio; the next sample plays it on a new graph.
    tile_->muteButton()->click();
    EXPECT_EQ(lastUpdate(), on);
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    stream().push(audio);
    EXPECT_TRUE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(audioOutputsMade_, 2);
    EXPECT_EQ(owner_.audioStarts, 2);

    // The owner mutes the tile when another tile starts its audio: the button follows.
    tile_->mute();
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_TRUE(tile_->muteButton()->isChecked());
    EXPECT_EQ(tile_->muteButton()->toolTip(), "Unmute");
    EXPECT_EQ(lastUpdate(), muted);

    // Stopping the stream and unbinding the camera close it too.
    tile_->muteButton()->click();
    stream().push(audio);
    ASSERT_TRUE(tile_->ownParts()->hasAudio());
    tile_->stop();
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(lastUpdate(), on) << "stopping is no muting";
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    stream().push(audio);
    ASSERT_TRUE(tile_->ownParts()->hasAudio());
    const int stops = audioOut_->stops;
    tile_->clearCamera();
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(audioOut_->stops, stops + 1);
}

TEST_F(TileControlTest, RecordedVideoClosesTheLiveAudioGraph) {
    auto recorder = std::make_shared<FakeRecorderClient>(root_.get());
    camera_->setParamInt(ParamName::NeedAudio, 1);
    camera_->setParamInt(kMute, 0);
    tile_->setClient(recorder, camera_.get());
    tile_->start();
    advance(QVImageStreamControl::kStartDelay);
    stream().push(audioSample(std::vector<std::uint8_t>(240, 0x80)));
    ASSERT_TRUE(tile_->ownParts()->hasAudio());

    tile_->ownParts()->playback().playback(900.0, 60.0, 1.0);
    EXPECT_FALSE(tile_->ownParts()->hasAudio());
    EXPECT_EQ(audioOut_->stops, 1);
    EXPECT_FALSE(tile_->isLive());
}

TEST_F(TileControlTest, AudioThatCannotPlayIsLoggedOnceAndPicturesGoOn) {
    struct Case {
        const char* what;
        int codec;
        bool device;
        int outputsAsked;
        const char* shown;
    };
    const Case cases[] = {
        {"a codec the graph does not decode", 9, true, 0,
         "No sound: the camera's audio format cannot be played."},
        {"no sound output", 0, false, 1, "No sound: no audio output device could be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<QVLib::Testing::CapturingSink>();
        QVLib::setLogSink(log);
        // A driver that reports audio gives the capability with its codec.
        QVLib::Capability needAudio;
        needAudio.type = QVLib::Capability::Bool;
        camera_->getCapabilities().setCapability(ParamName::NeedAudio, needAudio);
        camera_->setParamInt(ParamName::NeedAudio, 1);
        camera_->setParamInt(ParamName::AudioCodec, c.codec);
        camera_->setParamInt(kMute, 0);
        haveAudioDevice_ = c.device;
        audioOutputsMade_ = 0;
        owner_.audioStarts = 0;
        bindAndStart();
        QVLib::AutoVideoSample picture;
        for (int i = 0; i < 3; ++i) {
            stream().push(audioSample(std::vector<std::uint8_t>(240, 0x80)));
            picture = jpegPicture(1000 + i);
            stream().push(picture);
        }
        EXPECT_EQ(log->countContaining("audio not played"), 1) << log->all();
        EXPECT_EQ(audioOutputsMade_, c.outputsAsked);
        EXPECT_FALSE(tile_->ownParts()->hasAudio());
        EXPECT_EQ(owner_.audioStarts, 0) << "a tile that plays nothing silences no other";
        EXPECT_EQ(tile_->view()->sample().get(), picture.get());
        // The speaker does not claim to play: it says why there is no sound.
        EXPECT_TRUE(tile_->isAudioUnavailable());
        EXPECT_EQ(tile_->muteButton()->toolTip().toStdString(), c.shown);
        EXPECT_FALSE(tile_->muteButton()->isChecked());
        EXPECT_TRUE(tile_->isMessageShown());
        EXPECT_EQ(tile_->messageView()->text().toStdString(), c.shown);

        // A new run of the stream tries once more.
        tile_->stop();
        tile_->start();
        advance(QVImageStreamControl::kStartDelay);
        stream().push(audioSample(std::vector<std::uint8_t>(240, 0x80)));
        stream().push(audioSample(std::vector<std::uint8_t>(240, 0x80)));
        EXPECT_EQ(log->countContaining("audio not played"), 2);
        EXPECT_TRUE(tile_->isAudioUnavailable());
        // Muted, the button shows the camera muted again.
        tile_->muteButton()->click();
        EXPECT_FALSE(tile_->isAudioUnavailable());
        EXPECT_EQ(tile_->muteButton()->toolTip(), "Unmute");
        QVLib::setLogSink(nullptr);
        tile_->clearCamera();
        streams_.clear();
    }
}

TEST_F(TileControlTest, InstantReplayPausesTheTileAndItsButtonReturnsToLive) {
    bindAndStart();
    stream().push(jpegPicture(1000.0));
    ASSERT_TRUE(tile_->buttonShowTimeline()->isEnabled());
    tile_->buttonDPtz()->click();

    tile_->buttonShowTimeline()->click();
    EXPECT_TRUE(tile_->timeLineView()->isVisibleTo(tile_->view()));
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kPaused);
    EXPECT_TRUE(tile_->buttonGotoEnd()->isEnabled());
    EXPECT_FALSE(tile_->buttonRecord()->isEnabled());
    EXPECT_FALSE(tile_->buttonDPtz()->isChecked()) << "the replay leaves the digital zoom";
    const QVLib::AutoVideoSample shown = tile_->currentSample();
    stream().push(jpegPicture(1000.1, Qt::red));
    EXPECT_EQ(tile_->view()->sample().get(), shown.get()) << "a paused tile keeps its picture";

    tile_->buttonShowTimeline()->click();
    EXPECT_FALSE(tile_->timeLineView()->isVisibleTo(tile_->view()));
    EXPECT_FALSE(tile_->buttonShowTimeline()->isChecked());
    EXPECT_EQ(tile_->runningState(), QVImageStreamControl::kRunning);
    EXPECT_TRUE(tile_->buttonRecord()->isEnabled());
}
