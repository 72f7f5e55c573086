// The map endpoints through the real listener, over the recorder's own map
// store: map descriptions and their ids, and picture uploads that are
// checked whole before anything is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/endpoints/MapEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "recorder/MotionSearch/MotionSearchTestUtil.h"
#include "recorder/Recorder/Map/MapInfo.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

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
        h_.add("/qvnvr/map/info", std::make_shared<MapInfo>(&store_));
        h_.add("/qvnvr/map/image", std::make_shared<MapImage>((folder_ / "map").string()));
        h_.start();
    }
    void TearDown() override {
        h_.stop();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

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

// curl's own multipart form upload.
TEST_F(MapEndpointsTest, CurlFormUploadsAreStored) {
    QV_REQUIRE_PEER(QVTest::haveProgram("curl"), "curl is not installed");
    const std::string picture = jpegOf(640, 480);
    const fs::path file = folder_ / "plan.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out << picture;
    }
    std::string auth = h_.token();
    auth.resize(auth.size() - 2);
    const std::string url = "http://127.0.0.1:" + std::to_string(h_.port()) + "/qvnvr/map/image/2";
    const QVTest::ProgramResult result = QVTest::runProgram(
        {"curl", "-s", "-H", auth, "-F", "file=@" + file.string() + ";type=image/jpeg", url});
    EXPECT_NE(result.out.find(MapImage::kUpdated), std::string::npos) << result.out << result.err;
    EXPECT_EQ(readFile(folder_ / "map" / "2.jpg"), picture);
}

}  // namespace
