#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/Forms/ContainerArchive.h"
#include "QVLib/Container/FakeApi.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Recorder/Config/ConfigurationStore.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;
using Testing::readBytes;

// MD5 of 00:11:22:33:44:55, Base64.
constexpr const char* kEth0Id = "C54KUf57JeIljTRuRBXfYw==";

std::vector<NetworkInterface> fakeInterfaces() {
    return {{"lo", IFF_LOOPBACK | IFF_UP, {0, 0, 0, 0, 0, 0}},
            {"eth0", IFF_UP, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<uint8_t> archiveOf(const AutoContainer& root) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ContainerArchive::save(root, bytes), ContainerArchive::kOk);
    return bytes;
}

class ConfigStoreTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        log_ = Testing::LogCapture::install();
        configPath_ = (storage_ / "qvnvr.config").string();
        hooks_.onSaved = [this] { ++saves_; };
        hooks_.startCamera = [this](Container* camera) {
            started_.push_back(camera->getParam(ParamName::Name, false));
        };
        hooks_.discardLoaded = [this] { ++discards_; };
        options_.random = [this] { return randomValue_; };
        options_.listInterfaces = [] { return fakeInterfaces(); };
    }
    void TearDown() override {
        setLogSink(nullptr);
        CatalogueTest::TearDown();
    }

    std::unique_ptr<ConfigurationStore> makeStore() {
        return std::make_unique<ConfigurationStore>(configPath_, storage_.string(), hooks_, options_);
    }
    // A saved configuration of the current version with the given HTTP port
    // and a camera holding a password.
    void saveConfiguration(int httpPort, const std::string& password = "pw", int httpsPort = 0) {
        auto store = makeStore();
        Container* root = store->root();
        root->setParamInt(ParamName::Port, httpPort);
        root->setParamInt(ParamName::Port2, httpsPort);
        root->setParamInt(ParamName::V, kCurrentConfigurationVersion);
        Container* camera = root->getNamedChild(ContainerType::Cameras)->createChild();
        camera->setParam(ParamName::Name, "Door");
        camera->setParam(ParamName::Password, password);
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
    }
    std::string previousPath() const { return configPath_ + ".2"; }

    std::shared_ptr<Testing::LogCapture> log_;
    std::string configPath_;
    ConfigurationStore::Hooks hooks_;
    ConfigurationStore::Options options_;
    uint32_t randomValue_ = 123456;
    int saves_ = 0;
    int discards_ = 0;
    std::vector<std::string> started_;
};

// A new installation: every value of a new configuration, the file and the
// default recording location.
TEST_F(ConfigStoreTest, FirstStartMakesTheDefaultConfiguration) {
    createCatalogue();
    auto io = std::make_shared<boost::asio::io_context>();
    auto folders = std::make_shared<VideoFolderManager>(
        QVTest::testCatalogue(), AutoContainer(), io, "Trevalo", storage_.string(),
        VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
    auto store = makeStore();
    store->setVideoFolderManager(folders);
    store->load();

    Container* root = store->root();
    EXPECT_EQ(root->getParam(ParamName::Id, false), kEth0Id);
    EXPECT_EQ(store->getHttpPort(), 37000 + 123456 % 20000);
    EXPECT_EQ(root->getParam(ParamName::Port2, false), "0");
    EXPECT_EQ(store->getHttpsPort(), 0);
    ASSERT_NE(root->findNamedChild(ContainerType::Cameras), nullptr);
    EXPECT_EQ(root->findNamedChild(ContainerType::Cameras)->getChildCount(), 0);
    EXPECT_EQ(root->findNamedChild(ContainerType::Users), nullptr);
    EXPECT_EQ(root->findNamedChild(ContainerType::Maps), nullptr);
    EXPECT_FALSE(root->hasParam(ParamName::V, false));

    const Container* schedules = root->findNamedChild(ContainerType::Schedules);
    ASSERT_NE(schedules, nullptr);
    EXPECT_EQ(schedules->getParamInt(ParamName::Id, false), 5);
    ASSERT_EQ(schedules->getChildCount(), 5);
    struct Expected {
        const char* name;
        int onHours;
        std::vector<int> on;
        std::vector<int> off;
    };
    // Index weekday x 24 + hour, Sunday day 0.
    const Expected expected[] = {
        {"Always", 168, {0, 167}, {}},
        {"Never", 0, {}, {0, 167}},
        {"Monday-Friday, 8am-6pm",
         50,
         {24 + 8, 24 + 17, 5 * 24 + 8, 5 * 24 + 17},
         {24 + 7, 24 + 18, 8, 6 * 24 + 10}},
        {"Monday-Friday", 120, {24, 5 * 24 + 23}, {23, 6 * 24}},
        {"Saturday and Sunday", 48, {0, 23, 6 * 24, 167}, {24, 5 * 24 + 23}},
    };
    for (int i = 0; i < 5; ++i) {
        const Container* s = schedules->getChild(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(s->getParamInt(ParamName::Id, false), i + 1);
        EXPECT_EQ(s->getParam(ParamName::Name, false), expected[i].name);
        EXPECT_FALSE(s->hasParam(ParamName::Optional, false));
        const std::string week = s->getParam(ParamName::Schedule, false);
        ASSERT_EQ(week.size(), 168u);
        EXPECT_EQ(std::count(week.begin(), week.end(), '1'), expected[i].onHours);
        EXPECT_EQ(week.find_first_not_of("01"), std::string::npos);
        for (int h : expected[i].on) EXPECT_EQ(week[static_cast<size_t>(h)], '1') << h;
        for (int h : expected[i].off) EXPECT_EQ(week[static_cast<size_t>(h)], '0') << h;
    }
    for (ContainerType type : {ContainerType::MailAccounts, ContainerType::FtpAccounts}) {
        const Container* accounts = root->findNamedChild(type);
        ASSERT_NE(accounts, nullptr);
        ASSERT_EQ(accounts->getChildCount(), 1);
        EXPECT_EQ(accounts->getChild(0)->getParamInt(ParamName::Id, false), 1);
        EXPECT_FALSE(accounts->getChild(0)->hasParam(ParamName::UserName, false));
    }

    // On disk, private, and the catalogue backup asked for.
    EXPECT_TRUE(fs::exists(configPath_));
    EXPECT_FALSE(fs::exists(previousPath()));
    EXPECT_EQ(modeOf(configPath_), 0600u);
    EXPECT_EQ(modeOf(storage_), 0700u);
    EXPECT_EQ(saves_, 1);
    ASSERT_EQ(folders->getAvailable().size(), 1u);
    EXPECT_EQ(folders->getAvailable().begin()->second, (storage_ / "Trevalo").string());

    // What was saved is what is held.
    auto again = makeStore();
    again->load();
    EXPECT_EQ(archiveOf(again->getRoot()), archiveOf(store->getRoot()));
}

// Loading gives the manager the catalogued locations and the cameras; the
// storage folder becomes a location only when the catalogue has none.
TEST_F(ConfigStoreTest, LoadRegistersTheStorageFolderOnlyWithoutLocations) {
    saveConfiguration(40000);
    auto io = std::make_shared<boost::asio::io_context>();
    const std::string elsewhere = (root_ / "disk2").string();
    for (const bool catalogued : {false, true}) {
        SCOPED_TRACE(catalogued);
        // A new catalogue for each case.
        ASSERT_EQ(Database::create(QVTest::testCatalogue(),
                                   (dbFolder_ / (std::to_string(catalogued) + ".db")).string()),
                  0);
        auto folders = std::make_shared<VideoFolderManager>(
            QVTest::testCatalogue(), AutoContainer(), io, "Trevalo", storage_.string(),
            VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        if (catalogued) {
            std::string folder = elsewhere;
            int id = 0;
            ASSERT_FALSE(folders->registerDefaultFolder(folder, id));
            ASSERT_FALSE(folders->addStorageLocation(id));
            folders = std::make_shared<VideoFolderManager>(
                QVTest::testCatalogue(), AutoContainer(), io, "Trevalo", storage_.string(),
                VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        }
        auto store = makeStore();
        store->setVideoFolderManager(folders);
        store->load();
        EXPECT_EQ(folders->getCameras().get(), store->root()->findNamedChild(ContainerType::Cameras));
        ASSERT_EQ(folders->getAvailable().size(), 1u);
        EXPECT_EQ(folders->getAvailable().begin()->second,
                  catalogued ? elsewhere + "/Trevalo" : (storage_ / "Trevalo").string());
    }
}

TEST_F(ConfigStoreTest, WithoutAHardwareAddressTheIdIsAUuid) {
    options_.listInterfaces = [] {
        return std::vector<NetworkInterface>{{"lo", IFF_LOOPBACK, {1, 2, 3, 4, 5, 6}}};
    };
    auto store = makeStore();
    store->load();
    const std::string id = store->root()->getParam(ParamName::Id, false);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 4);
    EXPECT_TRUE(log_->contains("could not find mac address"));
    // Without a video folder manager the location step is logged, not skipped silently.
    EXPECT_TRUE(log_->contains("initDefaultVideoStorageFolder failed"));
}

// Save then load gives the same tree; loading starts the cameras in order and
// hands the first FTP account to the uploader.
TEST_F(ConfigStoreTest, SavedConfigurationLoadsBack) {
    std::vector<FtpUploadSettings> ftp;
    hooks_.startFtpUploader = [&](const FtpUploadSettings& s) { ftp.push_back(s); };
    std::vector<uint8_t> saved;
    {
        auto store = makeStore();
        store->load();
        Container* root = store->root();
        root->setParam(ParamName::Name, "Front office #2");
        root->setParamInt(ParamName::V, kCurrentConfigurationVersion);
        Container* cameras = root->getNamedChild(ContainerType::Cameras);
        for (const char* name : {"Gate", "Yard"}) {
            Container* c = cameras->createChild();
            c->setParam(ParamName::Name, name);
            c->setParam(ParamName::Password, "cam-secret");
            c->addResolution(640, 480);
        }
        Container* account = root->getNamedChild(ContainerType::FtpAccounts)->getChild(0);
        account->setParam(ParamName::Address, "ftp.example.net");
        account->setParamInt(ParamName::Port, 2121);
        account->setParam(ParamName::UserName, "uploader");
        account->setParam(ParamName::Password, "ftp-secret");
        account->setParam(ParamName::F, "incoming");
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
        saved = archiveOf(store->getRoot());
    }
    EXPECT_TRUE(fs::exists(previousPath()));
    EXPECT_EQ(modeOf(previousPath()), 0600u);

    auto store = makeStore();
    store->load();
    EXPECT_EQ(archiveOf(store->getRoot()), saved);
    EXPECT_EQ(started_, (std::vector<std::string>{"Gate", "Yard"}));
    ASSERT_EQ(ftp.size(), 1u);
    EXPECT_EQ(ftp[0].server, "ftp.example.net");
    EXPECT_EQ(ftp[0].port, 2121);
    EXPECT_EQ(ftp[0].userName, "uploader");
    EXPECT_EQ(ftp[0].password, "ftp-secret");
    EXPECT_EQ(ftp[0].remoteFolder, "incoming");
    EXPECT_EQ(ftp[0].recorderFolder, "rec__Frontoffice2");
    EXPECT_EQ(discards_, 0);
    // Secrets stay out of the log.
    for (const std::string& line : log_->lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// A stored configuration without ports gets them on load.
TEST_F(ConfigStoreTest, MissingPortsAreFilledOnLoad) {
    struct Case {
        uint32_t random;
        bool withHttp;
        int http;
        int https;
    };
    const Case cases[] = {
        {0, false, 47000, 47003},
        {999, false, 47999, 48002},
        {0xFFFFFFFFu, false, 46999, 47002},  // -1: the remainder keeps the sign
        {0xFFFFFC19u, false, 46001, 46004},  // -999
        {0x80000000u, false, 46352, 46355},  // INT32_MIN % 1000 = -648
        {5, true, 40000, 40003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.random);
        fs::remove(configPath_);
        fs::remove(previousPath());
        {
            auto store = makeStore();
            store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
            if (c.withHttp) store->root()->setParamInt(ParamName::Port, 40000);
            ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
        }
        randomValue_ = c.random;
        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->getHttpPort(), c.http);
        EXPECT_EQ(store->getHttpsPort(), c.https);
        // Loading also makes the missing accounts.
        EXPECT_EQ(store->root()->findNamedChild(ContainerType::MailAccounts)->getChildCount(), 1);
        EXPECT_EQ(store->root()->findNamedChild(ContainerType::FtpAccounts)->getChildCount(), 1);
    }
}

// Ports a listener cannot have are refused on load with a logged error and
// take the defaults of missing ports; HTTP off needs an HTTPS port above 10,
// or HTTP comes back on.
TEST_F(ConfigStoreTest, OutOfRangePortsAreRefusedOnLoad) {
    struct Case {
        const char* http;  // stored texts; null: not stored
        const char* https;
        int expectedHttp;
        int expectedHttps;
        bool refused;
    };
    const Case cases[] = {
        {"0", "0", 47005, 0, true},  // both off: qvrecorder would have listened on 65526
        {"0", "10", 47005, 10, true},       {"0", "11", 0, 11, false},
        {"0", nullptr, 47005, 47008, true}, {"65536", "443", 47005, 443, true},
        {"-1", "0", 47005, 0, true},        {"40000", "70000", 40000, 40003, true},
        {"0", "70000", 47005, 47008, true}, {"80x", "443", 47005, 443, true},
        {"", "443", 47005, 443, true},      {"65535", "1", 65535, 1, false},
    };
    randomValue_ = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.http ? c.http : "-") + "/" + (c.https ? c.https : "-"));
        fs::remove(configPath_);
        fs::remove(previousPath());
        {
            auto store = makeStore();
            store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
            if (c.http) store->root()->setParam(ParamName::Port, c.http);
            if (c.https) store->root()->setParam(ParamName::Port2, c.https);
            ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
        }
        log_ = Testing::LogCapture::install();
        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->getHttpPort(), c.expectedHttp);
        EXPECT_EQ(store->getHttpsPort(), c.expectedHttps);
        EXPECT_EQ(log_->contains("refused"), c.refused);
    }
}

// Each stored version gets the steps from its first one on, and no others.
TEST(ConfigurationUpgradeTest, EachVersionGetsItsSteps) {
    static Testing::FakeApi lilin(IpCameraKind, kLilinDriverName);
    DriverRegistry drivers;
    drivers.registerApi(kLilinDriverName, &lilin);

    struct Case {
        const char* version;  // nullptr: absent
        int first;            // 0: none
    };
    const Case cases[] = {{nullptr, 1}, {"0", 1}, {"1", 1}, {"2", 2}, {"3", 3},  {"4", 4}, {"5", 5},
                          {"6", 5},     {"7", 6}, {"8", 7}, {"9", 8}, {"10", 0}, {"11", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "absent");
        AutoContainer root = Container::create();
        if (c.version) root->setParam(ParamName::V, c.version);
        Container* cameras = root->getNamedChild(ContainerType::Cameras);
        Container* lilinCamera = cameras->createChild();
        lilinCamera->setParam(ParamName::DeviceType, "IpCamera.LILIN.H264");
        lilinCamera->setParam(ParamName::Duration, "7");
        Container* onvif = cameras->createChild();
        onvif->setApi(OnvifIpCamera::getInstance());
        Container* mail = root->getNamedChild(ContainerType::MailAccounts)->createChild();
        mail->setParamInt(ParamName::Id, 1);
        mail->setParam(ParamName::UserName, "ops@example.com");

        const int first = upgradeConfiguration(*root, UpgradeContext{[] { return true; }, &drivers});
        EXPECT_EQ(first, c.first);
        auto applied = [&](int step) { return c.first != 0 && step >= c.first; };
        // Step 6 gives the Lilin camera its new driver's capability list, so
        // the capabilities of the earlier steps are looked for on the other.
        const CapabilityList& caps = onvif->getCapabilities();
        EXPECT_EQ(caps.hasCapability(ParamName::Duration), applied(1));
        EXPECT_EQ(lilinCamera->getParam(ParamName::Duration, false), applied(1) ? "30" : "7");
        EXPECT_EQ(caps.hasCapability(ParamName::FtpUpload), applied(2));
        EXPECT_EQ(onvif->getParam(ParamName::FtpUpload, false), applied(2) ? "0" : "");
        EXPECT_EQ(onvif->getCapabilities().hasCapability(ParamName::iPhoneNotificationCooldown), applied(3));
        EXPECT_EQ(onvif->getCapabilities().hasCapability(ParamName::EmailCooldown), applied(3));
        EXPECT_EQ(onvif->hasParam(ParamName::EmailCooldown, false), applied(3));
        EXPECT_EQ(mail->getParam(ParamName::Recipient, false), applied(4) ? "ops@example.com" : "");
        EXPECT_EQ(onvif->getCapabilities().hasCapability(ParamName::ServerFaceDetection), applied(5));
        EXPECT_EQ(lilinCamera->getParam(ParamName::DeviceType, false),
                  applied(6) ? kLilinDriverName : "IpCamera.LILIN.H264");
        EXPECT_EQ(lilinCamera->getApi() == &lilin, applied(6));
        EXPECT_EQ(onvif->getCapabilities().hasCapability(ParamName::BackgroundSubstractor), applied(7));
        EXPECT_EQ(onvif->getCapabilities().hasCapability(OnvifIpCamera::kSecurityParam), applied(8));
        EXPECT_EQ(onvif->getParam(OnvifIpCamera::kSecurityParam, false), applied(8) ? "secure" : "");
        EXPECT_FALSE(lilinCamera->getCapabilities().hasCapability(OnvifIpCamera::kSecurityParam));
        // The version itself is the start sequence's to set.
        EXPECT_EQ(root->hasParam(ParamName::V, false), c.version != nullptr);
    }
}

TEST(ConfigurationUpgradeTest, FaceDetectionStepNeedsSupport) {
    for (const bool supported : {false, true}) {
        AutoContainer root = Container::create();
        Container* camera = root->getNamedChild(ContainerType::Cameras)->createChild();
        UpgradeContext context;
        if (supported) context.faceDetectionSupported = [] { return true; };
        upgradeConfiguration(*root, context);
        EXPECT_EQ(camera->getCapabilities().hasCapability(ParamName::ServerFaceDetection), supported);
        EXPECT_TRUE(camera->getCapabilities().hasCapability(ParamName::BackgroundSubstractor));
    }
}

// Loading runs the steps on the stored tree.
TEST_F(ConfigStoreTest, LoadUpgradesAnOlderConfiguration) {
    {
        auto store = makeStore();
        store->root()->setParamInt(ParamName::V, 7);
        Container* camera = store->root()->getNamedChild(ContainerType::Cameras)->createChild();
        camera->setParam(ParamName::Duration, "90");
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
    }
    auto store = makeStore();
    store->load();
    const Container* camera = store->root()->findNamedChild(ContainerType::Cameras)->getChild(0);
    EXPECT_TRUE(camera->getCapabilities().hasCapability(ParamName::BackgroundSubstractor));
    EXPECT_FALSE(camera->getCapabilities().hasCapability(ParamName::Duration));
    EXPECT_EQ(camera->getParam(ParamName::Duration, false), "90");
}

// A damaged file and a good copy: the copy is loaded and becomes the file.
TEST_F(ConfigStoreTest, DamagedFileFallsBackToThePreviousCopy) {
    enum class Damage { Garbage, Truncated, Empty };
    for (Damage damage : {Damage::Garbage, Damage::Truncated, Damage::Empty}) {
        SCOPED_TRACE(static_cast<int>(damage));
        fs::remove(configPath_);
        fs::remove(previousPath());
        saveConfiguration(41000);
        saveConfiguration(42000);
        const std::vector<uint8_t> copy = readBytes(previousPath());
        std::vector<uint8_t> file = readBytes(configPath_);
        switch (damage) {
            case Damage::Garbage:
                std::fill(file.begin(), file.end(), 0xA5);
                break;
            case Damage::Truncated:
                file.resize(file.size() / 2);
                break;
            case Damage::Empty:
                file.clear();
                break;
        }
        writeBytes(configPath_, file);

        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->getHttpPort(), 41000);
        EXPECT_EQ(readBytes(configPath_), copy);
        EXPECT_FALSE(fs::exists(previousPath()));
        EXPECT_FALSE(fs::exists(configPath_ + ".damaged"));
        EXPECT_TRUE(log_->contains("Recorder::load failed"));
        // The next save makes a copy again.
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
        EXPECT_TRUE(fs::exists(previousPath()));
    }
}

// Neither file can be used: a new configuration, the damaged files kept aside.
TEST_F(ConfigStoreTest, BothDamagedMakesDefaultsAndKeepsTheFilesAside) {
    const std::vector<uint8_t> badFile(200, 0x5A);
    const std::vector<uint8_t> badCopy(100, 0x33);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        writeBytes(configPath_, badFile);
        writeBytes(previousPath(), badCopy);
        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->root()->getParam(ParamName::Id, false), kEth0Id);
        EXPECT_EQ(store->root()->findNamedChild(ContainerType::Schedules)->getChildCount(), 5);
        const std::string suffix = round == 0 ? ".damaged" : ".damaged.1";
        EXPECT_EQ(readBytes(configPath_ + suffix), badFile);
        EXPECT_EQ(readBytes(previousPath() + suffix), badCopy);
        EXPECT_FALSE(fs::exists(previousPath()));
        auto again = makeStore();
        again->load();
        EXPECT_EQ(archiveOf(again->getRoot()), archiveOf(store->getRoot()));
    }
}

// A failure after cameras were started: the owner stops them, and the new
// configuration does not grow on the partly loaded tree.
TEST_F(ConfigStoreTest, FailedLoadDropsThePartlyLoadedTree) {
    {
        auto store = makeStore();
        store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
        Container* cameras = store->root()->getNamedChild(ContainerType::Cameras);
        for (const char* name : {"Ok", "Throws"}) cameras->createChild()->setParam(ParamName::Name, name);
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
    }
    const std::vector<uint8_t> stored = readBytes(configPath_);
    hooks_.startCamera = [this](Container* camera) {
        started_.push_back(camera->getParam(ParamName::Name, false));
        if (started_.back() == "Throws") throw std::runtime_error("graph failed");
    };
    auto store = makeStore();
    store->load();
    EXPECT_EQ(started_, (std::vector<std::string>{"Ok", "Throws"}));
    EXPECT_EQ(discards_, 1);
    EXPECT_EQ(store->root()->findNamedChild(ContainerType::Cameras)->getChildCount(), 0);
    EXPECT_EQ(store->root()->findNamedChild(ContainerType::MailAccounts)->getChildCount(), 1);
    EXPECT_EQ(readBytes(configPath_ + ".damaged"), stored);
    EXPECT_TRUE(log_->contains("graph failed"));
}

TEST_F(ConfigStoreTest, SaveKeepsFileAndFolderPrivate) {
    fs::create_directories(storage_);
    fs::permissions(storage_, fs::perms(0755));
    writeBytes(configPath_, {1, 2, 3});
    fs::permissions(configPath_, fs::perms(0644));
    const mode_t oldMask = ::umask(0);
    auto store = makeStore();
    ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(storage_), 0700u);
    EXPECT_EQ(modeOf(configPath_), 0600u);
    EXPECT_EQ(modeOf(previousPath()), 0600u);
    EXPECT_EQ(readBytes(previousPath()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(configPath_ + ".tmp"));
    EXPECT_FALSE(fs::exists(previousPath() + ".tmp"));

    // A missing folder is made private.
    configPath_ = (root_ / "fresh" / "qv_storage" / "qvnvr.config").string();
    auto fresh = makeStore();
    ASSERT_EQ(fresh->save(), ConfigurationStore::kSaved);
    EXPECT_EQ(modeOf(root_ / "fresh" / "qv_storage"), 0700u);
    EXPECT_EQ(modeOf(configPath_), 0600u);
}

// A failing step: the result says so, no temporary file stays behind, and
// the file still loads (the old configuration where the new one was not put
// in place).
TEST_F(ConfigStoreTest, FailingSaveStepsLeaveALoadableFile) {
    using Step = ConfigurationStore::SaveStep;
    struct Case {
        Step step;
        int result;
        int portAfter;
        bool copyIsOld;  // the ".2" copy holds the configuration before the last good save
    };
    const Case cases[] = {
        {Step::WriteTemporary, ConfigurationStore::kSaveWriteFailed, 41000, true},
        {Step::SyncTemporary, ConfigurationStore::kSaveWriteFailed, 41000, true},
        {Step::LinkPrevious, ConfigurationStore::kSaved, 42000, true},
        {Step::RenamePrevious, ConfigurationStore::kSaved, 42000, true},
        {Step::RenameFile, ConfigurationStore::kSaveRenameFailed, 41000, false},
        {Step::SyncFolder, ConfigurationStore::kSaved, 42000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        fs::remove(configPath_);
        fs::remove(previousPath());
        saveConfiguration(40000);
        saveConfiguration(41000);
        saves_ = 0;
        options_.beforeSaveStep = [&](Step s) { return s == c.step ? EIO : 0; };
        {
            auto store = makeStore();
            store->root()->setParamInt(ParamName::Port, 42000);
            store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
            EXPECT_EQ(store->save(), c.result);
            EXPECT_EQ(store->getHttpPort(), 42000);  // memory is never changed by a save
        }
        EXPECT_EQ(saves_, c.result == ConfigurationStore::kSaved ? 1 : 0);
        options_.beforeSaveStep = nullptr;
        EXPECT_FALSE(fs::exists(configPath_ + ".tmp"));
        EXPECT_FALSE(fs::exists(previousPath() + ".tmp"));
        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->getHttpPort(), c.portAfter);
        if (c.copyIsOld) {
            fs::remove(configPath_);
            writeBytes(configPath_, {0});
            auto fromCopy = makeStore();
            fromCopy->load();
            EXPECT_EQ(fromCopy->getHttpPort(), 40000);
        }
    }
}

// The process dies at each step of a save: the next start loads the old or
// the new configuration, never a new default one.
TEST_F(ConfigStoreTest, CrashAtAnyStepOfSaveLeavesALoadableFile) {
    using Step = ConfigurationStore::SaveStep;
    const Step steps[] = {Step::WriteTemporary, Step::SyncTemporary, Step::LinkPrevious,
                          Step::RenamePrevious, Step::RenameFile,    Step::SyncFolder};
    for (const Step crashAt : steps) {
        SCOPED_TRACE(static_cast<int>(crashAt));
        fs::remove(configPath_);
        fs::remove(previousPath());
        saveConfiguration(40000);
        saveConfiguration(41000);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            options_.beforeSaveStep = [crashAt](Step s) {
                if (s == crashAt) ::_exit(0);
                return 0;
            };
            auto store = makeStore();
            store->root()->setParamInt(ParamName::Port, 42000);
            store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
            store->save();
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        auto store = makeStore();
        store->load();
        EXPECT_EQ(store->getHttpPort(), crashAt == Step::SyncFolder ? 42000 : 41000);
        EXPECT_FALSE(log_->contains("Recorder::load failed"));
        // Leftovers of the dead save do not stand in the way of the next one.
        ASSERT_EQ(store->save(), ConfigurationStore::kSaved);
        EXPECT_FALSE(fs::exists(configPath_ + ".tmp"));
    }
}

// The same with the process killed at random moments of saves in a loop.
TEST_F(ConfigStoreTest, KilledDuringSavesTheFileStillLoads) {
    // Trees of some size in long texts: archiving them is mostly a copy, so
    // much of each save is spent writing, where a kill hurts most.
    constexpr int kCameras = 8;
    auto big = [this](int port) {
        auto store = makeStore();
        store->root()->setParamInt(ParamName::Port, port);
        store->root()->setParamInt(ParamName::V, kCurrentConfigurationVersion);
        Container* cameras = store->root()->getNamedChild(ContainerType::Cameras);
        for (int i = 0; i < kCameras; ++i)
            cameras->createChild()->setParam(ParamName::Name, std::string(50000, static_cast<char>('a' + i)));
        return store;
    };
    auto a = big(41000);
    auto b = big(42000);
    // How long one save takes here; the kills land within two of them.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(big(40000)->save(), ConfigurationStore::kSaved);
    const auto saveUs = std::max<int64_t>(
        100, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before)
                 .count());

    // The child counts its saves in memory shared with the parent: on a busy
    // machine it may not run at all for a while, and a kill before its first
    // save would test nothing.
    void* shared =
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    struct Unmap {
        void* at;
        ~Unmap() { ::munmap(at, sizeof(std::atomic<int>)); }
    } unmap{shared};
    auto* saves = new (shared) std::atomic<int>(0);
    static_assert(std::atomic<int>::is_always_lock_free);

    std::mt19937 random(7);
    std::set<int> ports;
    for (int round = 0; round < 30; ++round) {
        saves->store(0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                a->save();
                saves->fetch_add(1);
                b->save();
                saves->fetch_add(1);
            }
        }
        // Once it has saved, the kill lands at a random moment of the saves
        // that follow.
        const bool saved = QVTest::waitUntil([&] { return saves->load() > 0; }, std::chrono::seconds(60));
        ::usleep(static_cast<useconds_t>(random() % static_cast<uint32_t>(2 * saveUs)));
        ::kill(child, SIGKILL);
        ASSERT_TRUE(saved) << round;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        auto store = makeStore();
        store->load();
        const int port = store->getHttpPort();
        EXPECT_TRUE(port == 40000 || port == 41000 || port == 42000) << port;
        EXPECT_EQ(store->root()->findNamedChild(ContainerType::Cameras)->getChildCount(), kCameras);
        ports.insert(port);
    }
    EXPECT_FALSE(log_->contains("Recorder::load failed"));
    // Every child got a save through before it was killed: the file is one
    // of theirs.
    EXPECT_EQ(ports.count(40000), 0u);
}

TEST_F(ConfigStoreTest, SetPortsChecksValues) {
    struct Case {
        std::optional<int> http;
        std::optional<int> https;
        int storedHttps;  // before the call (HTTP is 40000)
        int result;
        int httpAfter;
        int httpsAfter;
    };
    using S = ConfigurationStore;
    const Case cases[] = {
        {50000, std::nullopt, 0, S::kPortsSet, 50000, 0},
        {std::nullopt, 443, 0, S::kPortsSet, 40000, 443},
        {1, 65535, 0, S::kPortsSet, 1, 65535},
        {std::nullopt, 0, 47003, S::kPortsSet, 40000, 0},  // HTTPS off
        {0, 47130, 0, S::kPortsSet, 0, 47130},             // HTTP off, HTTPS on
        {0, std::nullopt, 0, S::kPortsBothOff, 40000, 0},
        {0, 0, 47003, S::kPortsBothOff, 40000, 47003},
        {0, 10, 0, S::kPortsHttpsTooLow, 40000, 0},
        {65536, 443, 0, S::kPortsHttpOutOfRange, 40000, 0},
        {-1, std::nullopt, 0, S::kPortsHttpOutOfRange, 40000, 0},
        {50000, 65536, 0, S::kPortsHttpsOutOfRange, 40000, 0},
        {50000, -443, 0, S::kPortsHttpsOutOfRange, 40000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.http.value_or(-99) << " " << c.https.value_or(-99));
        saveConfiguration(40000, "pw", c.storedHttps);
        auto store = makeStore();
        store->load();
        saves_ = 0;
        auto lines = log_->lines().size();
        EXPECT_EQ(store->setPorts(c.http, c.https), c.result);
        EXPECT_EQ(store->getHttpPort(), c.httpAfter);
        EXPECT_EQ(store->getHttpsPort(), c.httpsAfter);
        EXPECT_EQ(saves_, c.result == S::kPortsSet ? 1 : 0);
        auto reloaded = makeStore();
        reloaded->load();
        EXPECT_EQ(reloaded->getHttpPort(), c.httpAfter);
        EXPECT_EQ(reloaded->getHttpsPort(), c.httpsAfter);
        if (c.result != S::kPortsSet) {
            EXPECT_GT(log_->lines().size(), lines);
        }
    }
}

TEST_F(ConfigStoreTest, SetPortsWithTheStoredValuesOnlySaves) {
    saveConfiguration(40000);
    auto store = makeStore();
    store->load();
    saves_ = 0;
    EXPECT_EQ(store->setPorts(40000, 0), ConfigurationStore::kPortsSet);
    EXPECT_EQ(saves_, 1);
    EXPECT_FALSE(log_->contains("changed HTTP"));
    EXPECT_EQ(store->setPorts(40001, 443), ConfigurationStore::kPortsSet);
    EXPECT_TRUE(log_->contains("changed HTTP Port + 40001"));
    EXPECT_TRUE(log_->contains("changed HTTPS Port + 443"));
}

// A save that fails leaves the ports as the file holds them.
TEST_F(ConfigStoreTest, SetPortsReportsAFailedSave) {
    saveConfiguration(40000);
    options_.beforeSaveStep = [](ConfigurationStore::SaveStep s) {
        return s == ConfigurationStore::SaveStep::WriteTemporary ? ENOSPC : 0;
    };
    auto store = makeStore();
    store->load();
    EXPECT_EQ(store->setPorts(50000, 443), ConfigurationStore::kPortsSaveFailed);
    EXPECT_EQ(store->getHttpPort(), 40000);
    EXPECT_EQ(store->getHttpsPort(), 0);
    EXPECT_TRUE(log_->contains("Recorder::save failed"));
}

TEST_F(ConfigStoreTest, ImportOfAnOlderInstallationChangesNothing) {
    saveConfiguration(40000);
    const std::vector<uint8_t> before = readBytes(configPath_);
    const auto filesBefore = std::distance(fs::directory_iterator(storage_), fs::directory_iterator());
    auto store = makeStore();
    store->load();
    saves_ = 0;
    EXPECT_EQ(store->importOldInstallation(), ConfigurationStore::kNothingToImport);
    EXPECT_EQ(readBytes(configPath_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(storage_), fs::directory_iterator()), filesBefore);
    EXPECT_EQ(saves_, 0);
}

// A damaged file that holds a password: the failure lines name the file and
// the fault, never the bytes.
TEST_F(ConfigStoreTest, LoadFailuresDoNotLogSecrets) {
    saveConfiguration(40000, "hunter2-secret");
    std::vector<uint8_t> file = readBytes(configPath_);
    file.resize(file.size() - 3);
    writeBytes(configPath_, file);
    auto store = makeStore();
    store->load();
    EXPECT_TRUE(log_->contains("Recorder::load failed"));
    for (const std::string& line : log_->lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST(RecorderIdTest, FirstUsableInterfaceByName) {
    struct Case {
        const char* label;
        std::vector<NetworkInterface> interfaces;
        std::optional<std::string> id;
    };
    const std::vector<uint8_t> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<uint8_t> other{0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
    const Case cases[] = {
        {"one", {{"eth0", 0, mac}}, kEth0Id},
        {"listed out of order", {{"wlan0", 0, other}, {"eth0", 0, mac}}, kEth0Id},
        {"loopback skipped", {{"a-lo", IFF_LOOPBACK, other}, {"eth0", 0, mac}}, kEth0Id},
        {"zero address skipped", {{"dummy0", 0, {0, 0, 0, 0, 0, 0}}, {"eth0", 0, mac}}, kEth0Id},
        {"no address skipped", {{"a-tun", 0, {}}, {"eth0", 0, mac}}, kEth0Id},
        {"other", {{"eth1", 0, other}}, "3eWEDSGT6tL081wTFFPRnQ=="},
        {"none usable", {{"lo", IFF_LOOPBACK, mac}}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recorderIdFromInterfaces(c.interfaces), c.id);
    }
}

TEST(RecorderIdTest, ThisMachineGivesTheSameIdEachTime) {
    ConfigurationStore store("/nonexistent/qvnvr.config", "/nonexistent");
    std::string first;
    std::string second;
    const int rc = store.makeRecorderId(first);
    EXPECT_EQ(store.makeRecorderId(second), rc);
    if (rc != 0) GTEST_SKIP() << "no interface with a hardware address here";
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, recorderIdFromInterfaces(listNetworkInterfaces()));
}

}  // namespace
}  // namespace QVLib::Recorder
