// The events sidebar with a fake document window (the launcher) and fake
// clients: events through the viewer manager, the buttons' states, pictures
// asked for once, playback spans and remote texts kept out of markup.
#include "ui/events/QVEventsSideBarController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <map>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "EventFixtures.h"
#include "support/StubClient.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/manager/QVManager.h"

namespace {

using Bridge::QVEventRecord;
using QVLib::ParamName;
using Ui::EventPtr;
using Ui::QVEventsSideBarController;

using EventTesting::event;

// A client of the viewer that serves two cameras' live video only.
class FakeClient : public QVTest::StubClient {
  public:
    QVLib::Container* addCamera(const std::string& uuid, const std::string& name) {
        QVLib::Container* camera = own_->createChild();
        camera->setParam(ParamName::UUID, uuid);
        camera->setParam(ParamName::Name, name);
        return camera;
    }
};

// A recorder client: it also keeps events and their pictures.
class FakeRecorder final : public FakeClient, public Viewer::IQVStreamingClient {
  public:
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int startPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&, const Bridge::RecordedSpan&, double,
                           std::chrono::seconds, int) override {
        return -1;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int setPlaybackSpeed(float, int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int getOldestSegmentWithBlock(int, Viewer::SegmentsBlock) override { return -2; }
    int listSegmentsWithBlock(int, const Bridge::RecordedSpan&, Viewer::SegmentsBlock) override { return -2; }
    int listEventsWithBlock(int, const Bridge::RecordedSpan&, int, Viewer::EventsBlock) override {
        return -2;
    }
    int getEventSampleWithBlock(int eventId, Viewer::EventSampleBlock block) override {
        asked.push_back(eventId);
        if (answer != 0) return answer;
        pending[eventId] = std::move(block);
        return 0;
    }
    int removeRecordedVideo(int, double, double, Viewer::RemoveRecordingsBlock) override { return -2; }
    int listTimezones(Bridge::RecorderCompletion) override { return -1; }

    int answer = 0;
    std::vector<int> asked;
    std::map<int, Viewer::EventSampleBlock> pending;
};

// The document window's side: cameras by unique id, their clients, and
// what the sidebar asked it to do.
struct Launcher final : Ui::QVPlaybackLauncherProtocol {
    void playbackLaunchCamera(const QString& uuid, Source source, double startTime,
                              double duration) override {
        plays.push_back({uuid.toStdString(), source, startTime, duration});
    }
    QVLib::Container* deviceFinderFindByUUID(const QString& uuid) override {
        for (const auto& client : clients)
            for (QVLib::Container* camera : client->container()->getChildren())
                if (camera->getParam(ParamName::UUID, false) == uuid.toStdString()) return camera;
        return nullptr;
    }
    std::shared_ptr<Viewer::QVIClient> clientForCamera(QVLib::Container* camera) override {
        for (const auto& client : clients)
            if (camera->getParent() == client->container()) return client;
        return nullptr;
    }
    void closeEventsSidebar() override { ++closes; }

    struct Play {
        std::string uuid;
        Source source;
        double start;
        double duration;
    };
    std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
    std::vector<Play> plays;
    int closes = 0;
};

class EventsSidebarTest : public ::testing::Test {
  protected:
    EventsSidebarTest() {
        recorder->addCamera("A", "Gate");
        camera->addCamera("C", "Hall");
        launcher.clients = {recorder, camera};
        sidebar->resize(360, 480);
    }

    // Rows newest first.
    std::vector<int> rowIds() const {
        std::vector<int> ids;
        const Ui::QVEventListControl* list = sidebar->eventListControl();
        for (int row = 0; row < static_cast<int>(list->events().size()); ++row)
            ids.push_back(list->eventAtRow(row)->eventId());
        return ids;
    }
    void clickRow(int row) {
        QTableView* table = sidebar->eventListControl()->tableView();
        const QRect cell = table->visualRect(table->model()->index(row, Ui::QVEventListControl::kDescColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Paints the rows, which asks for the pictures the rows need.
    void showRows() {
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        sidebar->repaint();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeClient> camera = std::make_shared<FakeClient>();
    Launcher launcher;
    std::unique_ptr<QVEventsSideBarController> sidebar =
        std::make_unique<QVEventsSideBarController>(&launcher, timers);
};

TEST_F(EventsSidebarTest, EventsComeThroughTheManagerAndTheButtonsFollowSelectionAndRemoval) {
    EXPECT_FALSE(sidebar->canPlay() || sidebar->canRemove() || sidebar->canRemoveAll());
    EXPECT_FALSE(sidebar->removeAllButton()->isEnabled());

    const std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create(Viewer::ManagerContext{});
    manager->addEventListener(sidebar->eventListener());
    manager->onEventRec(event(3000, "A", 100, 1), recorder.get());
    manager->onEventRec(event(3000, "A", 110, 2), recorder.get());
    manager->onEventRec(event(3001, "A", 115, 3), recorder.get());
    sidebar->nvrOnEvent(nullptr, event(2000, "A", 120, 4));
    EXPECT_EQ(rowIds(), (std::vector<int>{4, 2, 1})) << "the end event closed its start";
    EXPECT_TRUE(sidebar->canRemoveAll());
    EXPECT_TRUE(sidebar->removeAllButton()->isEnabled());
    EXPECT_FALSE(sidebar->canPlay());

    showRows();
    clickRow(1);
    ASSERT_EQ(sidebar->selectedEvent()->eventId(), 2);
    EXPECT_TRUE(sidebar->canPlay() && sidebar->playButton()->isEnabled());
    EXPECT_TRUE(sidebar->canRemove() && sidebar->removeButton()->isEnabled());
    sidebar->playButton()->click();
    ASSERT_EQ(launcher.plays.size(), 1u);
    EXPECT_EQ(launcher.plays[0].uuid, "A");
    EXPECT_EQ(launcher.plays[0].source, Ui::QVPlaybackLauncherProtocol::Source::Recorder);

    // Removing the selected row: the row that takes its place stays
    // selected, and the sidebar's selected event follows it.
    sidebar->removeButton()->click();
    EXPECT_EQ(rowIds(), (std::vector<int>{4, 1}));
    ASSERT_EQ(sidebar->selectedEvent(), sidebar->eventListControl()->getSelectedEvent());
    EXPECT_EQ(sidebar->selectedEvent()->eventId(), 1);
    EXPECT_TRUE(sidebar->canPlay() && sidebar->canRemove() && sidebar->canRemoveAll());
    sidebar->removeButton()->click();
    EXPECT_EQ(rowIds(), (std::vector<int>{4}));
    EXPECT_FALSE(sidebar->selectedEvent() || sidebar->canPlay() || sidebar->canRemove());
    sidebar->onRemove();  // nothing selected: nothing goes
    EXPECT_EQ(rowIds(), (std::vector<int>{4}));
    sidebar->onEventRecord(event(3000, "A", 125, 8), nullptr);

    // A filter hides the other row; removing the last shown row leaves
    // nothing to remove although an event is still held.
    sidebar->searchControl()->setText("camera motion");
    EXPECT_EQ(rowIds(), (std::vector<int>{4}));
    clickRow(0);
    sidebar->onRemove();
    EXPECT_TRUE(rowIds().empty());
    EXPECT_EQ(sidebar->eventListControl()->allEvents().size(), 1u);
    EXPECT_FALSE(sidebar->canRemoveAll());
    sidebar->searchControl()->clear();
    EXPECT_EQ(rowIds(), (std::vector<int>{8}));

    // Remove all: nothing to remove until the next event comes.
    manager->onEventRec(event(3000, "A", 130, 5), recorder.get());
    sidebar->removeAllButton()->click();
    EXPECT_TRUE(sidebar->eventListControl()->allEvents().empty());
    EXPECT_FALSE(sidebar->canRemoveAll());
    manager->onEventRec(event(3000, "A", 140, 6), recorder.get());
    EXPECT_TRUE(sidebar->canRemoveAll());

    sidebar->hideButton()->click();
    EXPECT_EQ(launcher.closes, 1);

    // The manager may outlive the sidebar: its deliveries are dropped.
    sidebar.reset();
    manager->onEventRec(event(3000, "A", 150, 7), recorder.get());
}

TEST_F(EventsSidebarTest, PlayingAnEventStartsASecondEarlyAndCoversItsSpan) {
    struct Case {
        double duration;
        double expected;
    };
    for (const Case& c : {Case{12.3, 14.3}, Case{-1, 30}, Case{0, 30}, Case{0.2, 2.2}}) {
        const EventPtr e = event(3000, "A", 500, 1);
        e->setDuration(c.duration);
        launcher.plays.clear();
        sidebar->playEvent(e);
        ASSERT_EQ(launcher.plays.size(), 1u);
        EXPECT_DOUBLE_EQ(launcher.plays[0].start, 499) << c.duration;
        EXPECT_DOUBLE_EQ(launcher.plays[0].duration, c.expected) << c.duration;
    }
    // A double click plays too.
    launcher.plays.clear();
    sidebar->onEventRecord(event(3000, "A", 10, 2), nullptr);
    showRows();
    clickRow(0);
    QTableView* table = sidebar->eventListControl()->tableView();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {},
                       table->visualRect(table->model()->index(0, 1)).center());
    ASSERT_EQ(launcher.plays.size(), 1u);
    EXPECT_DOUBLE_EQ(launcher.plays[0].start, 9);
}

TEST_F(EventsSidebarTest, EachEventsPictureIsAskedForOnceAndAFailureKeepsThePlaceholder) {
    const EventPtr answered = event(3000, "A", 10, 1);
    const EventPtr failed = event(3000, "A", 20, 2);
    const EventPtr unknownCamera = event(3000, "X", 30, 3);
    const EventPtr notRecorded = event(3000, "C", 40, 4);
    const EventPtr gone = event(3000, "A", 50, 5);
    for (const EventPtr& e : {answered, failed, unknownCamera, notRecorded, gone})
        sidebar->onEventRecord(e, nullptr);
    showRows();
    EXPECT_EQ(recorder->asked, (std::vector<int>{5, 2, 1})) << "each shown start of a known recorder camera";
    ASSERT_TRUE(unknownCamera->sample()) << "the list's placeholder";
    EXPECT_EQ(unknownCamera->sample()->getWidth(), 80);

    const QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    recorder->pending[1](std::nullopt, picture);
    EXPECT_EQ(answered->sample().get(), picture.get());
    recorder->pending[2](std::string("error"), QVLib::AutoVideoSample());
    ASSERT_TRUE(failed->sample());
    EXPECT_EQ(failed->sample()->getWidth(), 80);

    // Asked again (a reload, a repaint, or the list asking directly): never
    // a second request, whatever the first one's fate.
    sidebar->eventListControl()->updateEvent(1);
    showRows();
    for (const EventPtr& e : {answered, failed, unknownCamera, notRecorded})
        EXPECT_EQ(sidebar->eventListSampleForEvent(*sidebar->eventListControl(), e), -1);
    EXPECT_EQ(recorder->asked.size(), 3u);

    // A request the client could not send returns its code.
    recorder->answer = 253;
    EXPECT_EQ(sidebar->eventListSampleForEvent(*sidebar->eventListControl(), event(3000, "A", 60, 6)), 253);

    // An answer after the event and the sidebar are gone does nothing.
    auto lateBlock = std::move(recorder->pending[5]);
    sidebar->onRemoveAll();
    sidebar.reset();
    lateBlock(std::nullopt, picture);
    EXPECT_EQ(gone->sample().get(), picture.get()) << "the event still held by the test takes it";
}

TEST_F(EventsSidebarTest, RemoteTextsReachRichTextEscaped) {
    recorder->addCamera("M", "<img src=\"file:///etc/hostname\"><b>Yard</b> & co");
    const EventPtr alarm = event(105, "M", 0, 1);
    alarm->setCustomTitle("<a href=\"http://x\">Door</a>");
    alarm->setComment("</qt><font color=blue>opened</font>");
    sidebar->onEventRecord(alarm, nullptr);

    const QAbstractItemModel* model = sidebar->eventListControl()->tableView()->model();
    const QString tip =
        model->data(model->index(0, Ui::QVEventListControl::kDescColumn), Qt::ToolTipRole).toString();
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    for (const char* markup : {"<img", "<b>Yard", "<a ", "</qt><font", "& co"})
        EXPECT_FALSE(tip.contains(markup)) << markup << " in " << tip.toStdString();

    // Read back as rich text, it says exactly what the list shows.
    QTextDocument document;
    document.setHtml(tip);
    const QString title = sidebar->eventListControl()->attributedTitleFromEvent(alarm).text;
    EXPECT_EQ(
        document.toPlainText().replace(QChar::LineSeparator, u'\n').replace(QChar::ParagraphSeparator, u'\n'),
        title);
    EXPECT_TRUE(title.startsWith("<img src=\"file:///etc/hostname\"><b>Yard</b> & co\n"));
    EXPECT_TRUE(tip.contains("color:#ff0000")) << "an alarm stays red";

    // The search matches the texts as written.
    sidebar->searchControl()->setText("<b>yard");
    EXPECT_EQ(rowIds(), (std::vector<int>{1}));
}

// A user selects an event, a newer one arrives above it: the highlight and
// Play stay with the chosen event.
TEST_F(EventsSidebarTest, ANewerEventLeavesTheChosenEventSelectedAndPlayed) {
    const std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create(Viewer::ManagerContext{});
    manager->addEventListener(sidebar->eventListener());
    manager->onEventRec(event(3000, "A", 100, 1), recorder.get());
    manager->onEventRec(event(3001, "A", 104, 2), recorder.get());
    showRows();
    clickRow(0);
    ASSERT_EQ(sidebar->selectedEvent()->eventId(), 1);

    manager->onEventRec(event(2000, "A", 200, 3), recorder.get());
    EXPECT_EQ(rowIds(), (std::vector<int>{3, 1}));
    ASSERT_TRUE(sidebar->selectedEvent());
    EXPECT_EQ(sidebar->selectedEvent()->eventId(), 1);
    sidebar->playButton()->click();
    ASSERT_EQ(launcher.plays.size(), 1u);
    EXPECT_DOUBLE_EQ(launcher.plays[0].start, 99) << "the chosen event, not the newest";

    QTest::qWait(50);
    const QImage picture = QVTest::saveScreenshot(*sidebar, "events_sidebar_selection_follows");
    QTableView* table = sidebar->eventListControl()->tableView();
    const QColor highlight = table->palette().color(QPalette::Highlight);
    const auto highlighted = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, Ui::QVEventListControl::kDescColumn));
        const QPoint inside = table->viewport()->mapTo(sidebar.get(), cell.topRight() + QPoint(-3, 3));
        return picture.pixelColor(inside) == highlight;
    };
    EXPECT_FALSE(highlighted(0)) << "the newer event is not highlighted";
    EXPECT_TRUE(highlighted(1)) << "the chosen event keeps its highlight";
}

TEST_F(EventsSidebarTest, APictureOfTheSidebar) {
    const EventPtr closed = event(3000, "A", 100, 1);
    sidebar->onEventRecord(closed, nullptr);
    sidebar->onEventRecord(event(3001, "A", 112.4, 2), nullptr);
    sidebar->onEventRecord(event(2000, "C", 130, 3), nullptr);
    const EventPtr alarm = event(105, "A", 140, 4);
    alarm->setCustomTitle("Door");
    alarm->setComment("Back door opened");
    sidebar->onEventRecord(alarm, nullptr);
    showRows();
    recorder->pending[1](std::nullopt, QVLib::VideoSample::createBuiltinJpeg80x60());
    clickRow(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    QTest::qWait(50);
    const QImage picture = QVTest::saveScreenshot(*sidebar, "events_sidebar");
    ASSERT_FALSE(picture.isNull());
    // Text in the title bar, the rows and the buttons.
    EXPECT_GT(QVTest::darkPixels(picture, picture.rect()), 500);
    EXPECT_TRUE(sidebar->playButton()->isEnabled());
}

}  // namespace
