// The camera preview offscreen with real tiles on a manual clock: the
// connecting, showing and failed states, one tile at a time, and audio.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "support/StubClient.h"
#include "ui/monitor/QVPreviewControl.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/context/ViewerContext.h"

namespace Ui::Monitor {
namespace {

using QVLib::ParamName;

class Preview : public ::testing::Test {
  protected:
    Preview() {
        camera = client->container()->createChild();
        camera->setParam(ParamName::Name, "Gate");
        camera->setParamInt(ParamName::IsCamera, 1);
        other = client->container()->createChild();
        other->setParam(ParamName::Name, "Yard");
        other->setParamInt(ParamName::IsCamera, 1);
        QVLib::CapabilityList audio;
        audio.setCapability(ParamName::NeedAudio, QVLib::Capability());
        other->setCapabilities(audio);
        preview = std::make_unique<QVPreviewControl>([this](Viewer::IQVImageControlCallback* owner) {
            TileServices services;
            services.timers = timers;
            services.clock = clock;
            auto tile = std::make_shared<QVImageStreamControl>(owner, context, services);
            made.push_back(tile);
            return tile;
        });
        preview->resize(320, 240);
        preview->show();
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext context{clock};
    std::shared_ptr<QVTest::StubClient> client = std::make_shared<QVTest::StubClient>();
    QVLib::Container* camera = nullptr;
    QVLib::Container* other = nullptr;
    std::vector<std::weak_ptr<QVImageStreamControl>> made;
    std::unique_ptr<QVPreviewControl> preview;
};

TEST_F(Preview, ConnectsThenShowsTheTileAloneWithoutItsToolbar) {
    EXPECT_EQ(preview->state(), QVPreviewControl::State::Connecting);
    EXPECT_EQ(preview->statusControl()->text(), "Connecting to the camera.\n\nPlease wait...");
    EXPECT_TRUE(preview->statusControl()->isVisible());
    EXPECT_FALSE(preview->hasAudio());

    preview->previewCamera(camera, client);
    ASSERT_NE(preview->tile(), nullptr);
    EXPECT_EQ(preview->state(), QVPreviewControl::State::Showing);
    EXPECT_EQ(preview->tile()->camera(), camera);
    EXPECT_TRUE(preview->tile()->isRunning());
    EXPECT_FALSE(preview->statusControl()->isVisible());
    QWidget* view = preview->tile()->view();
    EXPECT_EQ(view->parentWidget(), preview.get());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), preview->rect());
    ASSERT_NE(preview->tile()->toolbar(), nullptr);
    EXPECT_FALSE(preview->tile()->toolbar()->isVisible());
    EXPECT_FALSE(preview->hasAudio());
}

TEST_F(Preview, ASecondPreviewStopsAndDropsTheFirstTile) {
    preview->previewCamera(camera, client);
    std::shared_ptr<QVImageStreamControl> first = preview->tile();
    preview->previewCamera(other, client);
    EXPECT_NE(preview->tile(), first);
    EXPECT_FALSE(first->isRunning());
    EXPECT_NE(first->view()->parentWidget(), preview.get());
    first.reset();
    EXPECT_TRUE(made[0].expired());
    EXPECT_TRUE(preview->hasAudio());
}

TEST_F(Preview, AFailureShowsItsMessageAlone) {
    preview->previewCamera(camera, client);
    std::weak_ptr<QVImageStreamControl> tile = preview->tile();
    preview->clientFailed("timeout");
    EXPECT_EQ(preview->state(), QVPreviewControl::State::Failed);
    EXPECT_EQ(preview->statusControl()->text(), "Could not connect to the camera.\n\rtimeout");
    EXPECT_TRUE(preview->statusControl()->isVisible());
    EXPECT_EQ(preview->tile(), nullptr);
    EXPECT_TRUE(tile.expired());
    EXPECT_FALSE(preview->hasAudio());
}

}  // namespace
}  // namespace Ui::Monitor
