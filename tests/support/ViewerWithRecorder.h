// End-to-end tests of the viewer with its embedded recorder, as the program
// makes them: the application on a fresh folder per test (ViewerAppTest),
// its recorder on ports the system picks with its data folder and access
// token, the document window connected to it, the recorder's REST interface
// reached with that token as curl reaches it, its cameras waited for, and the
// peers such tests run beside it: MJPEG cameras, the GStreamer RTSP camera
// and another recorder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QModelIndex>
#include <QSize>
#include <QString>
#include <QTest>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "app/recorder/QvrecorderChild.h"
#include "platform/widgets/Sheets.h"
#include "support/PeerProcess.h"
#include "support/ViewerApp.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/document/DocumentDevicesController.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/display/Display.h"

namespace ViewerTesting {

class ViewerWithRecorder : public ViewerAppTest {
  public:
    // The embedded recorder starts and its local client logs in within this.
    static constexpr int kStartWaitMs = 90000;
    // The client hears of a new camera and of events through its events
    // poll, which waits up to 20 s between requests.
    static constexpr int kCameraWaitMs = 180000;

    // Whether the tests need a real X display (xvfb-run) rather than the
    // offscreen platform; they skip without one.
    enum class Display { Any, Real };

  protected:
    explicit ViewerWithRecorder(Display display = Display::Any) : display_(display) {}

    void SetUp() override {
        if (display_ == Display::Real && QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
    }
    // What a test left open is closed before the window and the application
    // go, as at the program's end.
    void TearDown() override {
        if (QDialog* open = Platform::openSheetOf(nullptr)) open->reject();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget != window_.get() && widget->isVisible()) widget->close();
        QApplication::processEvents();
        window_.reset();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    // The application alone, started with its saved preferences as the
    // program starts it; whether its local client logged in to the embedded
    // recorder within kStartWaitMs.
    [[nodiscard]] bool startApp() {
        app_ = makeApp({}, ownFolders());
        app_->initApp(Ui::QVMacViewerApp::Preferences::Apply);
        return loggedIn();
    }

    // The application and its document window as the program makes them,
    // shown (at `size` when one is given) once the saved frame is applied,
    // and logged in to the embedded recorder; a fatal failure otherwise.
    void start(QSize size = {}) {
        ASSERT_NO_FATAL_FAILURE(startWindow(size));
        ASSERT_TRUE(loggedIn()) << log_->all();
    }

    // Closes the window (it saves) and quits the application, as the program
    // does at its end. The next start() is a new process as far as the
    // viewer's shared things go.
    void stop() {
        if (window_) window_->close();
        if (app_) app_->quit();
        window_.reset();
        app_.reset();
        context_.display = Viewer::TileDisplaySwitches();
    }

    // Whether the local client has a session with the embedded recorder,
    // waiting up to `waitMs` for one.
    bool loggedIn(int waitMs = kStartWaitMs) {
        return QTest::qWaitFor(
            [&] {
                return app_ && app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(QVLib::ParamName::IsSessionObtained) == "1";
            },
            waitMs);
    }

    // The embedded recorder's access token and where it listens.
    std::string recorderToken() const { return app_->serviceThread().localAccessToken(); }
    std::string recorderUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Ui::LocalRecorder::portFromToken(recorderToken())) + path;
    }
    // A request to the embedded recorder's REST interface (`path` below its
    // address, "/qvnvr/devices") with its token, as curl sends it.
    QVTest::CurlReply api(const std::string& method, const std::string& path, const std::string& body = {}) {
        return QVTest::curlRequest(":" + recorderToken(), method, recorderUrl(path), body);
    }

    // Adds a camera (`json`: its fields) through the REST interface; false,
    // with the reply as the failure, when the recorder refuses it.
    [[nodiscard]] bool postCamera(const std::string& json) {
        const QVTest::CurlReply reply = api("POST", "/qvnvr/devices", json);
        const bool added = reply.body.find("\"success\": \"true\"") != std::string::npos;
        EXPECT_TRUE(added) << json << "\n" << reply.status << " " << reply.body;
        return added;
    }
    // The fields of an MJPEG camera at 127.0.0.1:`port`; `more`: further
    // members (", \"Schedule\": 1").
    static std::string mjpegCamera(const std::string& name, int port, const std::string& more = {}) {
        return R"({"DeviceType": " IpCamera.mjpeg", "Name": ")" + name +
               R"(", "StreamUri": "http://127.0.0.1:)" + std::to_string(port) + R"(/")" + more + "}";
    }

    // The local client's camera named `name` once it lists it within
    // `waitMs`; null otherwise.
    QVLib::Container* waitForCamera(const std::string& name, int waitMs = kCameraWaitMs) {
        QVLib::Container* camera = nullptr;
        [[maybe_unused]] const bool listed = QTest::qWaitFor(
            [&] {
                Viewer::QVMHClient* client = app_ ? app_->localClient() : nullptr;
                if (client != nullptr) camera = client->container()->findChild(QVLib::ParamName::Name, name);
                return camera != nullptr;
            },
            waitMs);
        return camera;
    }

    // An MJPEG camera (ffmpeg) on a free port of 127.0.0.1 showing `source`
    // (a lavfi graph; empty: the peer's own), its output in `log` under the
    // test's folder; null when it did not start. A test that starts one says
    // it needs ffmpeg (QV_REQUIRE_PROGRAMS).
    std::unique_ptr<QVTest::PeerProcess> startMjpegCamera(
        const std::string& source = "testsrc=s=320x240:r=10", const std::string& log = "ffmpeg.txt") {
        std::vector<std::string> arguments;
        if (!source.empty()) arguments = {"--source", source};
        auto camera = QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py", arguments, (root_ / log).string());
        return camera && camera->port() > 0 ? std::move(camera) : nullptr;
    }
    // The GStreamer RTSP camera on a free port of 127.0.0.1 (its streams
    // "/h264", "/h264_audio", ...), then the window as start() makes it;
    // the camera, or null with a failure when either did not start. A test
    // that calls this says it needs the camera (QV_REQUIRE_PEER with
    // QVTest::rtspCameraCanRun()).
    std::unique_ptr<QVTest::PeerProcess> startWithRtspCamera(QSize size = {}) {
        std::unique_ptr<QVTest::PeerProcess> camera = QVTest::startRtspCamera();
        if (camera->port() <= 0) {
            ADD_FAILURE() << "the RTSP camera did not start";
            return nullptr;
        }
        start(size);
        return HasFatalFailure() ? nullptr : std::move(camera);
    }

    // The window's tiles, those of other tabs included.
    std::vector<std::shared_ptr<Ui::QVImageStreamControl>> tiles() const {
        std::vector<std::shared_ptr<Ui::QVImageStreamControl>> found;
        const std::shared_ptr<Viewer::QVDisplay> display = window_ ? window_->display() : nullptr;
        for (int i = 0; display != nullptr && display->getImageControl(i) != nullptr; ++i)
            if (auto control =
                    std::dynamic_pointer_cast<Ui::QVImageStreamControl>(display->getImageControl(i)))
                found.push_back(std::move(control));
        return found;
    }
    // The first tile that shows `camera`, or null.
    std::shared_ptr<Ui::QVImageStreamControl> tileShowing(const QVLib::Container* camera) const {
        for (auto& tile : tiles())
            if (camera != nullptr && tile->camera() == camera) return tile;
        return nullptr;
    }

    // The cameras sidebar, and its row whose first line is `name` (invalid
    // when there is none).
    Ui::QVDeviceTreeControl& deviceTree() const {
        return *dynamic_cast<Ui::QVDeviceTreeControl*>(window_->devices().deviceControl());
    }
    QModelIndex sidebarRow(const QString& name) const {
        const QAbstractItemModel* model = deviceTree().tree()->model();
        const std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                if (index.siblingAtColumn(1).data().toString().section('\n', 0, 0) == name) return index;
                if (const QModelIndex below = find(index); below.isValid()) return below;
            }
            return QModelIndex();
        };
        return find({});
    }

    // The shown top-level window of that type, or null.
    template <class Window>
    static Window* topLevel() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<Window*>(widget); window != nullptr && window->isVisible())
                return window;
        return nullptr;
    }

    std::unique_ptr<Ui::QVMacViewerApp> app_;
    std::unique_ptr<Ui::MyDocument> window_;

  private:
    // What a reset may delete, as the program says: the recorder's data
    // folder and the folder of the viewer's settings.
    std::vector<std::string> ownFolders() const {
        return {dataFolder().string(), settingsFile().parent_path().string()};
    }

    void startWindow(QSize size) {
        app_ = makeApp({}, ownFolders());
        app_->initApp(Ui::QVMacViewerApp::Preferences::Apply);
        window_ = std::make_unique<Ui::MyDocument>(Ui::makeDocumentParts(*app_, [] {}));
        Ui::showRecorderStatus(*app_, *window_);
        Ui::addAboutItem(*app_, *window_);
        window_->loadMacSettings();
        if (size.isValid()) window_->resize(size);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The saved frame comes a moment after the window keys are read.
        QTest::qWait(3 * Ui::MyDocument::kApplyFrameDelayMs + 100);
    }

    Display display_;
};

// Another recorder beside the viewer's: qvrecorder as a program of its own,
// with its data, log and token under a folder of its own, on 127.0.0.1.
class OtherRecorder final : public QVTest::Qvrecorder {
  public:
    void TestBody() override {}
    ~OtherRecorder() override { end(); }

    // On ports the system picks (httpPort(), httpsPort() once started).
    void begin(Https https) {
        SetUp();
        startOnPickedPorts(https);
    }
    // On `httpPort`, plain HTTP only.
    void beginOn(uint16_t httpPort) {
        SetUp();
        start(httpPort, 0);
    }
    // Stops it and removes its folder.
    void end() {
        if (root_.empty()) return;
        TearDown();
        root_.clear();
    }

    using Qvrecorder::addDevice;
    using Qvrecorder::api;
    using Qvrecorder::console;
    using Qvrecorder::httpPort;
    using Qvrecorder::Https;
    using Qvrecorder::httpsPort;
    using Qvrecorder::httpUrl;
    using Qvrecorder::token;
    using Qvrecorder::waitStarted;
};

}  // namespace ViewerTesting
