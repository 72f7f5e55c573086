#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string id, name, address, capacity, available, isRecording;
    bool hasIsRecording = false;
};

std::vector<Entry> entries(const Container* list) {
    std::vector<Entry> out;
    for (const Container* c : list->getChildren()) {
        Entry e;
        e.id = c->getParam(ParamName::Id, false);
        e.name = c->getParam(ParamName::Name, false);
        e.address = c->getParam(ParamName::Address, false);
        e.capacity = c->getParam(ParamName::Capacity, false);
        e.available = c->getParam(ParamName::Available, false);
        e.hasIsRecording = c->hasParam(ParamName::IsRecording, false);
        e.isRecording = c->getParam(ParamName::IsRecording, false);
        out.push_back(e);
    }
    return out;
}

const Entry* findAddress(const std::vector<Entry>& list, const std::string& address) {
    for (const Entry& e : list)
        if (e.address == address) return &e;
    return nullptr;
}

// The mounts table mentions blanks and other separators as octal escapes.
std::string escapeMountPath(const std::string& path) {
    std::string out;
    for (char ch : path) {
        if (ch == ' ')
            out += "\\040";
        else if (ch == '\t')
            out += "\\011";
        else if (ch == '\\')
            out += "\\134";
        else
            out += ch;
    }
    return out;
}

// A catalogue in a temporary storage folder, the default location registered
// as the recorder's start does, and a fake mounts table whose volumes are
// folders under <tmp>/media.
class StorageListTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        media_ = root_ / "media";
        fs::create_directories(media_);
        mounts_ = root_ / "mounts";
        std::ofstream(mounts_) << "proc /proc proc rw 0 0\n";
    }

    std::unique_ptr<VideoFolderManager> makeManager(VideoFolderManager::SpaceProbe probe = {},
                                                    std::vector<std::string> roots = {}) {
        VideoFolderManager::Options options =
            VideoFolderManager::Options::withClock(QVLib::makeSystemClock());
        Util::FileSystem::VolumeSources sources;
        sources.mountsFile = mounts_.string();
        sources.roots = roots.empty() ? std::vector<std::string>{media_.string()} : roots;
        options.volumeSources = sources;
        auto m =
            std::make_unique<VideoFolderManager>(QVTest::testCatalogue(), AutoContainer(), io_, "Trevalo",
                                                 storage_.string(), options, std::move(probe));
        std::string folder = storage_.string();
        EXPECT_FALSE(m->registerDefaultFolder(folder, defaultId_));
        EXPECT_FALSE(m->addStorageLocation(defaultId_));
        return m;
    }
    // A folder under <tmp>/media listed in the mounts table with that type.
    fs::path mountVolume(const std::string& name, const std::string& type = "ext4") {
        const fs::path where = media_ / name;
        fs::create_directories(where);
        std::ofstream(mounts_, std::ios::app)
            << "/dev/sdx " << escapeMountPath(where.string()) << " " << type << " rw 0 0\n";
        return where;
    }
    // A PATHS row made a catalogued location (without its folder).
    int catalogueLocation(const std::string& path) {
        EXPECT_EQ(DBPath::insertPath(QVTest::testCatalogue(), path, ""), 0);
        int id = 0;
        std::string mapping;
        EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), path, id, mapping), 0);
        EXPECT_EQ(DBLocation::addLocation(QVTest::testCatalogue(), id), 0);
        return id;
    }
    int pathIdOf(const std::string& path) {
        int id = -1;
        std::string mapping;
        return DBPath::findPath(QVTest::testCatalogue(), path, id, mapping) == 0 ? id : -1;
    }
    // The list as the endpoint gets it: the folder worker measures, this
    // thread runs the service loop until the answer comes.
    std::vector<Entry> list(VideoFolderManager& m) {
        std::optional<AutoContainer> got;
        int result = -2;
        m.listStorages([&](int rc, AutoContainer l) {
            result = rc;
            got = std::move(l);
        });
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return got.has_value(); }));
        EXPECT_EQ(result, 0);
        return got && *got ? entries(got->get()) : std::vector<Entry>{};
    }

    std::shared_ptr<boost::asio::io_context> io_;
    fs::path media_;
    fs::path mounts_;
    int defaultId_ = 0;
};

// The default location is the storage folder's recording folder: it is
// listed once, as the storage folder, so its id names one entry.
TEST_F(StorageListTest, OnlyTheDefaultLocation) {
    auto m = makeManager();
    const std::vector<Entry> got = list(*m);
    ASSERT_EQ(got.size(), 1u);
    const std::string id = std::to_string(defaultId_);

    EXPECT_EQ(got[0].name, "qv_storage");
    EXPECT_EQ(got[0].address, storage_.string());
    EXPECT_EQ(got[0].id, id);
    EXPECT_EQ(got[0].isRecording, "1");
    DiskSpace space;
    ASSERT_FALSE(VideoFolderManager::measureFolder(storage_.string(), space));
    EXPECT_EQ(got[0].capacity, std::to_string(static_cast<double>(space.capacity)));
    EXPECT_NE(got[0].available, "");
}

TEST_F(StorageListTest, VolumesGetAnIdAndANameAtTheirFirstListing) {
    struct Case {
        const char* what;
        std::string folder;
        bool nameIsFolder;  // no letter in it: the full path is the name
    };
    const Case cases[] = {
        {"blank in the name", "USB Disk", false},
        {"digits and punctuation", "2024-01_02", true},
        {"quotes and SQL", "Bob's disk\"; DROP TABLE PATHS;--", false},
        {"letters beyond ASCII", "\xc3\x84rger", false},  // Ärger
        {"no case beyond ASCII", "\xef\xbc\x92\xef\xbc\x90\xe6\x97\xa5",
         true},  // fullwidth 20, a CJK character
        {"backslash", "a\\b", false},
    };
    std::vector<fs::path> volumes;
    for (const Case& c : cases) volumes.push_back(mountVolume(c.folder));
    auto m = makeManager();

    const std::vector<Entry> first = list(*m);
    ASSERT_EQ(first.size(), 1u + std::size(cases));
    EXPECT_EQ(first[0].address, storage_.string());  // the storage folder first
    std::set<std::string> ids;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string folder = volumes[i].string();
        const Entry* e = findAddress(first, folder);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->name, c.nameIsFolder ? folder : c.folder) << c.what;
        EXPECT_FALSE(e->hasIsRecording) << c.what;
        EXPECT_EQ(e->id, std::to_string(pathIdOf(folder + "/Trevalo"))) << c.what;
        ids.insert(e->id);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
    EXPECT_EQ(ids.count(std::to_string(defaultId_)), 0u);

    // The ids stay; listing makes them catalogue paths, not locations.
    const std::vector<Entry> second = list(*m);
    for (const fs::path& v : volumes)
        EXPECT_EQ(findAddress(second, v.string())->id, findAddress(first, v.string())->id);
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    EXPECT_EQ(locations.size(), 1u);
    EXPECT_FALSE(fs::exists(volumes[0] / "Trevalo"));  // listing makes no folder
}

TEST_F(StorageListTest, LocationsOnVolumesAndUnreachableOnes) {
    const fs::path recording = mountVolume("Recording");
    const fs::path withLegacy = mountVolume("Old");
    mountVolume("automount", "autofs");  // a pseudo file system is no volume
    const fs::path broken = mountVolume("Broken");
    auto m = makeManager([broken](const std::string& folder, DiskSpace& out) {
        if (folder == broken.string()) return std::make_error_code(std::errc::io_error);
        return VideoFolderManager::measureFolder(folder, out);
    });
    const int onVolume = catalogueLocation((recording / "Trevalo").string());
    ASSERT_FALSE(m->addStorageLocation(onVolume));
    const int legacy = catalogueLocation((withLegacy / "qv_storage/qvvideo").string());
    ASSERT_FALSE(m->addStorageLocation(legacy));
    const std::string gone = (root_ / "unplugged" / "Trevalo").string();
    const int goneInRotation = catalogueLocation(gone);
    m->loadLocations();  // as at start: every catalogued location in rotation
    const std::string goneLegacy = (root_ / "unplugged2/qv_storage/qvvideo").string();
    const int goneOutOfRotation = catalogueLocation(goneLegacy);
    const std::string measurable = (storage_ / "extra").string();
    fs::create_directories(measurable);
    const int extra = catalogueLocation(measurable);

    const auto log = Testing::LogCapture::install();
    const std::vector<Entry> got = list(*m);
    setLogSink(nullptr);
    const std::string unavailable = VideoFolderManager::kUnavailableAddress;
    // The storage folder, then the volumes in mount order (the pseudo file
    // system and the volume that cannot be measured left out).
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].address, storage_.string());
    EXPECT_EQ(got[0].id, std::to_string(defaultId_));
    EXPECT_EQ(got[0].isRecording, "1");
    const Entry& volume = got[1];
    EXPECT_EQ(volume.address, recording.string());
    EXPECT_EQ(volume.id, std::to_string(onVolume));
    EXPECT_EQ(volume.isRecording, "1");
    const Entry& old = got[2];  // its legacy location is not listed again
    EXPECT_EQ(old.address, withLegacy.string());
    EXPECT_NE(old.id, std::to_string(legacy));
    EXPECT_FALSE(old.hasIsRecording);

    // Then the other locations in the catalogue's order. A volume's
    // recording folder and a legacy location on a listed volume are that
    // volume's entry.
    struct Expected {
        int id;
        std::string name, address;
        bool sized;
        std::string isRecording;
    };
    const Expected expected[] = {
        {extra, measurable, measurable, true, "1"},
        {goneInRotation, gone, unavailable, false, "1"},
        {goneOutOfRotation, (root_ / "unplugged2").string(), unavailable, false, "0"},
    };
    for (const Expected& x : expected) {
        const Entry* e = nullptr;
        for (size_t i = 3; i < got.size(); ++i)
            if (got[i].id == std::to_string(x.id)) e = &got[i];
        ASSERT_NE(e, nullptr) << x.name;
        EXPECT_EQ(e->name, x.name);
        EXPECT_EQ(e->address, x.address) << x.name;
        EXPECT_EQ(e->isRecording, x.isRecording) << x.name;
        if (x.sized) {
            EXPECT_NE(e->capacity, "0") << x.name;
        } else {
            EXPECT_EQ(e->capacity, "0") << x.name;
            EXPECT_EQ(e->available, "0") << x.name;
        }
    }

    EXPECT_TRUE(log->contains(broken.string()));  // the volume left out is logged

    std::set<std::string> ids;
    for (const Entry& e : got) EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " twice";
}

// A catalogue that refuses a volume's folder drops only that volume.
TEST_F(StorageListTest, CatalogueFailureDropsOnlyThatVolume) {
    const fs::path good = mountVolume("Good");
    const fs::path bad = mountVolume("Bad");
    auto m = makeManager();
    {
        Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
        ASSERT_EQ(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON PATHS WHEN NEW.PATH LIKE '%/Bad/%' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                  0);
    }
    const auto log = Testing::LogCapture::install();
    const std::vector<Entry> got = list(*m);
    setLogSink(nullptr);
    EXPECT_NE(findAddress(got, good.string()), nullptr);
    EXPECT_EQ(findAddress(got, bad.string()), nullptr);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(log->contains((bad / "Trevalo").string()));
}

TEST_F(StorageListTest, StorageFolderMountedIsListedOnceInMountOrder) {
    const fs::path other = mountVolume("Other");
    std::ofstream(mounts_, std::ios::app) << "/dev/sdy " << storage_.string() << "/ ext4 rw 0 0\n";
    auto m = makeManager({}, {media_.string(), root_.string()});
    const std::vector<Entry> got = list(*m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, other.string());
    EXPECT_EQ(got[1].address, storage_.string() + "/");
    EXPECT_EQ(got[1].id, std::to_string(defaultId_));
    EXPECT_EQ(got[1].isRecording, "1");
}

TEST(StorageListPaths, LegacyLocationPaths) {
    struct Case {
        const char* path;
        bool legacy;
    };
    for (const Case& c :
         {Case{"/media/usb/qv_storage/qvvideo", true}, Case{"/a/qv_storage/qvvideo", true},
          Case{"a/qv_storage/qvvideo", false},  // 20 characters
          Case{"/qv_storage/qvvideo", false}, Case{"/media/usb/qv_storage/qvvideo/", false},
          Case{"/media/usb/qv_storage/qvvideos", false}, Case{"/media/usb/Trevalo", false}, Case{"", false}})
        EXPECT_EQ(VideoFolderManager::isLegacyLocationPath(c.path), c.legacy) << c.path;
}

// A real file system mounted under a volume root is found in the kernel's
// mounts table and measured.
TEST_F(StorageListTest, RealTmpfsVolume) {
    const fs::path mnt = root_ / "mnt";
    const fs::path point = mnt / "Camera Disk";
    Testing::TmpfsMount volume(point, 1 << 20);
    if (!volume.ok()) QV_SKIP_OR_FAIL(volume.reason());
    mounts_ = "/proc/self/mounts";
    auto m = makeManager({}, {mnt.string()});
    const std::vector<Entry> got = list(*m);
    const Entry* e = findAddress(got, point.string());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "Camera Disk");
    EXPECT_EQ(e->capacity, "1048576.000000");
    EXPECT_EQ(e->available, "1048576.000000");
    EXPECT_EQ(e->id, std::to_string(pathIdOf(point.string() + "/Trevalo")));

    // Turned on, it records there; turned off, it leaves the rotation and
    // keeps its folder.
    ASSERT_FALSE(m->addStorageLocation(std::stoi(e->id)));
    EXPECT_TRUE(fs::is_directory(point / "Trevalo"));
    EXPECT_EQ(findAddress(list(*m), point.string())->isRecording, "1");
    ASSERT_FALSE(m->removeStorageLocation(std::stoi(e->id)));
    EXPECT_TRUE(fs::is_directory(point / "Trevalo"));
    EXPECT_FALSE(findAddress(list(*m), point.string())->hasIsRecording);
}

// The list asked for first waits for the worker's figures; one asked for
// once they are in is made at once from them (and asks for fresh ones). A
// manager gone before the service loop ran the answer still answers, with
// no list.
TEST_F(StorageListTest, AnswersFromTheWorkersFiguresAndOutlivesNoManager) {
    std::atomic<int> probes{0};
    auto measure = [&](const std::string&, DiskSpace& out) {
        ++probes;
        out = DiskSpace{3000, 2000};
        return std::error_code();
    };
    auto m = makeManager(measure);
    bool answered = false;
    m->listStorages([&](int, AutoContainer) { answered = true; });
    EXPECT_FALSE(answered);
    const std::vector<Entry> first = list(*m);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].available, "2000.000000");
    // The second list may be made from the figures the worker has just
    // stored before the loop runs the answer to the first: both are answered.
    EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return answered; }));

    m->worker().wait();
    const int measured = probes;
    bool atOnce = false;
    m->listStorages([&](int rc, AutoContainer l) {
        EXPECT_EQ(rc, 0);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->getChildCount(), 1);
        atOnce = true;
    });
    EXPECT_TRUE(atOnce);
    m->worker().wait();
    EXPECT_GT(probes, measured);

    // A fresh manager has no figures: its answer is posted, and the manager
    // goes first.
    m = makeManager(measure);
    std::optional<int> result;
    bool hadList = true;
    m->listStorages([&](int rc, AutoContainer l) {
        result = rc;
        hadList = static_cast<bool>(l);
    });
    m.reset();
    EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return result.has_value(); }));
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(hadList);
}

}  // namespace
}  // namespace QVLib::Recorder
