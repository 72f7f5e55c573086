// Every request of the recorder API driver, expanded as the viewer's recorder
// client expands it for a camera of a running qvrecorder, sent with curl: the
// recorder has a route for each, so none is answered "unexpected request".

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "app/recorder/QvrecorderChild.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Request;
using QVLib::VelmoraNvrApi;

// How long a streaming request (live or recorded video) is read: its first
// part or error shows whether a route served it.
constexpr int kStreamSeconds = 3;
constexpr int kOneReplySeconds = 20;

// The RTSP address of request 129 goes to the recorder's RTSP server, one of
// the components the service does not start: it is not an HTTP route.
constexpr int kRtspRequest = 129;

std::string rfc3339(std::time_t time) {
    char text[32];
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

class RecorderApiTable : public Qvrecorder {};

TEST_F(RecorderApiTable, EveryRequestReachesARoute) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();

    // A camera to address: an MJPEG camera at a port nobody listens on.
    const CurlReply added =
        api("POST", httpUrl("/qvnvr/devices"),
            R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(added.body, match, std::regex("\"id\": \"([0-9]+)\""))) << added.body;
    const std::string cameraId = match[1].str();

    // The server as the viewer's client holds it, the camera under it and one
    // item (event, preset, job) under the camera.
    AutoContainer server = Container::create();
    server->setApi(VelmoraNvrApi::getInstance());
    server->setParam(ParamName::Address, "127.0.0.1");
    server->setParamInt(ParamName::Port, httpPort());
    server->setParam(ParamName::Protocol, "http");
    server->setParam(ParamName::StartTime, rfc3339(std::time(nullptr) - 3600));
    server->setParamInt(ParamName::EndTime, 600);
    server->setParamInt(ParamName::EventId, 0);
    server->setParam(static_cast<ParamName>(104), "0123456789abcdef");
    Container* camera = server->createChild();
    camera->setParam(ParamName::Id, cameraId);
    Container* item = camera->createChild();
    item->setParam(ParamName::Id, cameraId);

    // Reads first, then changes, then removals, so that the camera is there
    // for as long as possible; the configuration import last of the changes.
    struct Sent {
        int id;
        Request request;
    };
    std::vector<Sent> requests;
    for (int id = 0; id < 400; ++id) {
        Request request;
        if (id == QVLib::arBaseUrl || id == kRtspRequest) continue;
        if (VelmoraNvrApi::getInstance()->getRequest(id, request)) requests.push_back({id, request});
    }
    ASSERT_GT(requests.size(), 80u);
    const auto rank = [](const Sent& s) {
        if (s.id == 160) return 3;
        if (s.request.method == Request::MethodDelete) return 4;
        return s.request.method == Request::MethodGet ? 0 : 1;
    };
    std::stable_sort(requests.begin(), requests.end(),
                     [&](const Sent& a, const Sent& b) { return rank(a) < rank(b); });

    std::vector<std::string> unrouted;
    for (const Sent& s : requests) {
        // Requests on the server's own resources expand the same against the item.
        const std::string url = Container::expandTemplate(item, s.request.url, QVLib::TemplateEncoding::Url);
        const std::string method = Request::methodName(s.request);
        SCOPED_TRACE(std::to_string(s.id) + " " + method + " " + url);
        ASSERT_EQ(url.find('{'), std::string::npos) << "every placeholder filled";
        // The body the viewer sends for a change: the resource's JSON.
        const std::string body = method == "GET" || method == "DELETE"
                                     ? std::string()
                                     : VelmoraNvrApi::containerToJson(item, false);
        std::vector<std::string> command = {
            "curl",
            "-s",
            "-g",
            "--max-time",
            std::to_string(s.request.mode == Request::ModeStream ? kStreamSeconds : kOneReplySeconds),
            "-u",
            tokenCredentials(),
            "-X",
            method};
        if (!body.empty())
            command.insert(command.end(), {"-H", "Content-Type: application/json", "-d", body});
        command.push_back(url);
        const QVTest::ProgramResult reply = runProgram(command);
        // 28: the stream was still running when its time was up.
        EXPECT_TRUE(reply.exitCode == 0 || (reply.exitCode == 28 && s.request.mode == Request::ModeStream))
            << "curl " << reply.exitCode << "\n"
            << reply.err;
        if (reply.out.find("\"unexpected request\"") == std::string::npos) continue;
        unrouted.push_back(std::to_string(s.id) + " " + method + " " + url);
    }
    std::string list;
    for (const std::string& line : unrouted) list += line + "\n";
    EXPECT_TRUE(unrouted.empty()) << "requests without a route:\n" << list << console();
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
