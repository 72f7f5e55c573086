// The map endpoints through the real listener, over the recorder's own map
// store: map descriptions and their ids, and picture uploads that are
// checked whole before anything is stored.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "api/endpoints/MapEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "recorder/MotionSearch/MotionSearchTestUtil.h"
#include "recorder/Recorder/Map/MapInfo.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerType;
using QVLib::HttpServer::CRUD::MapImage;
using QVLib::HttpServer::CRUD::MapInfo;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

std::string jpegOf(int width, int height) {
    QVLib::AutoVideoSample picture = QVLib::Testing::boxPicture(width, height, 10, 10);
    return picture ? std::string(reinterpret_cast<const char*>(picture->getData()),
                                 static_cast<std::size_t>(picture->getSize()))
                   : std::string();
}

std::string upload(const std::string& picture, const std::string& boundary = "----qvform7") {
    return "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plan.jpg\"\r\nContent-Type: "
           "image/jpeg\r\n\r\n" +
           picture + "\r\n--" + boundary + "--\r\n";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MapEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_maps_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "map");
        root_->getNamedChild(ContainerType::Maps);
        h_.add("/qvnvr/map/info", std::make_shared<MapInfo>(&store_, (folder_ / "map").string()));
        h_.add("/qvnvr/map/image", std::make_shared<MapImage>((folder_ / "map").string(), &store_, h_.io(),
                                                              [this](std::string_view bytes) {
                                                                  held_.wait();
                                                                  return MapImage::checkPicture(bytes);
                                                              }));
        h_.start();
    }
    void TearDown() override {
        h_.stop();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Opened by default; a test that closes it holds every picture check on
    // the worker until it opens it again.
    class Gate {
      public:
        void close() {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = false;
        }
        void open() {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_ = true;
            }
            changed_.notify_all();
        }
        void wait() {
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            waiting_ = false;
        }
        bool waitUntilHeld() {
            std::unique_lock<std::mutex> lock(mutex_);
            return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_; });
        }

      private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool open_ = true;
        bool waiting_ = false;
    };

    void addMaps(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(h_.post("/qvnvr/map/info", R"({"Name":"Floor"})").message(), MapInfo::kCreated);
    }

    Gate held_;
    AutoContainer root_ = Container::create();
    int saves_ = 0;
    QVLib::Recorder::CRUD::MapInfo store_{[this] { return root_.get(); }, [this] { return ++saves_, 0; }};
    fs::path folder_;
    EndpointHarness h_;
};

TEST_F(MapEndpointsTest, MapsAreNumberedChangedAndRemoved) {
    EXPECT_EQ(h_.get("/qvnvr/map/info").body, "[]");
    EXPECT_EQ(h_.post("/qvnvr/map/info", R"({"Name":"Ground floor","Width":"9"})").json("id"), "1");
    EXPECT_EQ(h_.post("/qvnvr/map/info", R"({"Name":"Yard"})").json("id"), "2");
    EXPECT_EQ(h_.del("/qvnvr/map/info/2").message(), MapInfo::kRemoved);
    HttpReply reply = h_.post("/qvnvr/map/info", R"({"Name":"Roof"})");
    EXPECT_EQ(reply.message(), MapInfo::kCreated);
    EXPECT_EQ(reply.json("id"), "3");
    EXPECT_EQ(h_.get("/qvnvr/map/info/1").body, "{\n    \"Id\": \"1\",\n    \"Name\": \"Ground floor\"\n}\n");

    // The id is converted for an update, compared as written for a read.
    EXPECT_EQ(h_.get("/qvnvr/map/info/01").message(), MapInfo::kNoMap);
    reply = h_.put("/qvnvr/map/info/01",
                   R"({"Name":"Ground","children":[{"Reference":"3","X":"0.25","Y":"0.5","Angle":"90"}]})");
    EXPECT_EQ(reply.message(), MapInfo::kUpdated);
    reply = h_.get("/qvnvr/map/info/1");
    EXPECT_EQ(reply.json("Name"), "Ground");
    EXPECT_EQ(reply.json("children..Reference"), "3") << reply.body;
    EXPECT_EQ(reply.json("children..Angle"), "90") << reply.body;
    EXPECT_NE(h_.get("/qvnvr/map/info").body.find("\"Roof\""), std::string::npos);

    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> refused = {
        {"POST", "/qvnvr/map/info", "{", MapInfo::kNotJson},
        {"POST", "/qvnvr/map/info", "{}", MapInfo::kMissingName},
        {"POST", "/qvnvr/map/info", R"({"Name":["x"]})", "invalid value of Name"},
        {"PUT", "/qvnvr/map/info/1", R"({"X":"1"})", MapInfo::kMissingName},
        {"PUT", "/qvnvr/map/info/9", R"({"Name":"x"})", MapInfo::kUpdateFailed},
        {"PUT", "/qvnvr/map/info/one", R"({"Name":"x"})", "incorrect request"},
        {"DELETE", "/qvnvr/map/info/9", "", MapInfo::kRemoveFailed},
        {"DELETE", "/qvnvr/map/info/1x", "", "incorrect request"},
    };
    const std::string before = h_.get("/qvnvr/map/info").body;
    for (const Case& c : refused)
        EXPECT_EQ(h_.request(c.method, c.path, c.body).message(), c.expected) << c.method << " " << c.path;
    EXPECT_EQ(h_.post("/qvnvr/map/info", R"({"Name":"V"})", h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.get("/qvnvr/map/info").body, before);
}

TEST_F(MapEndpointsTest, PicturesAreCheckedWholeBeforeTheyAreStored) {
    addMaps(1);
    const std::string picture = jpegOf(320, 240);
    ASSERT_GT(picture.size(), 200u);
    const HttpReply none = h_.get("/qvnvr/map/image/1");
    EXPECT_EQ(none.header("Content-Type"), "image/jpeg");

    EXPECT_EQ(h_.post("/qvnvr/map/image/1", upload(picture)).message(), MapImage::kUpdated);
    EXPECT_EQ(readFile(folder_ / "map" / "1.jpg"), picture);
    EXPECT_EQ(h_.get("/qvnvr/map/image/1").body, picture);
    // "01" names its own file.
    EXPECT_EQ(h_.get("/qvnvr/map/image/01").body, none.body);

    std::string cut = picture.substr(0, picture.size() * 2 / 3);
    std::string scrambled = picture;
    for (std::size_t i = scrambled.size() / 2; i < scrambled.size() - 2; i += 7) scrambled[i] = '\xff';
    const std::vector<std::pair<std::string, std::string>> refused = {
        {picture, MapImage::kNoEmptyLine},
        {"\r\n\r\n" + picture, MapImage::kNoStartSeparator},
        {"--b\r\nContent-Type: image/jpeg\r\n\r\n" + picture, MapImage::kNoEndSeparator},
        {upload(std::string(99, 'x')), MapImage::kTooSmall},
        {upload(std::string(150, 'x')), MapImage::kDamaged},
        {upload(cut), MapImage::kDamaged},
        {upload(scrambled), MapImage::kDamaged},
    };
    for (const auto& [body, expected] : refused)
        EXPECT_EQ(h_.post("/qvnvr/map/image/1", body).message(), expected) << body.substr(0, 40);
    for (const char* id : {"..", "1.jpg", "x1", "1%2F..%2F..%2Fx"})
        EXPECT_EQ(h_.post(std::string("/qvnvr/map/image/") + id, upload(picture)).message(),
                  "incorrect request")
            << id;
    EXPECT_EQ(h_.post("/qvnvr/map/image/1", upload(picture), h_.as("viewer")).status, 401);
    // Nothing refused touched the stored picture, and nothing else was
    // written to the folder.
    EXPECT_EQ(h_.get("/qvnvr/map/image/1").body, picture);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "map"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"1.jpg"});

    EXPECT_FALSE(MapImage::isWholeJpeg(std::string(MapImage::kMaxPictureBytes + 1, '\xff')));
    EXPECT_TRUE(MapImage::isWholeJpeg(picture));
}

TEST_F(MapEndpointsTest, PicturesAreStoredOnlyForExistingMapsUnderTheirOwnId) {
    addMaps(12);
    ASSERT_EQ(h_.del("/qvnvr/map/info/5").message(), MapInfo::kRemoved);
    const std::string picture = jpegOf(160, 120);
    struct Case {
        const char* id;
        std::string expected;
    };
    const std::vector<Case> refused = {
        {"987654", MapInfo::kNoMap},    {"13", MapInfo::kNoMap},      {"5", MapInfo::kNoMap},
        {"0", MapInfo::kNoMap},         {"+7", "incorrect request"},  {"-7", "incorrect request"},
        {"00012", "incorrect request"}, {"012", "incorrect request"},
    };
    for (const Case& c : refused) {
        for (const char* method : {"POST", "PUT"})
            EXPECT_EQ(h_.request(method, std::string("/qvnvr/map/image/") + c.id, upload(picture)).message(),
                      c.expected)
                << method << " " << c.id;
    }
    EXPECT_TRUE(fs::is_empty(folder_ / "map"));

    EXPECT_EQ(h_.put("/qvnvr/map/image/12", upload(picture)).message(), MapImage::kUpdated);
    EXPECT_EQ(h_.get("/qvnvr/map/image/12").body, picture);
    // Other spellings of the id read no picture.
    const std::string none = h_.get("/qvnvr/map/image/11").body;
    for (const char* id : {"012", "+12"})
        EXPECT_EQ(h_.get(std::string("/qvnvr/map/image/") + id).body, none) << id;
}

// A removed map takes its picture along; a refused removal and the other
// maps keep theirs.
TEST_F(MapEndpointsTest, RemovingAMapRemovesItsPicture) {
    addMaps(3);
    const std::string picture = jpegOf(160, 120);
    for (const char* id : {"1", "2", "3"})
        ASSERT_EQ(h_.put(std::string("/qvnvr/map/image/") + id, upload(picture)).message(),
                  MapImage::kUpdated);
    const std::string none = h_.get("/qvnvr/map/image/4").body;

    EXPECT_EQ(h_.del("/qvnvr/map/info/2").message(), MapInfo::kRemoved);
    EXPECT_FALSE(fs::exists(folder_ / "map" / "2.jpg"));
    EXPECT_EQ(h_.get("/qvnvr/map/image/2").body, none);
    // The id is converted as for any removal: "03" removes map 3 and 3.jpg.
    EXPECT_EQ(h_.del("/qvnvr/map/info/03").message(), MapInfo::kRemoved);
    EXPECT_FALSE(fs::exists(folder_ / "map" / "3.jpg"));
    EXPECT_EQ(h_.del("/qvnvr/map/info/2").message(), MapInfo::kRemoveFailed);
    EXPECT_EQ(h_.del("/qvnvr/map/info/1x").message(), "incorrect request");
    EXPECT_EQ(h_.del("/qvnvr/map/info/1", h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.get("/qvnvr/map/image/1").body, picture);

    // A map without a picture is removed all the same.
    addMaps(1);
    EXPECT_EQ(h_.del("/qvnvr/map/info/4").message(), MapInfo::kRemoved);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "map"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"1.jpg"});
}

// A small progressive JPEG made with libjpeg-turbo.
std::string progressiveJpeg(int width, int height) {
    std::vector<unsigned char> gray(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<unsigned char>((i * 7) ^ (i / 13));
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string bytes;
    if (tjCompress2(handle, gray.data(), width, 0, height, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 90,
                    TJFLAG_PROGRESSIVE) == 0)
        bytes.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The offset of the first segment with `marker`, or npos.
std::size_t segmentAt(const std::string& jpeg, unsigned char marker) {
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[i + 1]) == marker) return i;
        i += 2 + ((static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]));
    }
    return std::string::npos;
}

TEST_F(MapEndpointsTest, HugeOrManyScanPicturesAreRefusedBeforeDecoding) {
    addMaps(1);
    const std::string small = progressiveJpeg(256, 128);
    ASSERT_GT(small.size(), MapImage::kMinPictureBytes);
    ASSERT_EQ(MapImage::checkPicture(small), MapImage::Verdict::Whole);
    const int scans = MapImage::countScans(small);
    ASSERT_GT(scans, 1);

    // The same file claiming 16384 x 16384 (and other sizes past the
    // bounds) in its frame header: refused on the header's word, before
    // any decoding could begin.
    const std::size_t frame = segmentAt(small, 0xC2);
    ASSERT_NE(frame, std::string::npos);
    const auto claiming = [&](int width, int height) {
        std::string huge = small;
        huge[frame + 5] = static_cast<char>(height >> 8);
        huge[frame + 6] = static_cast<char>(height & 0xFF);
        huge[frame + 7] = static_cast<char>(width >> 8);
        huge[frame + 8] = static_cast<char>(width & 0xFF);
        return huge;
    };
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{16384, 16384},
                                                                        {MapImage::kMaxPictureSide + 1, 16},
                                                                        {16, MapImage::kMaxPictureSide + 1},
                                                                        {8192, 4097}})
        EXPECT_EQ(MapImage::checkPicture(claiming(width, height)), MapImage::Verdict::TooManyPixels)
            << width << "x" << height;
    EXPECT_EQ(h_.post("/qvnvr/map/image/1", upload(claiming(16384, 16384))).message(),
              MapImage::kTooManyPixels);

    // Scans beyond the bound: the last scan repeated before the end marker.
    const std::size_t lastScan = small.rfind("\xff\xda");
    ASSERT_NE(lastScan, std::string::npos);
    const std::string scan = small.substr(lastScan, small.size() - 2 - lastScan);
    std::string many = small.substr(0, small.size() - 2);
    while (MapImage::countScans(many + "\xff\xd9") <= MapImage::kMaxScans) many += scan;
    many += "\xff\xd9";
    EXPECT_EQ(MapImage::countScans(many), MapImage::kMaxScans + 1);
    EXPECT_EQ(MapImage::checkPicture(many), MapImage::Verdict::TooManyScans);
    EXPECT_EQ(h_.post("/qvnvr/map/image/1", upload(many)).message(), MapImage::kTooManyScans);

    // Broken segment lengths are damage, never a read past the end.
    for (const std::size_t cut : {std::size_t{3}, frame + 3, small.size() - 1})
        EXPECT_EQ(MapImage::countScans(small.substr(0, cut)), -1) << cut;
    EXPECT_TRUE(fs::is_empty(folder_ / "map"));
}

TEST_F(MapEndpointsTest, ThePictureIsCheckedOffTheServiceThread) {
    addMaps(1);
    const std::string picture = jpegOf(320, 240);
    held_.close();
    auto upload1 =
        std::async(std::launch::async, [&] { return h_.post("/qvnvr/map/image/1", upload(picture)); });
    ASSERT_TRUE(held_.waitUntilHeld());
    // While the check is held on the worker, the API answers.
    EXPECT_EQ(h_.get("/qvnvr/map/info/1").json("Name"), "Floor");
    // Uploads beyond the queue's bound are refused at once: the held one
    // and kMaxQueuedChecks - 1 more wait, the last two are turned away.
    std::vector<std::future<HttpReply>> more;
    for (std::size_t i = 0; i < MapImage::kMaxQueuedChecks + 1; ++i)
        more.push_back(
            std::async(std::launch::async, [&] { return h_.post("/qvnvr/map/image/1", upload(picture)); }));
    const auto answered = [&] {
        std::size_t count = 0;
        for (auto& reply : more)
            if (reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) ++count;
        return count;
    };
    ASSERT_TRUE(QVTest::waitUntil([&] { return answered() == 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(folder_ / "map" / "1.jpg"));
    held_.open();
    EXPECT_EQ(upload1.get().message(), MapImage::kUpdated);
    std::map<std::string, int> messages;
    for (auto& reply : more) ++messages[reply.get().message()];
    EXPECT_EQ(messages,
              (std::map<std::string, int>{{MapImage::kBusy, 2},
                                          {MapImage::kUpdated, int(MapImage::kMaxQueuedChecks) - 1}}));
    EXPECT_EQ(readFile(folder_ / "map" / "1.jpg"), picture);
}

// curl's own multipart form upload.
TEST_F(MapEndpointsTest, CurlFormUploadsAreStored) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is not installed");
    const std::string picture = jpegOf(640, 480);
    const fs::path file = folder_ / "plan.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out << picture;
    }
    addMaps(2);
    std::string auth = h_.token();
    auth.resize(auth.size() - 2);
    const std::string url = "http://127.0.0.1:" + std::to_string(h_.port()) + "/qvnvr/map/image/2";
    const QVTest::ProgramResult result = QVTest::runProgram(
        {"curl", "-s", "-H", auth, "-F", "file=@" + file.string() + ";type=image/jpeg", url});
    EXPECT_NE(result.out.find(MapImage::kUpdated), std::string::npos) << result.out << result.err;
    EXPECT_EQ(readFile(folder_ / "map" / "2.jpg"), picture);
}

}  // namespace
