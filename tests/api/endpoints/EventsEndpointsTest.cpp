// The events endpoints through a real listener: which events each request
// lists (and for whom), the members of each event object and their order,
// what reaches the recorder's events store, the pictures, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Time.h"
#include "api/endpoints/EventsEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecEvents.h"
#include "support/Peers.h"

namespace {

using QVLib::EventRecord;
using QVLib::Time;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// 2018-05-01T12:30:05.250Z
const uint64_t kT0 = Time::from3339("2018-05-01T12:30:05.250Z")->getTicks();
constexpr uint64_t kSecond = Time::kTicksPerSecond;

std::vector<uint8_t> jpegBytes() {
    std::ifstream in(std::filesystem::path(QV_TEST_DATA) / "jpeg/testsrc_320x240_420.jpg", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recorder's events as a table in memory; it records the last query so
// that the cases can show what reached it.
class EventsEndpointStore final : public QVLib::Recorder::CRUD::IRecEvents {
  public:
    EventsEndpointStore() {
        add(1, 1, 3000, kT0, kT0 + 12 * kSecond + kSecond / 2, {{0.1f, 0.2f, 0.3f, 0.4f}});
        add(2, 3, 200, kT0 + kSecond, 0, {});
        add(3, 3, 3002, kT0 + 2 * kSecond, kT0 + 7 * kSecond, {{0.5f, 0.5f, 0.25f, 0.25f}});
        add(4, 1, 4001, kT0 + 3 * kSecond, 0, {});
        add(5, 3, 9999, kT0 + 4 * kSecond, 0, {});
        names[1] = "Door";
        names[3] = "Yard \"back\"/west";
    }

    void add(int id, int camera, int type, uint64_t start, uint64_t end, std::vector<QVLib::Rect> rects) {
        EventRecord record;
        record.id = id;
        record.device = camera;
        record.type = type;
        record.startTime = start;
        record.endTime = end;
        record.rects = std::move(rects);
        events.push_back(record);
    }

    int getEventImage(int eventId, QVLib::AutoVideoSample& out) override {
        imageAsked.push_back(eventId);
        if (eventId == 2) return -1;  // no picture file
        if (eventId == 3 || eventId == 1) {
            const std::vector<uint8_t> bytes = jpegBytes();
            out = QVLib::VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
        }
        return 0;  // any other: a file without a JPEG picture
    }

    int getEventsFromId(int firstId, int count, bool withRects, std::vector<EventRecord>& out) override {
        call = "from " + std::to_string(firstId) + " count " + std::to_string(count) + " rects " +
               std::to_string(withRects);
        if (fail != 0) return fail;
        std::vector<EventRecord> chosen;
        if (firstId < 0) {
            const std::size_t n = std::min<std::size_t>(events.size(), static_cast<std::size_t>(-firstId));
            chosen.assign(events.end() - static_cast<std::ptrdiff_t>(n), events.end());
        } else {
            for (const EventRecord& e : events)
                if (e.id >= firstId && static_cast<int>(chosen.size()) < count) chosen.push_back(e);
        }
        for (EventRecord& e : chosen) {
            if (!withRects) e.clearRects();
            out.push_back(e);
        }
        return 0;
    }

    int getCameraEvents(int cameraId, Time start, Time end, int count, bool withRects,
                        std::vector<EventRecord>& out) override {
        call = "camera " + std::to_string(cameraId) + " [" + start.to3339Z() + ", " + end.to3339Z() +
               ") count " + std::to_string(count) + " rects " + std::to_string(withRects);
        if (fail != 0) return fail;
        std::vector<EventRecord> chosen;
        for (const EventRecord& e : events)
            if (e.device == cameraId && e.startTime >= start.getTicks() && e.startTime < end.getTicks())
                chosen.push_back(e);
        if (count > 0 && chosen.size() > static_cast<std::size_t>(count)) chosen.resize(count);
        if (count < 0 && chosen.size() > static_cast<std::size_t>(-count))
            chosen.erase(chosen.begin(), chosen.end() - (-count));
        for (EventRecord& e : chosen) {
            if (!withRects) e.clearRects();
            out.push_back(e);
        }
        return 0;
    }

    int raiseCameraEvent(int cameraId, int type) override {
        call = "raise camera " + std::to_string(cameraId) + " type " + std::to_string(type);
        return cameraId == 9 ? -1 : 0;  // camera 9 has no graph
    }

    std::string getCameraName(int cameraId) override {
        const auto it = names.find(cameraId);
        return it == names.end() ? "unknown" : it->second;
    }

    std::vector<EventRecord> events;
    std::map<int, std::string> names;
    std::vector<int> imageAsked;
    std::string call;
    int fail = 0;
};

// A list reply in one line: each event as its id and its members in order,
// "[]" for an empty array, or the error message.
std::string summary(const HttpReply& reply) {
    if (reply.status != 200) return std::to_string(reply.status);
    if (reply.body.empty() || reply.body.front() != '[') return "error: " + reply.message();
    boost::property_tree::ptree tree;
    std::istringstream in(reply.body);
    try {
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
        return "not JSON";
    }
    std::string text;
    for (const auto& element : tree) {
        if (!text.empty()) text += " ";
        text += element.second.get<std::string>("id", "?") + "(";
        bool first = true;
        for (const auto& member : element.second) {
            text += (first ? "" : ",") + member.first;
            first = false;
        }
        text += ")";
    }
    return text.empty() ? "[]" : text;
}

struct ListCase {
    std::string path;
    const char* user;  // "" for the local token
    std::string expected;
    const char* call;  // what reached the store; "" for nothing
};

class EventsEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.add("/qvnvr/events", std::make_shared<QVLib::HttpServer::CRUD::RecEvents>(&store));
        h.add("/qvnvr/eventthumbnail", std::make_shared<QVLib::HttpServer::CRUD::EventThumbnail>(&store));
        h.add("/qvnvr/deviceevents", std::make_shared<QVLib::HttpServer::CRUD::DeviceEvents>(&store));
        h.start();
    }

    // Each case's reply and what reached the store; with `jsonType`, every
    // reply is also sent as JSON.
    void expectCases(const std::vector<ListCase>& cases, bool jsonType) {
        for (const ListCase& c : cases) {
            SCOPED_TRACE(c.path + " as " + c.user);
            store.call.clear();
            const HttpReply reply = *c.user ? h.get(c.path, h.as(c.user)) : h.get(c.path);
            EXPECT_EQ(summary(reply), c.expected);
            EXPECT_EQ(store.call, c.call);
            if (jsonType) {
                EXPECT_EQ(reply.header("Content-Type"), "application/json");
            }
        }
    }

    EventsEndpointStore store;
    EndpointHarness h;
};

const char* const kBase = "time,id,duration,device,type";

TEST_F(EventsEndpointsTest, EventsFromAnId) {
    const std::string b = kBase;
    const std::string all =
        "1(" + b + ") 2(time,id,device,type) 3(" + b + ") 4(time,id,device,type) 5(time,id,device,type)";
    const std::vector<ListCase> cases = {
        {"/qvnvr/events/0", "", all, "from 0 count 10 rects 0"},
        {"/qvnvr/events/+3?count=2", "", "3(" + b + ") 4(time,id,device,type)", "from 3 count 2 rects 0"},
        {"/qvnvr/events/-2", "", "4(time,id,device,type) 5(time,id,device,type)", "from -2 count 10 rects 0"},
        {"/qvnvr/events/1?count=1&overlay=1", "", "1(" + b + ",overlay)", "from 1 count 1 rects 1"},
        // Only exactly 1 switches a member on.
        {"/qvnvr/events/1?count=1&overlay=2&deviceName=0&eventName=01", "", "1(" + b + ",eventName)",
         "from 1 count 1 rects 0"},
        {"/qvnvr/events/3?count=1&overlay=1&deviceName=1&eventName=1", "",
         "3(" + b + ",overlay,deviceName,eventName)", "from 3 count 1 rects 1"},
        // A viewer of camera 3 sees the events of camera 3 only.
        {"/qvnvr/events/0", "viewer", "2(time,id,device,type) 3(" + b + ") 5(time,id,device,type)",
         "from 0 count 10 rects 0"},
        {"/qvnvr/events/4?count=1", "viewer", "[]", "from 4 count 1 rects 0"},
        {"/qvnvr/events/0", "admin", all, "from 0 count 10 rects 0"},
        // At most 10,000 events a request, whichever way they are asked for.
        {"/qvnvr/events/0?count=50000", "", all, "from 0 count 10000 rects 0"},
        {"/qvnvr/events/-50000", "", all, "from -10000 count 10 rects 0"},
        {"/qvnvr/events/0?count=-5", "", "[]", "from 0 count 0 rects 0"},
        // Values that are not whole numbers reach nothing.
        {"/qvnvr/events/x", "", "error: incorrect request", ""},
        {"/qvnvr/events/1x", "", "error: incorrect request", ""},
        {"/qvnvr/events/99999999999", "", "error: incorrect request", ""},
        {"/qvnvr/events/0?count=ten", "", "error: incorrect request", ""},
        {"/qvnvr/events/0?count=1.5", "", "error: incorrect request", ""},
        {"/qvnvr/events/0?overlay=yes", "", "error: incorrect request", ""},
        {"/qvnvr/events", "", "error: could not list resources", ""},
    };
    expectCases(cases, true);
}

TEST_F(EventsEndpointsTest, EventObjectsAreWrittenMemberByMember) {
    const HttpReply reply = h.get("/qvnvr/events/1?count=3&overlay=1&deviceName=1&eventName=1");
    EXPECT_EQ(reply.body,
              "[{\n"
              "    \"time\": \"2018-05-01T12:30:05.250Z\",\n"
              "    \"id\": \"1\",\n"
              "    \"duration\": \"12\",\n"
              "    \"device\": \"1\",\n"
              "    \"type\": \"3000\",\n"
              "    \"overlay\": {\n"
              "        \"rects\": [\n"
              "            {\n"
              "                \"x\": \"0.1\",\n"
              "                \"y\": \"0.2\",\n"
              "                \"w\": \"0.3\",\n"
              "                \"h\": \"0.4\"\n"
              "            }\n"
              "        ]\n"
              "    },\n"
              "    \"deviceName\": \"Door\",\n"
              "    \"eventName\": \"Motion Detected\"\n"
              "}\n"
              ",{\n"
              "    \"time\": \"2018-05-01T12:30:06.250Z\",\n"
              "    \"id\": \"2\",\n"
              "    \"device\": \"3\",\n"
              "    \"type\": \"200\",\n"
              "    \"deviceName\": \"Yard \\\"back\\\"\\/west\",\n"
              "    \"eventName\": \"User Event\"\n"
              "}\n"
              ",{\n"
              "    \"time\": \"2018-05-01T12:30:07.250Z\",\n"
              "    \"id\": \"3\",\n"
              "    \"duration\": \"5\",\n"
              "    \"device\": \"3\",\n"
              "    \"type\": \"3002\",\n"
              "    \"overlay\": {\n"
              "        \"rects\": [\n"
              "            {\n"
              "                \"x\": \"0.5\",\n"
              "                \"y\": \"0.5\",\n"
              "                \"w\": \"0.25\",\n"
              "                \"h\": \"0.25\"\n"
              "            }\n"
              "        ]\n"
              "    },\n"
              "    \"deviceName\": \"Yard \\\"back\\\"\\/west\",\n"
              "    \"eventName\": \"Face Detected\"\n"
              "}\n"
              "]");
    const HttpReply unknown = h.get("/qvnvr/events/5?eventName=1&deviceName=1");
    EXPECT_NE(unknown.body.find("\"eventName\": \"Unknown Event\""), std::string::npos) << unknown.body;

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(reply.body));
    EXPECT_TRUE(QVTest::isValidJson(unknown.body));
    EXPECT_TRUE(QVTest::isValidJson(h.get("/qvnvr/events/0", h.as("viewer")).body));
    EXPECT_TRUE(QVTest::isValidJson(h.get("/qvnvr/events/4?count=1", h.as("viewer")).body));
}

TEST_F(EventsEndpointsTest, NoRequestListsMoreThanTheLimit) {
    store.events.clear();
    for (int id = 1; id <= QVLib::HttpServer::CRUD::kMaxEventsPerRequest + 5; ++id)
        store.add(id, 3, 3000, kT0 + id * kSecond, 0, {});
    const auto count = [](const HttpReply& reply) {
        boost::property_tree::ptree tree;
        std::istringstream in(reply.body);
        boost::property_tree::read_json(in, tree);
        return std::make_pair(tree.size(),
                              tree.empty() ? std::string() : tree.front().second.get<std::string>("id"));
    };
    EXPECT_EQ(count(h.get("/qvnvr/events/0?count=2000000")),
              std::make_pair(std::size_t{10000}, std::string("1")));
    EXPECT_EQ(count(h.get("/qvnvr/events/-2000000000")),
              std::make_pair(std::size_t{10000}, std::string("6")));
    EXPECT_EQ(count(h.get("/qvnvr/deviceevents/3?starttime=2018-05-01T00:00:00Z&duration=86400&count=0")),
              std::make_pair(std::size_t{10000}, std::string("1")));
    EXPECT_EQ(store.call, "camera 3 [2018-05-01T00:00:00.000Z, 2018-05-02T00:00:00.000Z) count 0 rects 0");
    EXPECT_EQ(
        count(h.get("/qvnvr/deviceevents/3?starttime=2018-05-01T00:00:00Z&duration=86400&count=-99999")),
        std::make_pair(std::size_t{10000}, std::string("6")));
    EXPECT_EQ(store.call,
              "camera 3 [2018-05-01T00:00:00.000Z, 2018-05-02T00:00:00.000Z) count -10000 rects 0");
}

TEST_F(EventsEndpointsTest, EventsOfOneCamera) {
    const std::string b = kBase;
    const std::string q = "/qvnvr/deviceevents/3?starttime=2018-05-01T12:00:00.000Z";
    const std::vector<ListCase> cases = {
        // The window is [start, start + duration); 60 s and 1000 events unless asked.
        {"/qvnvr/deviceevents/3?starttime=2018-05-01T12:30:06.250Z", "",
         "2(time,id,device,type) 3(" + b + ") 5(time,id,device,type)",
         "camera 3 [2018-05-01T12:30:06.250Z, 2018-05-01T12:31:06.250Z) count 1000 rects 0"},
        {(q + "&duration=3600"), "", "2(time,id,device,type) 3(" + b + ") 5(time,id,device,type)",
         "camera 3 [2018-05-01T12:00:00.000Z, 2018-05-01T13:00:00.000Z) count 1000 rects 0"},
        {"/qvnvr/deviceevents/3?starttime=2018-05-01T12:30:07.250&duration=2", "", "3(" + b + ")",
         "camera 3 [2018-05-01T12:30:07.250Z, 2018-05-01T12:30:09.250Z) count 1000 rects 0"},
        {(q + "&duration=3600&count=-1&overlay=1&deviceName=1&eventName=1"), "",
         "5(time,id,device,type,deviceName,eventName)",
         "camera 3 [2018-05-01T12:00:00.000Z, 2018-05-01T13:00:00.000Z) count -1 rects 1"},
        {(q + "&duration=3600&count=2"), "viewer", "2(time,id,device,type) 3(" + b + ")",
         "camera 3 [2018-05-01T12:00:00.000Z, 2018-05-01T13:00:00.000Z) count 2 rects 0"},
        // Another camera's events are not the viewer's to see.
        {"/qvnvr/deviceevents/1?starttime=2018-05-01T12:00:00Z&duration=3600", "viewer", "[]", ""},
        {"/qvnvr/deviceevents/1?starttime=2018-05-01T12:00:00Z&duration=3600", "admin",
         "1(" + b + ") 4(time,id,device,type)",
         "camera 1 [2018-05-01T12:00:00.000Z, 2018-05-01T13:00:00.000Z) count 1000 rects 0"},
        {"/qvnvr/deviceevents/3?starttime=2018-05-01T12:00:00Z&duration=0", "", "[]",
         "camera 3 [2018-05-01T12:00:00.000Z, 2018-05-01T12:00:00.000Z) count 1000 rects 0"},
        {"/qvnvr/deviceevents/3?duration=60", "", "error: missing or invalid argument: starttime", ""},
        {"/qvnvr/deviceevents/3?starttime=yesterday", "", "error: incorrect request", ""},
        {"/qvnvr/deviceevents/3?starttime=2018-13-01T12:00:00Z", "", "error: incorrect request", ""},
        {(q + "&duration=-60"), "", "error: incorrect request", ""},
        {(q + "&duration=1m"), "", "error: incorrect request", ""},
        {(q + "&count=all"), "", "error: incorrect request", ""},
        {(q + "&overlay=x"), "", "error: incorrect request", ""},
        {"/qvnvr/deviceevents/three?starttime=2018-05-01T12:00:00Z", "", "error: incorrect request", ""},
        {"/qvnvr/deviceevents", "", "error: could not list resources", ""},
    };
    expectCases(cases, false);
}

TEST_F(EventsEndpointsTest, AFailingStoreIsAnErrorReply) {
    store.fail = -7;
    EXPECT_EQ(summary(h.get("/qvnvr/events/0")), "error: could not find events");
    EXPECT_EQ(summary(h.get("/qvnvr/deviceevents/3?starttime=2018-05-01T12:00:00Z")),
              "error: could not find events");
}

TEST_F(EventsEndpointsTest, UserEventsOnACamera) {
    struct Case {
        const char* method;
        const char* path;
        const char* user;
        const char* outcome;
        const char* call;
    };
    const std::vector<Case> cases = {
        {"POST", "/qvnvr/deviceevents/3", "", "event is created", "raise camera 3 type 200"},
        {"PUT", "/qvnvr/deviceevents/3?type=201", "admin", "event is created", "raise camera 3 type 201"},
        // Nothing changes through a GET.
        {"GET", "/qvnvr/deviceevents/1?_method=PUT&type=3000", "",
         "unexpected HTTP method. use GET to query the device; POST or PUT to update resource", ""},
        {"POST", "/qvnvr/deviceevents/9", "", "could not create event", "raise camera 9 type 200"},
        {"POST", "/qvnvr/deviceevents/3?type=open", "", "incorrect request", ""},
        {"POST", "/qvnvr/deviceevents/x", "", "incorrect request", ""},
        {"POST", "/qvnvr/deviceevents/3", "viewer", "401", ""},
        {"POST", "/qvnvr/deviceevents", "", "could not create resource", ""},
        {"DELETE", "/qvnvr/deviceevents/3", "", "could not delete resource", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " as " + c.user);
        store.call.clear();
        const HttpReply reply = h.request(c.method, c.path, {}, *c.user ? h.as(c.user) : h.token());
        EXPECT_EQ(reply.status == 200 ? reply.message() : std::to_string(reply.status), c.outcome);
        EXPECT_EQ(store.call, c.call);
    }
    const HttpReply created = h.post("/qvnvr/deviceevents/3", "");
    EXPECT_TRUE(created.success());
    EXPECT_EQ(created.body, "{\n    \"success\": \"true\",\n    \"message\": \"event is created\"\n}\n");
}

TEST_F(EventsEndpointsTest, EventPictures) {
    const std::vector<uint8_t> jpeg = jpegBytes();
    const std::string picture(jpeg.begin(), jpeg.end());
    const QVLib::AutoVideoSample placeholder = QVLib::VideoSample::createBuiltinJpeg80x60();
    const std::string noImage(reinterpret_cast<const char*>(placeholder->getData()), placeholder->getSize());
    struct Case {
        const char* path;
        const char* user;
        const char* outcome;  // "picture", "no image" or the error
        std::vector<int> asked;
    };
    const std::vector<Case> cases = {
        {"/qvnvr/eventthumbnail/1", "", "picture", {1}},
        {"/qvnvr/eventthumbnail/3?overlay=1", "", "picture", {3}},
        {"/qvnvr/eventthumbnail/2", "", "no image", {2}},  // no picture file
        {"/qvnvr/eventthumbnail/4", "", "no image", {4}},  // a file without a picture
        {"/qvnvr/eventthumbnail/5?overlay=a", "", "incorrect request", {}},
        {"/qvnvr/eventthumbnail/five", "", "incorrect request", {}},
        // A viewer of camera 3 gets the pictures of camera 3's events only.
        {"/qvnvr/eventthumbnail/3", "viewer", "picture", {3}},
        {"/qvnvr/eventthumbnail/1", "viewer", "no image", {}},
        {"/qvnvr/eventthumbnail/77", "viewer", "no image", {}},
        {"/qvnvr/eventthumbnail/-3", "viewer", "no image", {}},
        {"/qvnvr/eventthumbnail/1", "admin", "picture", {1}},
        {"/qvnvr/eventthumbnail", "", "could not list resources", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " as " + c.user);
        store.imageAsked.clear();
        const HttpReply reply = *c.user ? h.get(c.path, h.as(c.user)) : h.get(c.path);
        std::string outcome = reply.message();
        if (reply.header("Content-Type") == "image/jpeg") {
            outcome = reply.body == picture   ? "picture"
                      : reply.body == noImage ? "no image"
                                              : "other picture";
            EXPECT_EQ(reply.header("Content-Disposition"), "");
            EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(store.imageAsked, c.asked);
    }
}

}  // namespace
