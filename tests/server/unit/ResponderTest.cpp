#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/VideoSample.h"
#include "server/common/Responder.h"
#include "server/direct/ConnectionData.h"
#include "support/LogCapture.h"

using namespace QVLib::HttpServer;

namespace {

// Records the bytes a reply would put on the wire.
class RecordingConnection : public IConnection {
  public:
    void start() override {}
    void finish() override { finished = true; }
    std::error_code sendHead(int status, const HeadFields& fields) override {
        std::string head;
        if (auto error = ConnectionData::makeResponseHead(status, fields, head)) return error;
        return send({ByteRange(head)});
    }
    std::error_code send(const std::vector<ByteRange>& ranges) override {
        if (closed) return std::make_error_code(std::errc::connection_aborted);
        for (const auto& r : ranges) wire.append(static_cast<const char*>(r.data), r.size);
        return {};
    }
    bool isClosed() const override { return closed; }
    std::size_t getSendQueueLength() const override { return 0; }
    void setRequestPath(const std::string&) override {}

    std::string wire;
    bool finished = false;
    bool closed = false;
};

struct Fixture {
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    Responder responder{connection};
};

std::string jsonReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(Responder, JsonRepliesGolden) {
    {
        Fixture f;
        f.responder.sendError("no such/thing \"x\"\t\x01");
        EXPECT_EQ(f.connection->wire, jsonReply("{\n    \"success\": \"false\",\n    \"message\": "
                                                "\"no such\\/thing \\\"x\\\"\\t\\u0001\"\n}\n"));
        EXPECT_TRUE(f.connection->finished);
    }
    {
        Fixture f;
        f.responder.sendSuccess("done", {{"b", "2"}, {"a", "1"}});
        EXPECT_EQ(f.connection->wire, jsonReply("{\n    \"success\": \"true\",\n    \"message\": \"done\",\n"
                                                "    \"a\": \"1\",\n    \"b\": \"2\"\n}\n"));
    }
    {
        Fixture f;
        f.responder.sendResult({{"x.y", "1"}, {"z", "\xc3\xa9"}});
        EXPECT_EQ(f.connection->wire,
                  jsonReply("{\n    \"success\": \"false\",\n    \"x\": {\n        \"y\": \"1\"\n    },\n"
                            "    \"z\": \"\xc3\xa9\"\n}\n"));
    }
    {
        Fixture f;
        boost::property_tree::ptree bad;
        bad.put("a", "1");
        bad.put("a.b", "2");
        EXPECT_ANY_THROW(f.responder.sendJsonTree(bad));
    }
}

TEST(Responder, PagesGolden) {
    {
        Fixture f;
        QVLib::Testing::ScopedLogCapture log;
        Request request;
        request.remoteAddress = "10.0.0.9";
        request.url = "/qvnvr/devices?password=hunter2";
        request.userName = "bob";
        f.responder.sendAccessDenied(request, "Velmora Secure Area");
        EXPECT_EQ(f.connection->wire,
                  "HTTP/1.1 401 Authorization Required\r\nWWW-Authenticate: Basic realm=\"Velmora Secure "
                  "Area\"\r\nContent-Type: text/html\r\nContent-Length: 93\r\n\r\n"
                  "<HTML><HEAD><TITLE>Access Denied</TITLE></HEAD><BODY><H1>401 "
                  "Unauthorized.</H1></BODY></HTML>");
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].message, "ACCESS DENIED");
        EXPECT_EQ(log.calls()[0].comment.rfind("From: 10.0.0.9, URI: /qvnvr/devices?password=", 0), 0u);
        EXPECT_EQ(log.calls()[0].comment.find("hunter2"), std::string::npos);
        EXPECT_NE(log.calls()[0].comment.find(", USER: bob"), std::string::npos);
    }
    {
        Fixture f;
        f.responder.sendNotFound();
        EXPECT_EQ(f.connection->wire,
                  "HTTP/1.1 404 Not Found\r\n\r\n<HTML><HEAD><TITLE>Not Found</TITLE></HEAD><BODY><H1>Not "
                  "Found</H1><p>The file is not found</p></BODY></HTML>");
        EXPECT_EQ(std::string(Responder::kNotFoundPage).size(), 109u);
    }
    {
        Fixture f;
        HeadFields fields = {{"X-First", "1"}};
        const std::string url = "https://h:443/a?b=1&c=<x>";
        ASSERT_FALSE(f.responder.sendRedirect(url, fields));
        EXPECT_EQ(
            f.connection->wire,
            "HTTP/1.1 307 Temporary Redirect\r\nX-First: 1\r\nLocation: https://h:443/a?b=1&c=<x>\r\n"
            "Cache-Control: no-cache\r\nPragma: no-cache\r\nExpires: Sun, 16 Oct 2011 12:00:00 GMT\r\n\r\n"
            "<HTML><HEAD><TITLE>Moved</TITLE></HEAD><BODY><H1>Moved</H1><p>This page has been moved to "
            "<a href=\"https://h:443/a?b=1&amp;c=&lt;x&gt;\">https://h:443/a?b=1&amp;c=&lt;x&gt;</a>."
            "</p></BODY></HTML>");
    }
    for (const char* bad : {"/a\r\nSet-Cookie: x", "/a b", "", "/\xc3\xa9"}) {
        Fixture f;
        HeadFields fields;
        EXPECT_EQ(f.responder.sendRedirect(bad, fields), std::errc::invalid_argument);
        EXPECT_TRUE(f.connection->wire.empty());
    }
}

TEST(Responder, PicturesAndData) {
    const uint8_t jpeg[] = {0xff, 0xd8, 0xff, 0xd9};
    const std::string noCache =
        "Cache-Control: no-cache\r\nPragma: no-cache\r\nExpires: Sun, 16 Oct 2011 12:00:00 GMT\r\n";
    {
        Fixture f;
        f.responder.sendJpeg(jpeg, 4, "");
        EXPECT_EQ(f.connection->wire,
                  "HTTP/1.1 200 OK\r\n" + noCache +
                      "Content-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n\xff\xd8\xff\xd9");
    }
    {
        Fixture f;
        f.responder.sendJpeg(jpeg, 4, "cam_1.jpg");
        EXPECT_NE(f.connection->wire.find("Content-Length: 4\r\nContent-Disposition: attachment; "
                                          "filename=cam_1.jpg\r\n\r\n"),
                  std::string::npos);
    }
    // The core's built-in placeholder picture, 80 x 60.
    const auto placeholder = QVLib::VideoSample::createBuiltinJpeg80x60();
    ASSERT_EQ(placeholder->getWidth(), 80);
    const std::string noImage =
        "HTTP/1.1 200 OK\r\n" + noCache +
        "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(placeholder->getSize()) + "\r\n\r\n" +
        std::string(reinterpret_cast<const char*>(placeholder->getData()), placeholder->getSize());
    {
        Fixture f;
        const uint8_t nal[] = {0, 0, 0, 1, 0x65};
        const auto h264 =
            QVLib::VideoSample::create(nal, sizeof nal, QVLib::VideoSample::kH264, nullptr, 8, 8);
        f.responder.sendImage(h264.get(), "x.jpg");
        EXPECT_EQ(f.connection->wire, noImage);
    }
    {
        Fixture f;
        f.responder.sendImage(nullptr, "x.jpg");
        EXPECT_EQ(f.connection->wire, noImage);
    }
    {
        Fixture f;
        f.responder.sendData("text/plain", reinterpret_cast<const uint8_t*>("abc"), 3);
        EXPECT_EQ(f.connection->wire,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
    }
    {
        Fixture f;
        f.connection->closed = true;
        EXPECT_EQ(f.responder.sendError("x"), std::errc::connection_aborted);
        EXPECT_EQ(f.responder.sendRaw("x"), std::errc::connection_aborted);
    }
}

TEST(RedirectUrl, BuiltOnlyFromValidHostAndEncodedPath) {
    const struct {
        const char* host;
        const char* path;
        std::optional<std::string> expected;
    } cases[] = {
        {"recorder.local:80", "/qvnvr/a b\"<>", "https://recorder.local:8443/qvnvr/a%20b%22%3C%3E"},
        {"10.0.0.2", "/q?x=1&y=%41%zz", "https://10.0.0.2:8443/q?x=1&y=%41%25zz"},
        {"[fe80::1]:80", "/", "https://[fe80::1]:8443/"},
        {"evil.com\r\nX: y", "/", std::nullopt},
        {"a/b", "/", std::nullopt},
        {"user@host", "/", std::nullopt},
        {"", "/", std::nullopt},
        {"a..b", "/", std::nullopt},
        {"[fe80::1", "/", std::nullopt},
        {"host", "no-slash", std::nullopt},
        {"host", "//evil.com/", "https://host:8443//evil.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(makeRedirectUrl("https", c.host, 8443, c.path), c.expected);
    }
    EXPECT_EQ(makeRedirectUrl("javascript", "h", 1, "/"), std::nullopt);
}
