// The wizard's address and text rules, and its two simple pages: what is
// stored from a typed address, what a browser may be handed, how driver
// names are shortened, and how detected cameras are listed and chosen.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "ui/addcamera/AddCameraRules.h"
#include "ui/addcamera/WizardPages.h"

namespace Ui::AddCamera {
namespace {

using QVLib::ParamName;

TEST(AddCameraRules, TypedAddressSplitsIntoAddressPortAndProtocol) {
    struct Case {
        const char* typed;
        bool splits;
        const char* address;
        const char* port;
        const char* protocol;
    };
    const Case cases[] = {
        {"192.168.1.20:8080", true, "192.168.1.20", "8080", "http"},
        {"cam.local", true, "cam.local", "80", "http"},
        {"http://admin:secret@10.0.0.9:81/video", true, "10.0.0.9", "81", "http"},
        // A stream's URL names the host; its port is not the web interface's.
        {"rtsp://10.0.0.9:8554/live", true, "10.0.0.9", "", ""},
        {"  10.0.0.7  ", true, "10.0.0.7", "80", "http"},
        {"10.0.0.7:99999", false, "", "", ""},
        {"bad host", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QVLib::AutoContainer camera = QVLib::Container::create();
        EXPECT_EQ(applyTypedAddress(*camera, QString::fromLatin1(c.typed)), c.splits);
        EXPECT_EQ(camera->getParam(ParamName::Address, false), c.address);
        EXPECT_EQ(camera->getParam(ParamName::Port, false), c.port);
        EXPECT_EQ(camera->getParam(ParamName::Protocol, false), c.protocol);
        // Credentials typed into the address never reach the camera.
        EXPECT_FALSE(camera->hasParam(ParamName::Password, false));
    }
}

TEST(AddCameraRules, AStreamTypeTakesTheTypedAddressWithItsPath) {
    struct Case {
        const char* typed;
        const char* example;
        std::optional<std::string> uri;
    };
    const Case cases[] = {
        {"rtsp://10.0.0.9:8554/h264_audio", "rtsp://camera:554/live", "rtsp://10.0.0.9:8554/h264_audio"},
        {" http://10.0.0.9:81/video.cgi?res=1 ", "http://camera:80/video.mjpg",
         "http://10.0.0.9:81/video.cgi?res=1"},
        {"rtsp://viewer:pw@10.0.0.9/live", "rtsp://camera:554/live", "rtsp://10.0.0.9/live"},
        {"rtsp://10.0.0.9/a@b", "rtsp://camera:554/live", "rtsp://10.0.0.9/a@b"},
        {"10.0.0.9:8080", "http://camera:80/video.mjpg", "http://10.0.0.9:8080"},
        {"10.0.0.9:8554/live", "rtsp://camera:554/live", "rtsp://10.0.0.9:8554/live"},
        {"10.0.0.9", "", "http://10.0.0.9"},
        {"  ", "rtsp://camera:554/live", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(typedStreamUri(QString::fromLatin1(c.typed), c.example), c.uri) << c.typed;
}

TEST(AddCameraRules, OnlyWebAddressesReachTheBrowser) {
    struct Case {
        const char* text;
        std::optional<const char*> typed;     // what the credentials page opens
        std::optional<const char*> friendly;  // what the detected page opens
    };
    const Case cases[] = {
        {"10.0.0.5", "http://10.0.0.5:80", std::nullopt},
        {"https://cam.local/setup.html", "https://cam.local:80", "https://cam.local/setup.html"},
        {"http://10.0.0.5:8080/index.html", "http://10.0.0.5:8080", "http://10.0.0.5:8080/index.html"},
        {"HTTP://10.0.0.5/", "HTTP://10.0.0.5:80", "http://10.0.0.5/"},
        {"file:///etc/passwd", std::nullopt, std::nullopt},
        {"javascript:alert(1)", std::nullopt, std::nullopt},
        {"smb://server/share", std::nullopt, std::nullopt},
        {"rtsp://10.0.0.5:554/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QUrl> typed = typedAddressUrl(QString::fromLatin1(c.text));
        ASSERT_EQ(typed.has_value(), c.typed.has_value());
        if (typed) {
            EXPECT_EQ(typed->toString(), QUrl(QString::fromLatin1(*c.typed)).toString());
        }
        const std::optional<QUrl> friendly = friendlyAddressUrl(QString::fromLatin1(c.text));
        ASSERT_EQ(friendly.has_value(), c.friendly.has_value());
        if (friendly) {
            EXPECT_EQ(friendly->toString(), QString::fromLatin1(*c.friendly));
        }
    }
}

TEST(AddCameraRules, DriverNamesLoseCodecWordsFromTheEnd) {
    const std::pair<const char*, const char*> cases[] = {
        {"Axis | M1011 (MJPEG)", "Axis | M1011"},
        {"Axis | ONVIF", "Axis"},
        {"Generic | RTSP H.264", "Generic"},
        {"Foscam | FI8918W JPEG (H264)", "Foscam | FI8918W"},
        {"Brand | H264 Model", "Brand | H264 Model"},
        {"  Brand | Model  ", "Brand | Model"},
        {"ONVIF", ""},
    };
    for (const auto& [name, simple] : cases)
        EXPECT_EQ(simplifyDriverName(QString::fromLatin1(name)), QString::fromLatin1(simple)) << name;
}

TEST(AddCameraRules, DetectorAddressJoinsProtocolHostAndPort) {
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(ParamName::Address, "10.1.1.1");
    camera->setParam(ParamName::Port, "8080");
    EXPECT_EQ(detectorAddress(*camera), "://10.1.1.1:8080");
    camera->setParam(ParamName::Protocol, "http");
    EXPECT_EQ(detectorAddress(*camera), "http://10.1.1.1:8080");
}

QVariantMap detected(const QString& name, const std::vector<QString>& friendly) {
    QVariantMap camera;
    if (!name.isNull()) camera[QStringLiteral("values")] = QVariantMap{{QStringLiteral("Name"), name}};
    QVariantList addresses;
    for (const QString& f : friendly) {
        QVariantMap entry{{QStringLiteral("Address"), QStringLiteral("10.0.0.1")},
                          {QStringLiteral("Port"), 80}};
        if (!f.isNull()) entry[QStringLiteral("friendlyAddress")] = f;
        addresses.append(entry);
    }
    camera[QStringLiteral("Address")] = addresses;
    return camera;
}

TEST(DetectedCamerasPage, ListsRecognisedCamerasFirstAndTracksTheSelection) {
    std::vector<std::pair<std::optional<QVariantMap>, std::uint64_t>> chosen;
    QVRecAddAutodetectedCamera page({detected(QStringLiteral("Lobby"), {QStringLiteral("http://10.0.0.1/"),
                                                                        QStringLiteral("http://10.0.0.2/")}),
                                     detected(QStringLiteral("Yard"), {QStringLiteral("http://10.0.0.3/")})},
                                    {detected(QString(), {QString()})},
                                    [&](const std::optional<QVariantMap>& camera, std::uint64_t index) {
                                        chosen.emplace_back(camera, index);
                                    });

    // A device without a name is listed by its address.
    EXPECT_EQ(page.cameraNames(),
              (QStringList{QStringLiteral("Lobby"), QStringLiteral("Yard"), QStringLiteral("10.0.0.1:80")}));
    EXPECT_EQ(page.addDetectedName(), QStringLiteral("Add IP Camera: Lobby"));
    EXPECT_FALSE(page.hasSingleAddress());
    page.setSelectedCameraAddress(1);
    EXPECT_EQ(page.selectedAddress(), QStringLiteral("http://10.0.0.2/"));

    // Another camera starts again at its first address.
    page.setSelectedCameraIndex(1);
    EXPECT_TRUE(page.hasSingleAddress());
    EXPECT_EQ(page.selectedCameraAddress(), 0U);
    EXPECT_EQ(page.selectedAddress(), QStringLiteral("http://10.0.0.3/"));

    // The unrecognised camera comes last; its one entry has no friendly
    // address, which still counts as one address.
    page.setSelectedCameraIndex(2);
    EXPECT_EQ(page.addDetectedName(), QStringLiteral("Add IP Camera: 10.0.0.1:80"));
    EXPECT_TRUE(page.hasSingleAddress());
    EXPECT_TRUE(page.cameraAddresses().isEmpty());
    EXPECT_EQ(page.selectedAddress(), std::nullopt);
    std::vector<QUrl> opened;
    page.onViewInBrowser([&](const QUrl& url) { opened.push_back(url); });
    EXPECT_TRUE(opened.empty());

    page.onAddDetected();
    page.onAddOther();
    ASSERT_EQ(chosen.size(), 2U);
    ASSERT_TRUE(chosen[0].first.has_value());
    EXPECT_EQ(cameraDisplayName(*chosen[0].first), QStringLiteral("10.0.0.1:80"));
    EXPECT_EQ(chosen[1].first, std::nullopt);
    EXPECT_EQ(chosen[1].second, 0U);
}

TEST(DetectedCamerasPage, ADeviceWithoutANameIsNamedByItsAddress) {
    const auto entry = [](const char* host, const char* port, const char* friendly) {
        QVariantMap e;
        if (host) e[QStringLiteral("Address")] = QString::fromLatin1(host);
        if (port) e[QStringLiteral("Port")] = QString::fromLatin1(port);
        if (friendly) e[QStringLiteral("friendlyAddress")] = QString::fromLatin1(friendly);
        return e;
    };
    struct Case {
        const char* name;
        QVariantList addresses;
        const char* shown;
    };
    const Case cases[] = {
        {"Lobby", {entry("10.0.0.5", "80", nullptr)}, "Lobby"},
        {"", {entry("10.0.0.5", "8554", nullptr)}, "10.0.0.5:8554"},
        {"  ", {entry("10.0.0.5", nullptr, nullptr)}, "10.0.0.5"},
        {nullptr,
         {entry(nullptr, nullptr, "http://10.0.0.6/"), entry("10.0.0.7", "80", nullptr)},
         "http://10.0.0.6/"},
        {"", {}, "Unknown Device"},
    };
    for (const Case& c : cases) {
        QVariantMap camera{{QStringLiteral("Address"), c.addresses}};
        if (c.name) camera[QStringLiteral("values")] = QVariantMap{{QStringLiteral("Name"), c.name}};
        EXPECT_EQ(cameraDisplayName(camera).toStdString(), c.shown);
    }
}

TEST(DetectedCamerasPage, ViewInBrowserOpensOnlyWebAddresses) {
    std::vector<QUrl> opened;
    const auto open = [&](const QUrl& url) { opened.push_back(url); };
    QVRecAddAutodetectedCamera page({detected(QStringLiteral("A"), {QStringLiteral("http://10.0.0.1:8080/"),
                                                                    QStringLiteral("file:///etc/passwd")})},
                                    {}, nullptr);
    page.onViewInBrowser(open);
    page.setSelectedCameraAddress(1);
    page.onViewInBrowser(open);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://10.0.0.1:8080/")));

    QVRecEnterCameraPassword credentials;
    credentials.onViewInBrowser(open);
    credentials.address = QStringLiteral("10.0.0.4/admin/index.html");
    credentials.onViewInBrowser(open);
    credentials.address = QStringLiteral("ftp://10.0.0.4/");
    credentials.onViewInBrowser(open);
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("http://10.0.0.4:80")));
}

TEST(DetectedCamerasPage, RefusesToBeMadeWithoutCameras) {
    EXPECT_THROW(QVRecAddAutodetectedCamera({}, {}, nullptr), std::logic_error);
}

}  // namespace
}  // namespace Ui::AddCamera
