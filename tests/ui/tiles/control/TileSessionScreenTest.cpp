// A tile on a real display (Xvfb) whose session writes clips and checks the
// free space on workers. The disk writer and the free-space check are held
// at a gate by the test: while they are held, the window takes clicks and
// repaints, and once they are let go their result reaches the tile. Nothing
// here depends on how fast the machine is.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Export/QVQTFileWriter.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/TileFakes.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/session/SessionTestSupport.h"

namespace {

using QVLib::ParamName;
using SessionTesting::Gate;
using Ui::QVImageStreamControl;
using namespace std::chrono_literals;

constexpr int kWaitMs = 60000;
constexpr double kStart = 1000.0;  // seconds since 2001 of the first picture
constexpr int kFps = 30;
constexpr int kClipSeconds = 60;

struct SessionOwner final : Viewer::IQVImageControlCallback {
    std::vector<Viewer::SavedClip> movies;
    void imageControlSaveMovie(Viewer::QVIImageStreamControl*, const Viewer::SavedClip& clip) override {
        movies.push_back(clip);
    }
};

// The real spooling writer, held at a gate before it lays the movie out.
class HeldSpoolWriter final : public Viewer::IClipDiskWriter {
  public:
    explicit HeldSpoolWriter(std::shared_ptr<Gate> finishGate) : finishGate_(std::move(finishGate)) {}
    int32_t begin(const std::string& folder, int64_t limitBytes) override {
        return real_->begin(folder, limitBytes);
    }
    int32_t add(const QVLib::AutoVideoSample& sample) override { return real_->add(sample); }
    int32_t finish(const std::string& path, Viewer::SavedClip* clip) override {
        finishGate_->pass();
        return real_->finish(path, clip);
    }

  private:
    std::unique_ptr<Viewer::IClipDiskWriter> real_ = Viewer::makeSpoolingClipWriter();
    std::shared_ptr<Gate> finishGate_;
};

// Counts the times it is painted.
class PaintCounter final : public QWidget {
  public:
    using QWidget::QWidget;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), QColor(30, 120, 60));
    }
};

QVLib::AutoVideoSample picture1080(double time, int quality) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(200, 160, 60));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QVLib::AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, quality / 100.0), 0);
    if (sample) sample->setTime(time);
    return sample;
}

class TileSessionScreen : public ::testing::Test {
  protected:
    TileSessionScreen() {
        camera->setParam(ParamName::Name, "Yard 1080p");
        camera->setParamInt(ParamName::Id, 7);
        camera->setApi(&api);
        Ui::TileServices services;
        services.timers = timers;
        services.clock = clock;
        services.openStream = [this](const QVLib::AutoContainer&) -> Ui::InputStreamPtr { return stream; };
        services.session.clips.moviesFolder = movies.path().toStdString();
        services.session.clips.freeSpace = [gate = probeGate, free = &freeBytes](const std::string&) {
            gate->pass();
            return *free;
        };
        services.session.clips.writers = [gate = finishGate]() -> std::unique_ptr<Viewer::IClipDiskWriter> {
            return std::make_unique<HeldSpoolWriter>(gate);
        };

        window.setWindowTitle("Tile session");
        window.resize(640, 420);
        tile = std::make_unique<QVImageStreamControl>(&owner, viewer, services, &window);
        tile->view()->setGeometry(0, 0, 640, 360);
        ping = new QPushButton("Ping", &window);
        ping->setGeometry(8, 372, 100, 40);
        QObject::connect(ping, &QPushButton::clicked, [this] { ++pings; });
        painted = new PaintCounter(&window);
        painted->setGeometry(120, 372, 100, 40);

        tile->setClient(client, camera.get());
        tile->start();
        timers->advance(QVImageStreamControl::kStartDelay);
        timers->advance(QVImageStreamControl::kPostSetOutletsDelay);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~TileSessionScreen() override {
        // No worker is left waiting at a gate.
        probeGate->open();
        finishGate->open();
        tile.reset();
    }

    // Shows a picture in the tile and waits until the view has drawn it.
    void showPicture(const QVLib::AutoVideoSample& picture) {
        stream->push(picture);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                timers->advance(20ms);
                return tile->view()->videoView() && !tile->view()->videoView()->shownPicture().isNull();
            },
            kWaitMs));
    }

    // The window takes a click and repaints; the time both took is returned.
    qint64 expectWindowAnswers() {
        QElapsedTimer elapsed;
        elapsed.start();
        const int clicks = pings;
        const int paints = painted->paints;
        QTest::mouseClick(ping, Qt::LeftButton);
        painted->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return painted->paints > paints; }, kWaitMs));
        EXPECT_EQ(pings, clicks + 1);
        return elapsed.elapsed();
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>(
        QVLib::Time(QVLib::Time::kOffset2001 + 1000 * QVLib::Time::kTicksPerSecond));
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<TileTesting::FakeStream> stream = std::make_shared<TileTesting::FakeStream>();
    std::shared_ptr<Gate> probeGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> finishGate = std::make_shared<Gate>();
    std::optional<uint64_t> freeBytes = 100ULL << 30;
    QTemporaryDir movies;
    QVLib::Testing::FakeApi api{1, "FakeCam"};
    QVLib::AutoContainer camera = QVLib::Container::create();
    QVLib::AutoContainer root = QVLib::Container::create();
    std::shared_ptr<DisplayTesting::FakeClient> client =
        std::make_shared<DisplayTesting::FakeClient>(root.get());
    SessionOwner owner;
    Viewer::ViewerContext viewer{clock};
    QWidget window;
    QPushButton* ping = nullptr;
    PaintCounter* painted = nullptr;
    int pings = 0;
    std::unique_ptr<QVImageStreamControl> tile;
};

TEST_F(TileSessionScreen, AMinuteOf1080pIsWrittenWhileTheWindowAnswersClicks) {
    probeGate->open();
    const QVLib::AutoVideoSample first = picture1080(kStart, 60);
    ASSERT_TRUE(first);
    showPicture(first);
    tile->mouseEntered();
    QAbstractButton* record = tile->buttonRecord();
    // The tile's tool bar keeps its record button hidden; shown here so that
    // the picture shows what a press did.
    record->show();
    ASSERT_TRUE(record->isVisible());
    QTest::qWait(50);
    const QImage idle = QVTest::saveScreenshot(window, "tile_session_idle");

    record->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->session().isRecording(); }, kWaitMs));
    QTest::qWait(50);
    const QImage recording = QVTest::saveScreenshot(window, "tile_session_recording");
    // The record button shows the clip; the picture stays as it was.
    const QRect button(record->mapTo(&window, QPoint(0, 0)), record->size());
    EXPECT_TRUE(record->isChecked());
    EXPECT_EQ(record->toolTip(), "Stop Recording Movie");
    EXPECT_GT(QVTest::changedPixels(idle, recording, button), 20);
    EXPECT_LT(QVTest::changedPixels(idle, recording, QRect(0, 0, 640, 300)), 20);

    // A minute of 1080p pictures at 30 per second, each a sample of its own,
    // through the tile's session into the real spool.
    const std::vector<uint8_t> bytes(first->getData(), first->getData() + first->getSize());
    for (int i = 0; i < kFps * kClipSeconds; ++i) {
        QVLib::AutoVideoSample sample = QVLib::VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
        ASSERT_TRUE(sample);
        sample->setTime(kStart + static_cast<double>(i) / kFps);
        tile->session().addPicture(sample);
        if (i % 300 == 0) expectWindowAnswers();
    }
    EXPECT_TRUE(tile->session().isRecording());

    // Stop: the movie is laid out on the worker, held at the gate meanwhile.
    record->click();
    EXPECT_FALSE(record->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishGate->entered() == 1; }, kWaitMs));
    const qint64 answeredMs = expectWindowAnswers();
    RecordProperty("click_and_repaint_ms_while_the_disk_is_held", static_cast<int>(answeredMs));
    EXPECT_EQ(tile->session().clipsBeingWritten(), 1);
    EXPECT_TRUE(owner.movies.empty());

    finishGate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.movies.empty(); }, kWaitMs));
    const Viewer::SavedClip& clip = owner.movies[0];
    // The picture shown before the press leads the clip when it came within
    // the 2 s before the press that the tile's replay buffer gives a clip; a
    // slow run (a sanitizer's) shows it earlier than that.
    EXPECT_GE(clip.numSamples, kFps * kClipSeconds);
    EXPECT_LE(clip.numSamples, kFps * kClipSeconds + 1);
    EXPECT_EQ(QFileInfo(QString::fromStdString(clip.path)).absolutePath(), movies.path());
    EXPECT_EQ(QFileInfo(QString::fromStdString(clip.path)).size(), clip.info.fileSize);
    EXPECT_GT(clip.info.fileSize, static_cast<int64_t>(kFps * kClipSeconds) * first->getSize());
    EXPECT_DOUBLE_EQ(clip.info.firstSampleTime, kStart);
    EXPECT_NEAR(clip.info.lastSampleTime, kStart + kClipSeconds - 1.0 / kFps, 1e-6);
    EXPECT_FALSE(tile->isMessageShown());
}

TEST_F(TileSessionScreen, AHungFreeSpaceCheckDoesNotFreezeTheWindow) {
    showPicture(picture1080(kStart, 60));
    tile->mouseEntered();
    QAbstractButton* record = tile->buttonRecord();

    // The file system does not answer: the press returns and the window goes on.
    record->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probeGate->entered() == 1; }, kWaitMs));
    EXPECT_TRUE(record->isChecked());
    EXPECT_FALSE(tile->session().isRecording());
    expectWindowAnswers();
    // A second press waits for the same answer rather than asking again.
    record->click();
    EXPECT_TRUE(record->isChecked());
    expectWindowAnswers();
    EXPECT_EQ(probeGate->entered(), 1);

    // It answers at last, with too little space: the tile tells the user.
    freeBytes = 1ULL << 30;
    probeGate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isMessageShown(); }, kWaitMs));
    EXPECT_FALSE(record->isChecked());
    EXPECT_FALSE(tile->session().isRecording());
    EXPECT_EQ(tile->messageView()->text().toStdString(), Viewer::ClipRecorder::kLowSpaceMessage);
    QTest::qWait(50);
    const QImage refused = QVTest::saveScreenshot(window, "tile_session_low_space");
    const QRect message(tile->messageView()->mapTo(&window, QPoint(0, 0)), tile->messageView()->size());
    EXPECT_GT(QVTest::darkPixels(refused, message, 140), message.width() * message.height() / 4);
    timers->advance(QVImageStreamControl::kMessageDuration);
    EXPECT_FALSE(tile->isMessageShown());
}

}  // namespace
