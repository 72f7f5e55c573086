// The web file responder over archives made here: what is served from
// memory and with which content type, the login page's filled placeholder,
// and archives that are damaged or name paths outside their folder.
#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/endpoints/FileResponder.h"
#include "api/support/EndpointHarness.h"

namespace {

namespace fs = std::filesystem;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::CRUD::FileResponder;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

using Entries = std::vector<std::pair<std::string, std::string>>;

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A zip archive of stored (uncompressed) entries with exactly these names
// (PKWARE APPNOTE 4.3): local headers and data, the central directory, its
// end record.
std::vector<uint8_t> storedZip(const Entries& entries) {
    std::string out;
    std::string directory;
    for (const auto& [name, data] : entries) {
        boost::crc_32_type crc;
        crc.process_bytes(data.data(), data.size());
        const auto offset = static_cast<uint32_t>(out.size());
        const auto size = static_cast<uint32_t>(data.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);  // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc.checksum());
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);
        out += name + data;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc.checksum());
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<uint32_t>(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += name;
    }
    const auto directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

const Entries kWebFiles = {
    {"index.html", "<p>start</p>"},
    {"login.html", "<p>Recorder {1}</p>"},
    {"css/site.css", "p { color: red; }"},
    {"sub/index.html", "<p>sub</p>"},
    {"pic.jpg", "\xff\xd8 not really"},
    {"data.json", "{}"},
    {"README", "plain"},
};
const Entries kPages = {{"index.html", "<p>pages</p>"}, {"app.js", "go();"}};

class FileResponderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_web_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // Serves `archive` under "/qv" (with the login page) and kPages under
    // "/n" (with its default file).
    void serve(EndpointHarness& h, const std::vector<uint8_t>& archive) {
        web_ = std::make_shared<FileResponder>("/qv/", (folder_ / "web").string(), archive);
        AutoContainer login = Container::create();
        login->setParam(ParamName::Id, "A1<b>&c");
        web_->addPage("login.html", login);
        auto pages = std::make_shared<FileResponder>("/n/", (folder_ / "n").string(), storedZip(kPages));
        pages->setDefaultFile("index.html");
        h.add("/qv", web_);
        h.add("/n", pages);
        h.start();
    }
    static std::string outcome(const HttpReply& reply) {
        return std::to_string(reply.status) + " " + reply.header("Content-Type") + " " + reply.body;
    }

    fs::path folder_;
    std::shared_ptr<FileResponder> web_;
};

TEST_F(FileResponderTest, FilesAreServedFromMemoryWithTheirTypes) {
    EndpointHarness h;
    serve(h, storedZip(kWebFiles));
    const std::string notFound = "404  " + std::string(QVLib::HttpServer::Responder::kNotFoundPage);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/qv/", "200 text/html <p>start</p>"},
        {"/qv/index.html", "200 text/html <p>start</p>"},
        {"/qv/sub/index.html", "200 text/html <p>sub</p>"},
        {"/qv/sub/", notFound},
        {"/qv/login.html", "200 text/html <p>Recorder A1&lt;b&gt;&amp;c</p>"},
        {"/qv/LOGIN.HTML", notFound},
        {"/qv/css/site.css?v=2", "200 text/css p { color: red; }"},
        {"/qv/pic.jpg", "200 image/jpg \xff\xd8 not really"},
        {"/qv/data.json", notFound},
        {"/qv/README", notFound},
        {"/qv/nothing.html", notFound},
        {"/qv/../n/index.html", notFound},
        {"/qv/%2e%2e/n/index.html", notFound},
        {"/n/", "200 text/html <p>pages</p>"},
        {"/n/app.js", "200 text/javascript go();"},
        {"/n/any/path/at/all", "200 text/html <p>pages</p>"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(h.get(path)), expected) << path;
    // Every file served keeps out of other sites' frames, is taken as the
    // type it is sent as, and may load only the recorder's own files.
    for (const char* path : {"/qv/", "/qv/login.html", "/qv/css/site.css", "/qv/pic.jpg", "/n/app.js"}) {
        const HttpReply reply = h.get(path);
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(reply.header("Content-Security-Policy"), QVLib::HttpServer::Responder::kPagePolicy) << path;
    }

    // Files come from memory: a change on disk shows only at the next start.
    {
        std::ofstream out(folder_ / "web" / "index.html", std::ios::trunc);
        out << "<p>changed</p>";
    }
    EXPECT_EQ(h.get("/qv/").body, "<p>start</p>");
    h.stop();

    // An existing folder is served as it is, whatever the archive holds.
    EndpointHarness again;
    serve(again, storedZip({{"index.html", "<p>newer</p>"}}));
    EXPECT_EQ(again.get("/qv/").body, "<p>changed</p>");
    EXPECT_EQ(again.get("/qv/pic.jpg").status, 200);
    again.stop();

    // Without its folder the archive is unpacked again.
    fs::remove_all(folder_ / "web");
    EndpointHarness third;
    serve(third, storedZip({{"index.html", "<p>newer</p>"}}));
    EXPECT_EQ(third.get("/qv/").body, "<p>newer</p>");
}

TEST_F(FileResponderTest, BadArchivesServeNothingAndWriteNothing) {
    std::vector<uint8_t> cut = storedZip(kWebFiles);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> garbage(300, 0x50);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> archives = {
        {"none", {}},
        {"cut", cut},
        {"garbage", garbage},
        {"parent", storedZip({{"index.html", "<p>x</p>"}, {"../escaped.html", "<p>out</p>"}})},
        {"deep parent", storedZip({{"index.html", "<p>x</p>"}, {"a/../../escaped.html", "<p>out</p>"}})},
        {"absolute", storedZip({{"index.html", "<p>x</p>"}, {(folder_ / "escaped.html").string(), "o"}})},
        {"backslash", storedZip({{"index.html", "<p>x</p>"}, {"..\\escaped.html", "<p>out</p>"}})},
    };
    for (const auto& [label, archive] : archives) {
        {
            EndpointHarness h;
            serve(h, archive);
            EXPECT_TRUE(web_->files().empty()) << label;
            EXPECT_EQ(h.get("/qv/").status, 404) << label;
            EXPECT_EQ(h.get("/qv/index.html").status, 404) << label;
            // The other responder is not disturbed.
            EXPECT_EQ(h.get("/n/").body, "<p>pages</p>") << label;
        }
        web_.reset();
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"n"}) << label;
        fs::remove_all(folder_ / "web");
    }
}

}  // namespace
