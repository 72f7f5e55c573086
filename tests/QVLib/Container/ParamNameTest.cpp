#include "QVLib/Container/ParamName.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QVLib {
namespace {

// The table as the configuration files, request templates and JSON documents
// know it, in stored order. Written out independently of the source so that a
// changed number or a misspelt key shows up here.
constexpr const char* kExpectedRows =
    "1 Id, 2 Name, 3 Address, 4 IsLoginRequired, 5 Width, 6 Height, 7 Quality, 8 Session, 9 Port, 10 "
    "Favorite, 11 UserName, 12 Password, 15 Protocol, 87 VideoCodec, 16 DeviceType, 17 Category, 18 "
    "IsCamera, 19 BasicOrDigestAuth, 20 UserAgent, 21 HasRecorded, 22 SearchId, 23 StartTime, 24 EndTime, 25 "
    "DemoDeviceFriendlyName, 26 IsDemoDevice, 27 ApnSeverityLevel, 28 ResolutionCmd, 29 IsPtzDisabled, 32 "
    "IsOffline, 33 IsRoot, 34 InputChannel, 35 ModelName, 36 BonjourName, 37 Profile, 38 TransportProtocol, "
    "39 SnapshotUri, 40 MediaServiceAddress, 41 StreamUri, 42 Time, 43 Comment, 307 Reference, 44 UUID, 45 "
    "SavedImagePath, 46 SavedMoviePath, 47 PreviewFileOffset, 48 PreviewFileLen, 49 MovieFileSize, 51 "
    "NeedAudio, 52 AudioCodec, 53 FramesPerSecond, 54 PTZServiceAddress, 55 RequestCounter, 56 State, 57 "
    "NeedCredentials, 58 EncoderNumber, 59 Address2, 60 Port2, 61 AutoResolutionWidth, 62 "
    "AutoResolutionHeight, 63 IsRecording, 64 Schedule, 89 ScheduleInEvent, 90 ScheduleMailOnMotion, 92 "
    "ScheduleNotifyiPhoneOnMotion, 93 FishEye, 65 Duration, 66 Angle, 67 IsRecordingOnAnalyticsEvent, 68 "
    "IsRecordingOnSchedule, 300 RtspDriver, 302 CloudUploadMode, 305 Role, 306 FriendlyName, 310 Recipient, "
    "69 EventId, 70 Cookie, 72 ContinuousRecordingFramerateMilliseconds, 73 "
    "EventRecordingFramerateMilliseconds, 78 Optional, 79 Capacity, 80 Available, 86 PortRTSP, 91 FtpUpload, "
    "97 iPhoneNotificationCooldown, 98 EmailCooldown, 94 Token, 101 A, 102 B, 103 C, 104 D, 105 E, 106 F, "
    "107 G, 108 H, 109 I, 110 J, 111 K, 112 L, 113 M, 114 N, 115 O, 116 P, 117 Q, 118 R, 119 S, 120 T, 121 "
    "U, 122 V, 123 W, 124 X, 125 Y, 126 Z, 205 AppUrl, 206 AppAboutAppUrl, 221 AppAboutPartnerUrl, 207 "
    "AppBuiltInHelpUrl, 208 AppFullAppUrl, 209 AppTechSupportWebUrlPartner, 210 AppTechSupportEmailUrl, 211 "
    "AppTechSupportPhoneUrl, 212 AppFriendlyName, 213 AppIsPTZAvailable, 214 AppIsRecordedVideoAvailable, "
    "215 AppIsCellTransparent, 216 AppHasIpCameras, 217 AppHasWebServer, 218 AddWebServerString, 219 "
    "AppWebServersString, 220 AppHasAboutDeveloperScreen, 222 AppHasDiscovery, 224 "
    "AppIsGlobalActionsAvailable, 1000 PtzCapabilities, 1001 IsApnSupported, 1002 CapsNumberOfInputs, 5000 "
    "NeedMonitorCameraMD, 6000 ServerMotionDetection, 6001 ServerMotionDetectionThreshold, 6002 "
    "BackgroundSubstractor, 6010 ServerFaceDetection, 10000 IsThumbRequested, 10001 IsSessionObtained, 10002 "
    "Length, 10003 OpenedLiveVideoStreamsCount, 10004 CurrentUUID, 10100 CalculatedAutoIncrementedInt, 10101 "
    "CalculatedBase64Credentials, 10102 CalculatedTimestamp, 10103 Tmp, 10104 TmpSegments, 10105 TmpEvent";

std::vector<std::pair<int, std::string>> expectedRows() {
    std::vector<std::pair<int, std::string>> rows;
    std::stringstream in(kExpectedRows);
    std::string row;
    while (std::getline(in, row, ',')) {
        std::stringstream fields(row);
        int id = 0;
        std::string key;
        fields >> id >> key;
        rows.emplace_back(id, key);
    }
    return rows;
}

TEST(ParamKeyTable, HoldsExactlyTheKnownRowsInStoredOrder) {
    const auto expected = expectedRows();
    const auto table = getParamKeyTable();
    ASSERT_EQ(expected.size(), 150u);
    ASSERT_EQ(table.size(), expected.size());
    std::set<int> ids;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(static_cast<int>(table[i].id), expected[i].first) << "row " << i;
        EXPECT_EQ(std::string(table[i].key), expected[i].second) << "row " << i;
        ids.insert(static_cast<int>(table[i].id));
        keys.insert(table[i].key);
        // Each key leads back to its id and the other way round.
        EXPECT_EQ(getParamByKey(table[i].key), table[i].id);
        EXPECT_EQ(getParamKey(table[i].id), table[i].key);
    }
    EXPECT_EQ(ids.size(), table.size());
    EXPECT_EQ(keys.size(), table.size());
}

TEST(ParamKeyTable, KeyLookupIsExactAndCaseSensitive) {
    const struct {
        const char* key;
        int id;
    } cases[] = {
        {"Name", 2},
        {"name", 0},
        {"", 0},
        {"Nam", 0},
        {"Name ", 0},
        {"BackgroundSubstractor", 6002},
        {"ScheduleNotifyiPhoneOnMotion", 92},
        {"PTZServiceAddress", 54},
        {"PortRTSP", 86},
        {"AddWebServerString", 218},
        {"AppAddWebServerString", 0},
        {"CurrentUUID", 10004},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(getParamByKey(c.key)), c.id) << '"' << c.key << '"';
    }
    EXPECT_EQ(getParamByKey(std::string_view("Name\0", 5)), ParamName::Unknown);

    // Near misses of every key find another key only where the table has one
    // ("Port" + "2" is "Port2").
    std::map<std::string, int> known;
    for (const auto& [id, key] : expectedRows()) known[key] = id;
    const auto expectedId = [&](const std::string& key) {
        const auto it = known.find(key);
        return it == known.end() ? 0 : it->second;
    };
    for (const auto& [id, key] : expectedRows()) {
        for (const std::string& miss : {key.substr(0, key.size() - 1), key + "2", key + "x", "x" + key,
                                        std::string(1, static_cast<char>(key[0] ^ 0x20)) + key.substr(1)}) {
            EXPECT_EQ(static_cast<int>(getParamByKey(miss)), expectedId(miss)) << '"' << miss << '"';
        }
    }
}

TEST(ParamKeyTable, IdsWithoutKeyGiveEmptyKeys) {
    for (int id : {0, 13, 96, 10008, 10011, 10012, 99999, -1}) {
        EXPECT_EQ(getParamKey(static_cast<ParamName>(id)), "") << id;
    }
    EXPECT_EQ(getParamKey(ParamName::VideoCodec), "VideoCodec");
    EXPECT_EQ(static_cast<int>(ParamName::ReportedRtspPort), 96);
}

TEST(ParamKeyTable, DisplayNamesFallBackToKeys) {
    const struct {
        int id;
        const char* label;
    } cases[] = {
        {2, "Name"},
        {11, "User Name"},
        {13, ""},
        {96, ""},
        {65, "Keep Recorded Video (Days)"},
        {300, "RTSP Driver (Advanced)"},
        {6001, "Ignore Motion Below"},
        {10104, "TmpSegments"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getParamDisplayName(static_cast<ParamName>(c.id)), c.label) << c.id;
    }
}

TEST(ParamKeyTable, HelpTexts) {
    EXPECT_EQ(getParamDescription(ParamName::Role), "Select Role of User");
    EXPECT_EQ(getParamDescription(ParamName::Id), "");
    EXPECT_EQ(
        getParamDescription(ParamName::ScheduleNotifyiPhoneOnMotion),
        "If motion is detected during this Schedule, you will get instant motifications on your iPhone.");
    EXPECT_EQ(
        getParamDescription(ParamName::Address).rfind("The IP Address of your device in form 1.2.3.4.", 0),
        0u);
    EXPECT_EQ(getParamDescription(ParamName::StreamUri)
                  .rfind("The Custom Streaming URL to use to stream video from the camera. See your camera "
                         "instructions.",
                         0),
              0u);
}

TEST(ParamValueMapTest, NameCacheFollowsSetOnly) {
    ParamValueMap map;
    map.set(ParamName::Name, "Garage");
    EXPECT_EQ(map.name, "Garage");
    map.remove(ParamName::Name);
    EXPECT_FALSE(map.has(ParamName::Name));
    EXPECT_EQ(map.name, "Garage");
    map.set(ParamName::Name, "Porch");
    map.clear();
    EXPECT_EQ(map.count(), 0u);
    EXPECT_EQ(map.name, "Porch");
    map.set(ParamName::Address, "x");
    EXPECT_EQ(map.name, "Porch");
}

TEST(ParamValueMapTest, PositionsFollowAscendingIds) {
    ParamValueMap map;
    map.set(ParamName::StreamUri, "rtsp://a/");
    map.set(ParamName::Port, "80");
    map.set(ParamName::Address, "10.0.0.1");
    ParamName id{};
    std::string value;
    ASSERT_EQ(map.at(0, id, value), 0);
    EXPECT_EQ(id, ParamName::Address);
    EXPECT_EQ(value, "10.0.0.1");
    ASSERT_EQ(map.at(2, id, value), 0);
    EXPECT_EQ(id, ParamName::StreamUri);
    id = ParamName::Quality;
    value = "untouched";
    EXPECT_EQ(map.at(3, id, value), -1);
    EXPECT_EQ(map.at(-1, id, value), -1);
    EXPECT_EQ(id, ParamName::Quality);
    EXPECT_EQ(value, "untouched");
}

TEST(ParamValueMapTest, EmptyValueCountsAsPresent) {
    ParamValueMap map;
    EXPECT_EQ(map.set(ParamName::Quality, ""), 0);
    EXPECT_TRUE(map.has(ParamName::Quality));
    EXPECT_EQ(map.get(ParamName::Quality), "");
    std::string out = "before";
    EXPECT_TRUE(map.tryGet(ParamName::Quality, out));
    EXPECT_EQ(out, "");
    out = "before";
    EXPECT_FALSE(map.tryGet(ParamName::Port, out));
    EXPECT_EQ(out, "before");
    EXPECT_EQ(map.get(ParamName::Port), "");
}

}  // namespace
}  // namespace QVLib
