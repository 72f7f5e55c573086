// The wizard's states and requests against a recorder that answers from a
// table, with the delays on a manual clock: the road by hand and from a
// detected camera, the required-field alert, failures of every request, and
// closing with requests outstanding.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "platform/core/Timers.h"
#include "ui/addcamera/AddCameraWizard.h"
#include "ui/addcamera/FakeRecorder.h"
#include "viewer/log/Logger.h"

namespace Ui::AddCamera {
namespace {

using QVLib::ParamName;
using namespace std::chrono_literals;

const char* const kCatalogue =
    R"({"ver":"2","brands":[{"name":"Axis","models":[{"name":"M1011","modes":[{"name":"MJPEG","id":"Axis.M1011"}]}]}]})";

std::string typeReply(bool passwordRequired) {
    QVLib::CapabilityList capabilities;
    QVLib::Capability address;
    address.type = QVLib::Capability::String;
    capabilities.setCapability(ParamName::Address, address);
    QVLib::Capability port;
    port.type = QVLib::Capability::Int;
    port.intDefault = 554;
    capabilities.setCapability(ParamName::Port, port);
    QVLib::Capability password;
    password.type = QVLib::Capability::String;
    password.setFlag0(!passwordRequired);
    capabilities.setCapability(ParamName::Password, password);
    return QVLib::writeCameraTypeJson("type", capabilities);
}

class Alerts final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(QVLib::Container*, const QString& title, const QString& message, const QString&,
                     const QString&) override {
        shown.push_back(title + " / " + message);
        return true;
    }
    std::vector<QString> shown;
};

class Wizard : public ::testing::Test {
  protected:
    void SetUp() override {
        log->setDelegate(alerts);
        recorder->table[130] = {kCatalogue};
        recorder->table[131] = {typeReply(false)};
        recorder->table[133] = {R"({"success":"1","id":"42"})"};
    }

    void open(QVariantList detected = {}, QVariantList unknown = {}) {
        AddCameraWizard::Hooks hooks;
        hooks.closeSheet = [this](int code) { codes.push_back(code); };
        hooks.requiredAlert = [this](const QString& title, const QString& text) {
            requiredAlerts.push_back(title + " / " + text);
        };
        hooks.focusCredentials = [this] { ++focused; };
        hooks.log = log;
        wizard = std::make_unique<AddCameraWizard>(recorder, detected, unknown, timers, hooks);
        wizard->infoControl().editFieldAtIndex = [this](int index) { edited.push_back(index); };
        wizard->windowDidLoad();
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    std::unique_ptr<AddCameraWizard> wizard;
    std::vector<int> codes;
    std::vector<QString> requiredAlerts;
    std::vector<int> edited;
    int focused = 0;
};

TEST_F(Wizard, AddsACameraEnteredByHandWithTheGenericTypeForThePlaceholder) {
    open();
    EXPECT_EQ(wizard->state(), WizardState::Credentials);
    EXPECT_EQ(wizard->page(), WizardPage::Credentials);
    EXPECT_TRUE(wizard->usernameControl().isAddressVisible);
    EXPECT_EQ(focused, 1);
    ASSERT_EQ(recorder->sentWith(130).size(), 1U);
    // Next waits for the type list.
    EXPECT_FALSE(wizard->isNextEnabled());
    ASSERT_EQ(recorder->answer(), 1);
    EXPECT_TRUE(wizard->isNextEnabled());
    EXPECT_EQ(wizard->state(), WizardState::Credentials);

    wizard->usernameControl().address = QStringLiteral("http://viewer:pw@10.0.0.9:8554/live");
    wizard->usernameControl().username = QStringLiteral("admin");
    wizard->usernameControl().password = QStringLiteral("secret");
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::Types);
    EXPECT_EQ(wizard->page(), WizardPage::Types);

    wizard->onNext();  // the placeholder is selected
    EXPECT_EQ(wizard->state(), WizardState::LoadingType);
    EXPECT_FALSE(wizard->isNextEnabled());
    ASSERT_EQ(recorder->sentWith(131).size(), 1U);
    EXPECT_TRUE(recorder->sentWith(131)[0]->urlEndsWith("/cameratypes/types/%20ONVIF.IpCamera"))
        << recorder->sentWith(131)[0]->url();
    wizard->onNext();  // nothing while the type loads
    EXPECT_EQ(recorder->sentWith(131).size(), 1U);

    ASSERT_EQ(recorder->answer(), 1);
    EXPECT_EQ(wizard->state(), WizardState::Parameters);
    EXPECT_EQ(wizard->page(), WizardPage::Parameters);
    EXPECT_FALSE(wizard->infoControl().isLocked());
    EXPECT_TRUE(wizard->isNextEnabled());
    EXPECT_TRUE(edited.empty());
    timers.advance(499ms);
    EXPECT_TRUE(edited.empty());
    timers.advance(1ms);
    EXPECT_EQ(edited, std::vector<int>{1});

    QVLib::Container* page = wizard->infoControl().container();
    EXPECT_EQ(page->getParam(ParamName::Port, false), "8554");  // typed, not the default
    page->setParam(ParamName::Address, "HTTPS://10.0.0.10:9000");
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::Adding);
    EXPECT_TRUE(wizard->infoControl().isLocked());
    ASSERT_EQ(recorder->sentWith(133).size(), 1U);
    const QVTest::FakeRecorder::Sent& add = *recorder->sentWith(133)[0];
    EXPECT_EQ(add.method, "POST");
    EXPECT_EQ(add.field("Address"), "10.0.0.10");
    // The Address row is cleaned of scheme and port; Port keeps its own row.
    EXPECT_EQ(add.field("Port"), "8554");
    EXPECT_EQ(add.field("UserName"), "admin");
    EXPECT_EQ(add.field("Password"), "secret");
    EXPECT_EQ(add.field("DeviceType"), " ONVIF.IpCamera");
    EXPECT_EQ(add.body().find("viewer"), std::string::npos) << add.body();
    EXPECT_TRUE(codes.empty());
    recorder->answer();
    EXPECT_EQ(codes, std::vector<int>{42});
    EXPECT_TRUE(alerts->shown.empty());
}

// A camera that serves its stream at a path of its own, added with the
// recorder's generic RTSP type: the URL typed on the first page is the
// stream's, path included, without asking for it again.
TEST_F(Wizard, AStreamTypeTakesTheTypedUrlWithItsPath) {
    recorder->table[130] = {
        R"({"ver":"2","brands":[{"name":"Axis","models":[{"name":"M1011","modes":[{"name":"MJPEG","id":"Axis.M1011"}]}]},)"
        R"({"name":"RTSP Stream","models":[{"name":"RTSP Stream","modes":[{"name":"RTSP","id":" IpCamera.rtsp"}]}]}]})"};
    QVLib::CapabilityList capabilities;
    QVLib::Capability uri;
    uri.type = QVLib::Capability::String;
    uri.stringDefault = "rtsp://camera.example:554/live";
    capabilities.setCapability(ParamName::StreamUri, uri);
    recorder->table[131] = {QVLib::writeCameraTypeJson(" IpCamera.rtsp", capabilities)};
    open();
    ASSERT_EQ(recorder->answer(), 1);
    wizard->usernameControl().address = QStringLiteral("rtsp://127.0.0.1:8554/h264_audio");
    wizard->onNext();
    ASSERT_EQ(wizard->page(), WizardPage::Types);
    QVRecSelectCamTypeControl& types = wizard->selectCamTypeControl();
    const int brand = static_cast<int>(types.brands().indexOf(QStringLiteral("RTSP Stream")));
    ASSERT_GE(brand, 0) << types.brands().join(u',').toStdString();
    types.setSelectedBrandIndex(brand);
    wizard->onNext();
    ASSERT_EQ(recorder->answer(), 1);
    ASSERT_EQ(wizard->page(), WizardPage::Parameters);
    EXPECT_EQ(wizard->infoControl().container()->getParam(ParamName::StreamUri, false),
              "rtsp://127.0.0.1:8554/h264_audio");
    wizard->onNext();
    ASSERT_EQ(recorder->sentWith(133).size(), 1U);
    EXPECT_EQ(recorder->sentWith(133)[0]->field("DeviceType"), " IpCamera.rtsp");
    EXPECT_EQ(recorder->sentWith(133)[0]->field("StreamUri"), "rtsp://127.0.0.1:8554/h264_audio");
}

QVariantMap detectedCamera(bool withType) {
    QVariantMap camera{
        {QStringLiteral("values"), QVariantMap{{QStringLiteral("Name"), QStringLiteral("Porch")}}},
        {QStringLiteral("Brand"), QStringLiteral("Axis")},
        {QStringLiteral("Address"),
         QVariantList{QVariantMap{{QStringLiteral("Address"), QStringLiteral("10.0.0.1")},
                                  {QStringLiteral("Port"), 80}},
                      QVariantMap{{QStringLiteral("Address"), QStringLiteral("10.0.0.2")},
                                  {QStringLiteral("Port"), 8080},
                                  {QStringLiteral("Protocol"), QStringLiteral("https")}}}}};
    if (withType) camera[QStringLiteral("DeviceType")] = QStringLiteral("Axis.M1011");
    return camera;
}

TEST_F(Wizard, DetectedCameraWithATypeSkipsTheTypePage) {
    open({detectedCamera(true)});
    EXPECT_EQ(wizard->state(), WizardState::Detected);
    EXPECT_EQ(wizard->page(), WizardPage::Detected);
    EXPECT_FALSE(wizard->isNextVisible());
    recorder->answer();
    EXPECT_EQ(wizard->state(), WizardState::Detected);

    wizard->autodetectControl()->setSelectedCameraAddress(1);
    wizard->autodetectControl()->onAddDetected();
    EXPECT_EQ(wizard->state(), WizardState::Credentials);
    EXPECT_TRUE(wizard->isNextVisible());
    EXPECT_FALSE(wizard->usernameControl().isAddressVisible);
    wizard->usernameControl().address =
        QStringLiteral("10.9.9.9:1234");  // overwritten by the detected address
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::LoadingType);
    EXPECT_EQ(wizard->page(), WizardPage::Credentials);
    ASSERT_EQ(recorder->sentWith(131).size(), 1U);
    EXPECT_NE(recorder->sentWith(131)[0]->url().find("/cameratypes/types/Axis.M1011"), std::string::npos);
    recorder->answer();
    EXPECT_EQ(wizard->page(), WizardPage::Parameters);
    QVLib::Container* camera = wizard->newCamera();
    EXPECT_EQ(camera->getParam(ParamName::Name, false), "Porch");
    EXPECT_EQ(camera->getParam(ParamName::Address, false), "10.0.0.2");
    EXPECT_EQ(camera->getParam(ParamName::Port, false), "8080");
    EXPECT_EQ(camera->getParam(ParamName::Protocol, false), "https");
}

TEST_F(Wizard, DetectedCameraWithABrandPreselectsItAndByHandShowsTheAddress) {
    open({detectedCamera(false)});
    recorder->answer();
    wizard->autodetectControl()->onAddDetected();
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::Types);
    EXPECT_EQ(wizard->page(), WizardPage::Types);
    EXPECT_EQ(wizard->selectCamTypeControl().brands().at(wizard->selectCamTypeControl().selectedBrandIndex()),
              QStringLiteral("Axis"));
    wizard->onNext();
    EXPECT_NE(recorder->sentWith(131)[0]->url().find("/Axis.M1011"), std::string::npos);

    open({detectedCamera(false)});
    wizard->autodetectControl()->onAddOther();
    EXPECT_EQ(wizard->page(), WizardPage::Credentials);
    EXPECT_TRUE(wizard->usernameControl().isAddressVisible);
}

// The wizard goes forward only: Back changes neither the page nor the
// camera on any page, and the sheet does not offer it.
TEST_F(Wizard, BackChangesNothingOnAnyPage) {
    open({detectedCamera(false)});
    const auto params = [&] {
        std::vector<std::pair<int, std::string>> out;
        ParamName id{};
        std::string value;
        for (int i = 0; wizard->newCamera()->getParamAt(i, id, value) == 0; ++i)
            out.emplace_back(static_cast<int>(id), value);
        return out;
    };
    const auto back = [&](WizardState state, WizardPage page) {
        const auto before = params();
        wizard->onPrev();
        EXPECT_EQ(wizard->state(), state);
        EXPECT_EQ(wizard->page(), page);
        EXPECT_EQ(params(), before);
    };
    back(WizardState::Detected, WizardPage::Detected);
    ASSERT_EQ(recorder->answer(), 1);
    wizard->autodetectControl()->onAddOther();
    wizard->usernameControl().address = QStringLiteral("10.0.0.9:8554");
    back(WizardState::Credentials, WizardPage::Credentials);
    wizard->onNext();
    back(WizardState::Types, WizardPage::Types);
    wizard->onNext();
    back(WizardState::LoadingType, WizardPage::Types);
    ASSERT_EQ(recorder->answer(), 1);
    back(WizardState::Parameters, WizardPage::Parameters);
}

TEST_F(Wizard, EmptyRequiredParameterAlertsAndSendsNothing) {
    recorder->table[131] = {typeReply(true)};
    open();
    recorder->answer();
    wizard->usernameControl().address = QStringLiteral("10.0.0.9");
    wizard->onNext();
    wizard->onNext();
    recorder->answer();
    ASSERT_EQ(wizard->state(), WizardState::Parameters);
    edited.clear();
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::Parameters);
    EXPECT_TRUE(recorder->sentWith(133).empty());
    ASSERT_EQ(requiredAlerts.size(), 1U);
    EXPECT_EQ(requiredAlerts[0],
              QStringLiteral("%1 is required! / Enter the value of the parameter to continue.")
                  .arg(QString::fromStdString(QVLib::getParamDisplayName(ParamName::Password))));
    // The password row: Address, Port, Password in the list's order.
    EXPECT_EQ(edited, std::vector<int>{2});

    wizard->infoControl().container()->setParam(ParamName::Password, "pw");
    wizard->onNext();
    EXPECT_EQ(wizard->state(), WizardState::Adding);
    EXPECT_EQ(recorder->sentWith(133).size(), 1U);
}

TEST_F(Wizard, FailuresAlertAndCloseWithZero) {
    struct Case {
        const char* what;
        int number;
        QVTest::FakeRecorder::Answer answer;
        QString alert;
    };
    const Case cases[] = {
        {"type list transport",
         130,
         {"", Bridge::LoaderError{"posix", 1, "connection refused"}},
         "Could not connect to the Recorder / connection refused"},
        {"type list server error",
         130,
         {"<html>Internal error</html>", std::nullopt, 500, "text/html"},
         "Could not connect to the Recorder / "},
        {"type list without types",
         130,
         {R"({"ver":"1","types":"none"})"},
         "Could not connect to the Recorder / Invalid response"},
        {"type unreadable", 131, {"{}"}, "Could not connect to the Recorder / Invalid response"},
        {"add refused",
         133,
         {R"({"success":false,"message":"Camera limit reached"})"},
         "Could not connect to the server / Camera limit reached"},
        {"add transport",
         133,
         {"", Bridge::LoaderError{"url", -1001, "timed out"}},
         "Could not connect to the server / timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        recorder->table[c.number] = c.answer;
        codes.clear();
        alerts->shown.clear();
        open();
        recorder->answer();
        wizard->usernameControl().address = QStringLiteral("10.0.0.9");
        wizard->onNext();
        wizard->onNext();
        recorder->answer();
        wizard->onNext();
        recorder->answer();
        EXPECT_EQ(wizard->state(), WizardState::Failed);
        EXPECT_EQ(codes, std::vector<int>{0});
        ASSERT_EQ(alerts->shown.size(), 1U);
        EXPECT_TRUE(alerts->shown[0].startsWith(c.alert)) << alerts->shown[0].toStdString();
        EXPECT_EQ(recorder->openCount(), 0);
        recorder = std::make_shared<QVTest::FakeRecorder>();
    }
}

TEST_F(Wizard, OlderFlatTypeListSelectsOnvif) {
    recorder->table[130] = {R"({"ver":"1","types":[{"id":"A.1","name":"Acme | One"},
        {"id":"O.1","name":"ONVIF-Compatible IP Camera | Any"}]})"};
    open();
    recorder->answer();
    wizard->usernameControl().address = QStringLiteral("10.0.0.9");
    wizard->onNext();
    wizard->onNext();
    ASSERT_EQ(recorder->sentWith(131).size(), 1U);
    EXPECT_NE(recorder->sentWith(131)[0]->url().find("/cameratypes/types/O.1"), std::string::npos);
}

TEST_F(Wizard, CancelAtAnyStateDropsItsRequests) {
    // Cancel with the type list out, with the type out, with the add out,
    // and the wizard going away with the first edit pending.
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        recorder = std::make_shared<QVTest::FakeRecorder>();
        SetUp();
        codes.clear();
        edited.clear();
        open();
        if (step >= 1) {
            recorder->answer();
            wizard->usernameControl().address = QStringLiteral("10.0.0.9");
            wizard->onNext();
            wizard->onNext();
        }
        if (step >= 2) {
            recorder->answer();
            if (step == 2) wizard->onNext();
        }
        if (step == 3) {
            wizard.reset();
            EXPECT_EQ(timers.pendingCount(), 0U);
            EXPECT_EQ(recorder->openCount(), 0);
            continue;
        }
        EXPECT_EQ(recorder->openCount(), 1);
        wizard->onCancel();
        EXPECT_EQ(codes, std::vector<int>{0});
        EXPECT_EQ(recorder->openCount(), 0);
        timers.advance(1s);
        EXPECT_TRUE(edited.empty());
        EXPECT_EQ(recorder->answer(), 0);
        EXPECT_EQ(codes, std::vector<int>{0});
    }
}

}  // namespace
}  // namespace Ui::AddCamera
