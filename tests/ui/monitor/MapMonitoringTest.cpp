// The map monitoring window offscreen: the viewer manager's events flag and
// unflag cameras on the map, a click shows the camera, the picture is asked
// for only when missing, and a closed window hears nothing more.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Timers.h"
#include "support/StubClient.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/monitor/QVMapMonitoringSheet.h"
#include "viewer/manager/QVManager.h"

namespace Ui::Monitor {
namespace {

using QVLib::ParamName;

constexpr int kMapImage = 147;

// A recorder client whose Container is the fake recorder's.
class RecorderClient final : public QVTest::StubClient {
  public:
    explicit RecorderClient(std::shared_ptr<QVTest::FakeRecorder> recorder) : recorder_(std::move(recorder)) {
        own_ = QVLib::AutoContainer(recorder_->container());
    }
    Bridge::QVMIServer* server() const override { return recorder_.get(); }

  private:
    std::shared_ptr<QVTest::FakeRecorder> recorder_;
};

// Counts the cameras the manager shows.
class Touches final : public Viewer::QVManagerCallback {
  public:
    void cameraTouched(Viewer::QVManager&, QVLib::Container* camera) override { touched.push_back(camera); }
    void loadedThumbForCam(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void downloadedPtzPresets(Viewer::QVManager&, Viewer::QVIClient&, QVLib::Container*) override {}
    void imageControlTouched(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlEditCamera(Viewer::QVManager&, Viewer::QVIImageStreamControl*) override {}
    void clientUpdated(Viewer::QVManager&, Viewer::QVIClient&) override {}
    void clientFailed(Viewer::QVManager&, Viewer::QVIClient&, const QString&) override {}
    void imageControlSaveImage(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               QVLib::VideoSample*) override {}
    void imageControlReachedEOSWithError(Viewer::QVManager&, Viewer::QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(Viewer::QVManager&, Viewer::QVIImageStreamControl*, double, double,
                             double) override {}
    void imageControlSaveMovie(Viewer::QVManager&, Viewer::QVIImageStreamControl*,
                               const Viewer::SavedClip&) override {}
    std::vector<QVLib::Container*> touched;
};

std::vector<uint8_t> tinyJpeg() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return {bytes.begin(), bytes.end()};
}

class MapMonitoring : public ::testing::Test {
  protected:
    MapMonitoring() {
        manager->addClient(client);
        manager->subscribe(touches);
        QVLib::Container* recorder = fake->container();
        gate = addCamera(recorder, "1", "gate-uuid");
        yard = addCamera(recorder, "2", "yard-uuid");
        map = recorder->getNamedChild(QVLib::ContainerType::Maps)->createChild();
        map->setParam(ParamName::Id, "4");
        map->setParam(ParamName::Name, "Ground floor");
        addPoint("gate-uuid", 0.25, 0.5);
        addPoint("gate-uuid", 0.75, 0.5);  // the same camera twice
        addPoint("yard-uuid", 0.5, 0.8);
        addPoint("nobody-uuid", 0.1, 0.1);
    }
    ~MapMonitoring() override {
        if (window) window->close();
    }
    static QVLib::Container* addCamera(QVLib::Container* recorder, const char* id, const char* uuid) {
        QVLib::Container* camera = recorder->createChild();
        camera->setParam(ParamName::Id, id);
        camera->setParam(ParamName::UUID, uuid);
        camera->setParamInt(ParamName::IsCamera, 1);
        return camera;
    }
    QVLib::Container* addPoint(const char* reference, double x, double y) {
        QVLib::Container* point = map->createChild();
        point->setParam(ParamName::Reference, reference);
        point->setParam(ParamName::X, std::to_string(x));
        point->setParam(ParamName::Y, std::to_string(y));
        return point;
    }
    void open() {
        window = new QVMapMonitoringSheet(std::shared_ptr<Bridge::QVMIServer>(client, fake.get()), map,
                                          manager, timers);
        window->show();
    }
    void event(int type, const char* uuid) {
        auto record = std::make_shared<Bridge::QVEventRecord>(type, 1, 0, 1);
        record->setDeviceUUID(uuid);
        manager->onEventRec(record, client.get());
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::FakeRecorder> fake = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<RecorderClient> client = std::make_shared<RecorderClient>(fake);
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create({});
    std::shared_ptr<Touches> touches = std::make_shared<Touches>();
    QVLib::Container* gate = nullptr;
    QVLib::Container* yard = nullptr;
    QVLib::Container* map = nullptr;
    QPointer<QVMapMonitoringSheet> window;
};

TEST_F(MapMonitoring, MotionFlagsTheCameraUntilItsLastRestoredEvent) {
    open();
    EXPECT_EQ(window->windowTitle(), "Ground floor");
    event(3000, "gate-uuid");
    event(3000, "gate-uuid");
    EXPECT_TRUE(window->mapView()->hasAlertedCameras());
    EXPECT_TRUE(window->mapView()->isAnimating());
    const int phase = window->mapView()->alertPhase();
    timers.advance(Maps::QVMapView::kAlarmStep);
    EXPECT_NE(window->mapView()->alertPhase(), phase);  // the marker flashes

    event(3002, "yard-uuid");  // another event type: ignored
    event(3001, "yard-uuid");  // another camera's end: the gate stays
    EXPECT_TRUE(window->mapView()->hasAlertedCameras());
    event(3001, "gate-uuid");
    EXPECT_FALSE(window->mapView()->hasAlertedCameras());
}

TEST_F(MapMonitoring, AFlaggedCameraStandingTwiceFlashesAtBothPoints) {
    map->setSample(QVLib::VideoSample::createJpegFromBuffer(tinyJpeg().data(), tinyJpeg().size()));
    open();
    window->resize(400, 300);
    QApplication::processEvents();
    const QImage before = window->mapView()->grab().toImage();
    event(3000, "gate-uuid");
    for (int i = 0; i < 5; ++i) timers.advance(Maps::QVMapView::kAlarmStep);
    const QImage after = window->mapView()->grab().toImage();
    // Around each of the gate's points the picture changed; around the
    // yard's it did not.
    auto changedNear = [&](QVLib::Container* point) {
        const QPointF c = window->mapView()->pointCenterInWidget(point);
        int changed = 0;
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const QPoint p(static_cast<int>(c.x()) + dx, static_cast<int>(c.y()) + dy);
                if (before.rect().contains(p) && before.pixel(p) != after.pixel(p)) ++changed;
            }
        return changed;
    };
    EXPECT_GT(changedNear(map->getChild(0)), 0);
    EXPECT_GT(changedNear(map->getChild(1)), 0);
    EXPECT_EQ(changedNear(map->getChild(2)), 0);
}

TEST_F(MapMonitoring, AClickOnAPointShowsItsCameraAndNothingElseDoes) {
    open();
    window->mapViewOnCameraClicked(window->mapView(), map->getChild(2));
    ASSERT_EQ(touches->touched.size(), 1u);
    EXPECT_EQ(touches->touched[0], yard);
    window->mapViewOnCameraClicked(window->mapView(), nullptr);
    window->mapViewOnCameraClicked(window->mapView(), map->getChild(3));  // no such camera
    EXPECT_EQ(touches->touched.size(), 1u);
}

TEST_F(MapMonitoring, AMissingPictureIsFetchedOnceAndAPresentOneIsNot) {
    std::vector<uint8_t> reply = {'-', '-'};
    const std::vector<uint8_t> jpeg = tinyJpeg();
    reply.insert(reply.end(), jpeg.begin(), jpeg.end());
    reply.push_back('\n');
    fake->table[kMapImage] = QVTest::FakeRecorder::Answer(std::string(reply.begin(), reply.end()),
                                                          std::nullopt, 200, "image/jpeg");
    open();
    ASSERT_EQ(fake->sentWith(kMapImage).size(), 1u);
    EXPECT_NE(fake->sentWith(kMapImage)[0]->url().find("4"), std::string::npos);
    fake->answer();
    ASSERT_TRUE(map->getSample());
    EXPECT_FALSE(window->isLoadingPicture());
    window->close();

    open();
    EXPECT_EQ(fake->sentWith(kMapImage).size(), 1u);
}

TEST_F(MapMonitoring, AClosedWindowLeavesTheManagersListeners) {
    open();
    QPointer<QVMapMonitoringSheet> opened = window;
    EXPECT_TRUE(window->isListening());
    window->close();
    // Still there until its deletion runs, but deaf already.
    ASSERT_FALSE(opened.isNull());
    EXPECT_FALSE(window->isListening());
    event(3000, "gate-uuid");
    EXPECT_FALSE(window->mapView()->hasAlertedCameras());
    QTRY_VERIFY(opened.isNull());  // it deletes itself
    event(3000, "gate-uuid");
}

}  // namespace
}  // namespace Ui::Monitor
