// The window's real tiles: as the events sidebar's playback launcher it finds
// a camera by its UUID in the manager's tree and plays a recording in a free
// tile or the camera's own, never in another camera's; the View menu's tile
// display sheet acts on the tiles.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "support/StubClient.h"
#include "ui/document/MyDocument.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/TileFakes.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/manager/QVManager.h"
#include "viewer/context/ViewerContext.h"

namespace {

using QVLib::ParamName;
using Source = Ui::QVPlaybackLauncherProtocol::Source;

struct PlaybackCall {
    int cameraId;
    double startTime;
    double duration;
    double speed;
};

// A recorder client that keeps the playback requests it is asked for.
class FakeRecorder final : public QVTest::StubClient, public TileTesting::IdleStreamingClient {
  public:
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override {
        ++liveStarts;
        return -1;
    }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int startPlaybackVideo(int cameraId, const Viewer::NvrVideoDelegatePtr&, const Bridge::RecordedSpan& span,
                           double speed, std::chrono::seconds, int) override {
        plays.push_back({cameraId, Bridge::toReferenceSeconds(span.start),
                         std::chrono::duration<double>(span.length).count(), speed});
        return 0;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }

    std::vector<PlaybackCall> plays;
    int liveStarts = 0;
};

class DocumentPlayback : public ::testing::Test {
  protected:
    DocumentPlayback() {
        recorder->setParamValue(ParamName::Id, "1");
        recorder->setParamValue(ParamName::UUID, "recorder-uuid");
        manager->addClient(recorder);
        yard = addCamera("7", "yard-uuid");
        gate = addCamera("8", "gate-uuid");

        Ui::DocumentParts parts;
        parts.settings = &settings;
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.makeTile = [this]() -> Viewer::TilePtr {
            Ui::TileServices services;
            services.timers = timers;
            return std::make_shared<Ui::QVImageStreamControl>(manager.get(), viewer, services);
        };
        parts.context = &viewer;
        document = std::make_unique<Ui::MyDocument>(std::move(parts));
        document->resize(800, 600);
    }
    ~DocumentPlayback() override { document.reset(); }

    QVLib::Container* addCamera(const std::string& id, const std::string& uuid) {
        QVLib::Container* camera = recorder->container()->createChild();
        camera->setParam(ParamName::Id, id);
        camera->setParam(ParamName::UUID, uuid);
        return camera;
    }
    std::shared_ptr<Ui::QVImageStreamControl> tile(int index) const {
        return std::dynamic_pointer_cast<Ui::QVImageStreamControl>(
            document->display()->getImageControl(index));
    }
    int tilesWith(const QVLib::Container* camera) const {
        int n = 0;
        for (int i = 0; const Viewer::TilePtr t = document->display()->getImageControl(i); ++i)
            n += t->camera() == camera;
        return n;
    }

    QTemporaryDir dir;
    Platform::Settings settings{dir.filePath("viewer.conf")};
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(std::make_shared<QVLib::ManualClock>());
    Viewer::ViewerContext viewer{std::make_shared<QVLib::ManualClock>()};
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create({});
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    QVLib::Container* yard = nullptr;
    QVLib::Container* gate = nullptr;
    std::unique_ptr<Ui::MyDocument> document;
};

TEST_F(DocumentPlayback, FindsTheRecorderOrItsCameraByUuid) {
    const struct {
        QString uuid;
        QVLib::Container* found;
    } cases[] = {
        {"recorder-uuid", recorder->container()},
        {"gate-uuid", gate},
        {"yard-uuid", yard},
        {"unknown", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document->playback().deviceFinderFindByUUID(c.uuid), c.found) << c.uuid.toStdString();
    }
    EXPECT_EQ(document->playback().clientForCamera(gate), recorder);
    EXPECT_EQ(document->playback().clientForCamera(nullptr), nullptr);
}

TEST_F(DocumentPlayback, PlaysOnATileOfTheDisplayFromTheTimeForTheDurationAtSpeedOne) {
    document->playback().playbackLaunchCamera("yard-uuid", Source::Recorder, 800000000.5, 12);
    ASSERT_EQ(recorder->plays.size(), 1u);
    EXPECT_EQ(recorder->plays[0].cameraId, 7);
    EXPECT_DOUBLE_EQ(recorder->plays[0].startTime, 800000000.5);
    EXPECT_DOUBLE_EQ(recorder->plays[0].duration, 12);
    EXPECT_DOUBLE_EQ(recorder->plays[0].speed, 1);
    EXPECT_EQ(tilesWith(yard), 1);
    const auto played = tile(0);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->camera(), yard);
    EXPECT_FALSE(played->isLive());
    // The tile's view is in the window's grid.
    EXPECT_EQ(played->view()->parentWidget(), document->gridView());

    // Laying the grid out again (the window resized) keeps the recording.
    document->display()->updateLayout();
    timers->advance(std::chrono::seconds(2));
    EXPECT_FALSE(played->isLive());
    EXPECT_EQ(recorder->liveStarts, 0);
    EXPECT_EQ(recorder->plays.size(), 1u);
}

// A recording never takes another camera's tile: with a free tile it plays
// there and the camera's live tile stays live; the playing tile is marked
// with the recording's time and its Live button goes back to live video.
TEST_F(DocumentPlayback, ARecordingPlaysBesideTheLiveTilesMarkedAndLiveGoesBack) {
    const Viewer::TilePtr gateTile = document->display()->addCamera(gate, recorder);
    const Viewer::TilePtr yardTile = document->display()->addCamera(yard, recorder);
    std::dynamic_pointer_cast<Ui::QVImageStreamControl>(gateTile)->setIsSelected(true);

    document->playback().playbackLaunchCamera("yard-uuid", Source::Recorder, 800000000, 30);
    ASSERT_EQ(recorder->plays.size(), 1u);
    EXPECT_EQ(gateTile->camera(), gate) << "the selected tile's camera left the grid";
    EXPECT_EQ(yardTile->camera(), yard);
    EXPECT_FALSE(std::dynamic_pointer_cast<Ui::QVImageStreamControl>(yardTile)->isPlayingRecording())
        << "the camera's live tile plays the recording";
    ASSERT_EQ(tilesWith(yard), 2);
    std::shared_ptr<Ui::QVImageStreamControl> played;
    for (int i = 0; const auto t = tile(i); ++i)
        if (t->camera() == yard && t != yardTile) played = t;
    ASSERT_NE(played, nullptr);
    EXPECT_FALSE(played->isLive());
    EXPECT_FALSE(played->view()->isHidden());
    ASSERT_TRUE(played->isPlaybackMarkShown()) << "the recording is not marked";
    EXPECT_TRUE(played->playbackMark()->text().startsWith("Recording\n"))
        << played->playbackMark()->text().toStdString();
    EXPECT_FALSE(std::dynamic_pointer_cast<Ui::QVImageStreamControl>(yardTile)->isPlaybackMarkShown());
    document->show();
    QApplication::processEvents();
    const QImage picture = QVTest::saveScreenshot(*document, "document_playback_mark");
    const QRect mark(played->playbackMark()->mapTo(document.get(), QPoint(0, 0)),
                     played->playbackMark()->size());
    EXPECT_TRUE(played->playbackMark()->isVisible());
    EXPECT_GT(mark.width(), 60);

    // A second event of the camera plays in the tile that plays it already.
    document->playback().playbackLaunchCamera("yard-uuid", Source::Recorder, 800000100, 30);
    ASSERT_EQ(recorder->plays.size(), 2u);
    EXPECT_EQ(tilesWith(yard), 2);

    // Live: the tile goes back to the camera's live video.
    ASSERT_TRUE(played->buttonGotoEnd()->isEnabled());
    const int liveStarts = recorder->liveStarts;
    played->buttonGotoEnd()->click();
    timers->advance(std::chrono::seconds(1));
    EXPECT_TRUE(played->isLive());
    EXPECT_FALSE(played->isPlaybackMarkShown());
    EXPECT_GT(recorder->liveStarts, liveStarts) << "live video was not asked for";
    EXPECT_EQ(played->camera(), yard);
}

// With every tile of the tab taken, the camera's own tile plays the
// recording; a camera without one asks, and opens on a new tab if the user
// wants: the tab's cameras all stay.
TEST_F(DocumentPlayback, AFullGridPlaysInTheCamerasOwnTileOrOnANewTab) {
    QVLib::Container* porch = addCamera("9", "porch-uuid");
    std::vector<Viewer::TilePtr> shown;
    for (QVLib::Container* camera : {gate, gate, gate, yard})
        shown.push_back(document->display()->addCamera(camera, recorder));
    ASSERT_FALSE(document->display()->hasFreeTile());
    const auto cameras = [&] {
        std::vector<QVLib::Container*> list;
        for (const Viewer::TilePtr& t : shown) list.push_back(t->camera());
        return list;
    };
    const std::vector<QVLib::Container*> before = cameras();

    document->playback().playbackLaunchCamera("yard-uuid", Source::Recorder, 1000, 30);
    ASSERT_EQ(recorder->plays.size(), 1u);
    EXPECT_FALSE(shown[3]->isLive()) << "the camera's own tile does not play";
    EXPECT_EQ(cameras(), before);

    // Cancel: nothing plays, nothing moves.
    document->playback().playbackLaunchCamera("porch-uuid", Source::Recorder, 1000, 30);
    auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get()));
    ASSERT_NE(box, nullptr) << "no question for a full grid";
    EXPECT_EQ(box->text(), Ui::DocumentTabsController::kGridFullTitle);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->buttons().at(1)->click();
    QApplication::processEvents();
    EXPECT_EQ(recorder->plays.size(), 1u);
    EXPECT_EQ(cameras(), before);
    EXPECT_EQ(tilesWith(porch), 0);

    // New Tab: the recording plays on a new tab, shown; the first tab keeps its cameras.
    const QStringList tabs = document->tabsView()->items();
    document->playback().playbackLaunchCamera("porch-uuid", Source::Recorder, 1000, 30);
    box = qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get()));
    ASSERT_NE(box, nullptr);
    box->buttons().at(0)->click();
    QApplication::processEvents();
    ASSERT_EQ(recorder->plays.size(), 2u);
    EXPECT_EQ(recorder->plays[1].cameraId, 9);
    EXPECT_EQ(document->tabsView()->items().size(), tabs.size() + 1);
    EXPECT_EQ(document->tabsView()->items().value(2), "Tab #1");
    EXPECT_EQ(document->tabsView()->activeCellIndex(), 2);
    EXPECT_EQ(document->display()->screenIndex(), 1);
    ASSERT_NE(tile(0), nullptr);
    EXPECT_EQ(tile(0)->camera(), porch);
    EXPECT_TRUE(tile(0)->isPlaybackMarkShown());

    // The first tab's screen, as the display keeps it while another shows.
    const QVariantList saved =
        document->display()->screens().value(0).toMap().value("imageControls").toList();
    std::vector<std::string> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(saved.value(i).toMap().value("camId").toString().toStdString());
    const std::vector<std::string> expected = {"8", "8", "8", "7"};
    EXPECT_EQ(first, expected) << "a camera of the first tab went";
}

TEST_F(DocumentPlayback, AnUnknownCameraOrTheCloudPlaysNothing) {
    document->playback().playbackLaunchCamera("unknown", Source::Recorder, 1000, 30);
    document->playback().playbackLaunchCamera("yard-uuid", Source::Cloud, 1000, 30);
    EXPECT_TRUE(recorder->plays.empty());
    EXPECT_EQ(tilesWith(yard), 0);
}

// The View menu's tile display sheet acts on the window's tiles at once.
TEST_F(DocumentPlayback, TheTileDisplaySheetShowsTheCameraNamesInTheTiles) {
    const Viewer::TilePtr bound = document->display()->addCamera(gate, recorder);
    const auto tileControl = std::dynamic_pointer_cast<Ui::QVImageStreamControl>(bound);
    ASSERT_NE(tileControl, nullptr);
    ASSERT_TRUE(tileControl->camNameControl()->isHidden());

    QAction* item = document->actionFor(Ui::DocumentRules::Action::WindowPreferences);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    auto* sheet = dynamic_cast<Ui::QVPreferencesSheet*>(Platform::openSheetOf(document.get()));
    ASSERT_NE(sheet, nullptr) << "no tile display sheet";
    sheet->buttonName()->click();
    EXPECT_FALSE(tileControl->camNameControl()->isHidden()) << "the tile shows no camera name";
    sheet->buttonName()->click();
    EXPECT_TRUE(tileControl->camNameControl()->isHidden());
    sheet->onClose();
}

}  // namespace
