#include "QVLib/Container/ParamName.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace QVLib {

namespace {

// Stored order is not ascending id order; no lookup depends on it.
constexpr ParamKeyEntry kParamKeyTable[] = {
    {ParamName::Id, "Id"},
    {ParamName::Name, "Name"},
    {ParamName::Address, "Address"},
    {ParamName::IsLoginRequired, "IsLoginRequired"},
    {ParamName::Width, "Width"},
    {ParamName::Height, "Height"},
    {ParamName::Quality, "Quality"},
    {ParamName::Session, "Session"},
    {ParamName::Port, "Port"},
    {ParamName::Favorite, "Favorite"},
    {ParamName::UserName, "UserName"},
    {ParamName::Password, "Password"},
    {ParamName::Protocol, "Protocol"},
    {ParamName::VideoCodec, "VideoCodec"},
    {ParamName::DeviceType, "DeviceType"},
    {ParamName::Category, "Category"},
    {ParamName::IsCamera, "IsCamera"},
    {ParamName::BasicOrDigestAuth, "BasicOrDigestAuth"},
    {ParamName::UserAgent, "UserAgent"},
    {ParamName::HasRecorded, "HasRecorded"},
    {ParamName::SearchId, "SearchId"},
    {ParamName::StartTime, "StartTime"},
    {ParamName::EndTime, "EndTime"},
    {ParamName::DemoDeviceFriendlyName, "DemoDeviceFriendlyName"},
    {ParamName::IsDemoDevice, "IsDemoDevice"},
    {ParamName::ApnSeverityLevel, "ApnSeverityLevel"},
    {ParamName::ResolutionCmd, "ResolutionCmd"},
    {ParamName::IsPtzDisabled, "IsPtzDisabled"},
    {ParamName::IsOffline, "IsOffline"},
    {ParamName::IsRoot, "IsRoot"},
    {ParamName::InputChannel, "InputChannel"},
    {ParamName::ModelName, "ModelName"},
    {ParamName::BonjourName, "BonjourName"},
    {ParamName::Profile, "Profile"},
    {ParamName::TransportProtocol, "TransportProtocol"},
    {ParamName::SnapshotUri, "SnapshotUri"},
    {ParamName::MediaServiceAddress, "MediaServiceAddress"},
    {ParamName::StreamUri, "StreamUri"},
    {ParamName::Time, "Time"},
    {ParamName::Comment, "Comment"},
    {ParamName::Reference, "Reference"},
    {ParamName::UUID, "UUID"},
    {ParamName::SavedImagePath, "SavedImagePath"},
    {ParamName::SavedMoviePath, "SavedMoviePath"},
    {ParamName::PreviewFileOffset, "PreviewFileOffset"},
    {ParamName::PreviewFileLen, "PreviewFileLen"},
    {ParamName::MovieFileSize, "MovieFileSize"},
    {ParamName::NeedAudio, "NeedAudio"},
    {ParamName::AudioCodec, "AudioCodec"},
    {ParamName::FramesPerSecond, "FramesPerSecond"},
    {ParamName::PTZServiceAddress, "PTZServiceAddress"},
    {ParamName::RequestCounter, "RequestCounter"},
    {ParamName::State, "State"},
    {ParamName::NeedCredentials, "NeedCredentials"},
    {ParamName::EncoderNumber, "EncoderNumber"},
    {ParamName::Address2, "Address2"},
    {ParamName::Port2, "Port2"},
    {ParamName::AutoResolutionWidth, "AutoResolutionWidth"},
    {ParamName::AutoResolutionHeight, "AutoResolutionHeight"},
    {ParamName::IsRecording, "IsRecording"},
    {ParamName::Schedule, "Schedule"},
    {ParamName::ScheduleInEvent, "ScheduleInEvent"},
    {ParamName::ScheduleMailOnMotion, "ScheduleMailOnMotion"},
    {ParamName::ScheduleNotifyiPhoneOnMotion, "ScheduleNotifyiPhoneOnMotion"},
    {ParamName::FishEye, "FishEye"},
    {ParamName::Duration, "Duration"},
    {ParamName::Angle, "Angle"},
    {ParamName::IsRecordingOnAnalyticsEvent, "IsRecordingOnAnalyticsEvent"},
    {ParamName::IsRecordingOnSchedule, "IsRecordingOnSchedule"},
    {ParamName::RtspDriver, "RtspDriver"},
    {ParamName::CloudUploadMode, "CloudUploadMode"},
    {ParamName::Role, "Role"},
    {ParamName::FriendlyName, "FriendlyName"},
    {ParamName::Recipient, "Recipient"},
    {ParamName::EventId, "EventId"},
    {ParamName::Cookie, "Cookie"},
    {ParamName::ContinuousRecordingFramerateMilliseconds, "ContinuousRecordingFramerateMilliseconds"},
    {ParamName::EventRecordingFramerateMilliseconds, "EventRecordingFramerateMilliseconds"},
    {ParamName::Optional, "Optional"},
    {ParamName::Capacity, "Capacity"},
    {ParamName::Available, "Available"},
    {ParamName::PortRTSP, "PortRTSP"},
    {ParamName::FtpUpload, "FtpUpload"},
    {ParamName::iPhoneNotificationCooldown, "iPhoneNotificationCooldown"},
    {ParamName::EmailCooldown, "EmailCooldown"},
    {ParamName::Token, "Token"},
    {ParamName::A, "A"},
    {ParamName::B, "B"},
    {ParamName::C, "C"},
    {ParamName::D, "D"},
    {ParamName::E, "E"},
    {ParamName::F, "F"},
    {ParamName::G, "G"},
    {ParamName::H, "H"},
    {ParamName::I, "I"},
    {ParamName::J, "J"},
    {ParamName::K, "K"},
    {ParamName::L, "L"},
    {ParamName::M, "M"},
    {ParamName::N, "N"},
    {ParamName::O, "O"},
    {ParamName::P, "P"},
    {ParamName::Q, "Q"},
    {ParamName::R, "R"},
    {ParamName::S, "S"},
    {ParamName::T, "T"},
    {ParamName::U, "U"},
    {ParamName::V, "V"},
    {ParamName::W, "W"},
    {ParamName::X, "X"},
    {ParamName::Y, "Y"},
    {ParamName::Z, "Z"},
    {ParamName::AppUrl, "AppUrl"},
    {ParamName::AppAboutAppUrl, "AppAboutAppUrl"},
    {ParamName::AppAboutPartnerUrl, "AppAboutPartnerUrl"},
    {ParamName::AppBuiltInHelpUrl, "AppBuiltInHelpUrl"},
    {ParamName::AppFullAppUrl, "AppFullAppUrl"},
    {ParamName::AppTechSupportWebUrlPartner, "AppTechSupportWebUrlPartner"},
    {ParamName::AppTechSupportEmailUrl, "AppTechSupportEmailUrl"},
    {ParamName::AppTechSupportPhoneUrl, "AppTechSupportPhoneUrl"},
    {ParamName::AppFriendlyName, "AppFriendlyName"},
    {ParamName::AppIsPTZAvailable, "AppIsPTZAvailable"},
    {ParamName::AppIsRecordedVideoAvailable, "AppIsRecordedVideoAvailable"},
    {ParamName::AppIsCellTransparent, "AppIsCellTransparent"},
    {ParamName::AppHasIpCameras, "AppHasIpCameras"},
    {ParamName::AppHasWebServer, "AppHasWebServer"},
    {ParamName::AddWebServerString, "AddWebServerString"},
    {ParamName::AppWebServersString, "AppWebServersString"},
    {ParamName::AppHasAboutDeveloperScreen, "AppHasAboutDeveloperScreen"},
    {ParamName::AppHasDiscovery, "AppHasDiscovery"},
    {ParamName::AppIsGlobalActionsAvailable, "AppIsGlobalActionsAvailable"},
    {ParamName::PtzCapabilities, "PtzCapabilities"},
    {ParamName::IsApnSupported, "IsApnSupported"},
    {ParamName::CapsNumberOfInputs, "CapsNumberOfInputs"},
    {ParamName::NeedMonitorCameraMD, "NeedMonitorCameraMD"},
    {ParamName::ServerMotionDetection, "ServerMotionDetection"},
    {ParamName::ServerMotionDetectionThreshold, "ServerMotionDetectionThreshold"},
    {ParamName::BackgroundSubstractor, "BackgroundSubstractor"},
    {ParamName::ServerFaceDetection, "ServerFaceDetection"},
    {ParamName::IsThumbRequested, "IsThumbRequested"},
    {ParamName::IsSessionObtained, "IsSessionObtained"},
    {ParamName::Length, "Length"},
    {ParamName::OpenedLiveVideoStreamsCount, "OpenedLiveVideoStreamsCount"},
    {ParamName::CurrentUUID, "CurrentUUID"},
    {ParamName::CalculatedAutoIncrementedInt, "CalculatedAutoIncrementedInt"},
    {ParamName::CalculatedBase64Credentials, "CalculatedBase64Credentials"},
    {ParamName::CalculatedTimestamp, "CalculatedTimestamp"},
    {ParamName::Tmp, "Tmp"},
    {ParamName::TmpSegments, "TmpSegments"},
    {ParamName::TmpEvent, "TmpEvent"},
};

static_assert(std::size(kParamKeyTable) == 150, "parameter-name table size");

constexpr std::size_t kTableSize = std::size(kParamKeyTable);

// Both lookups are built at compile time, so they exist before any thread
// runs and are never written afterwards. Keys are kept as views so that no
// lookup measures a C string.
struct KeyView {
    ParamName id;
    std::string_view key;
};

// The table sorted by id.
constexpr std::array<KeyView, kTableSize> kById = [] {
    std::array<KeyView, kTableSize> sorted{};
    for (std::size_t row = 0; row < kTableSize; ++row)
        sorted[row] = {kParamKeyTable[row].id, kParamKeyTable[row].key};
    std::sort(sorted.begin(), sorted.end(), [](const KeyView& a, const KeyView& b) { return a.id < b.id; });
    return sorted;
}();

constexpr bool idsAreUnique() {
    for (std::size_t i = 1; i < kTableSize; ++i) {
        if (kById[i - 1].id == kById[i].id) return false;
    }
    return true;
}
static_assert(idsAreUnique(), "parameter ids must be unique");
static_assert(kTableSize < 255, "a lookup slot holds a row index in one byte");

// Ids below kDirectIds (all but a few) find their row in kById in one step:
// the slot holds the row + 1, 0 for an id without a key.
constexpr std::size_t kDirectIds = 1024;
constexpr std::array<std::uint8_t, kDirectIds> kByDirectId = [] {
    std::array<std::uint8_t, kDirectIds> slots{};
    for (std::size_t row = 0; row < kTableSize; ++row) {
        const auto id = static_cast<std::size_t>(kById[row].id);
        if (id < kDirectIds) slots[id] = static_cast<std::uint8_t>(row + 1);
    }
    return slots;
}();

// Four bytes of a key from pos, little-endian; the caller keeps pos + 4
// within the key. Composed byte by byte so that the same code runs at compile
// time; compilers make one load of it.
constexpr std::uint32_t keyWord(std::string_view key, std::size_t pos) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(key[pos])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[pos + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[pos + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[pos + 3])) << 24;
}

// The length and the first and last four bytes tell the keys of the table
// apart well enough (many share a prefix such as "App" or "Is", few share
// both ends and a length); shorter texts are hashed byte by byte.
constexpr std::uint32_t hashKey(std::string_view key) {
    std::uint32_t h = static_cast<std::uint32_t>(key.size()) * 0xC2B2AE3Du;
    if (key.size() >= 4) {
        h ^= keyWord(key, 0) * 0x9E3779B1u;
        h ^= keyWord(key, key.size() - 4) * 0x85EBCA77u;
    } else {
        for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
    }
    return h ^ (h >> 15);
}

// Open addressing with linear probing; a slot holds the row in kById + 1, 0
// when empty. Several times as many slots as keys keep probe runs short.
constexpr std::size_t kKeySlots = 1024;

constexpr std::array<std::uint8_t, kKeySlots> kByKey = [] {
    std::array<std::uint8_t, kKeySlots> slots{};
    for (std::size_t row = 0; row < kTableSize; ++row) {
        std::size_t i = hashKey(kById[row].key) & (kKeySlots - 1);
        while (slots[i] != 0) i = (i + 1) & (kKeySlots - 1);
        slots[i] = static_cast<std::uint8_t>(row + 1);
    }
    return slots;
}();

constexpr ParamName findByKey(std::string_view key) {
    for (std::size_t i = hashKey(key) & (kKeySlots - 1);; i = (i + 1) & (kKeySlots - 1)) {
        const std::uint8_t slot = kByKey[i];
        if (slot == 0) return ParamName::Unknown;
        const KeyView& row = kById[slot - 1];
        if (row.key == key) return row.id;
    }
}

constexpr bool keysAreUnique() {
    for (const KeyView& row : kById) {
        if (findByKey(row.key) != row.id) return false;
    }
    return true;
}
static_assert(keysAreUnique(), "parameter keys must be unique");

// The longest run of occupied slots bounds every lookup, a miss included.
constexpr std::size_t longestRun() {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < kKeySlots; ++start) {
        std::size_t run = 0;
        while (run < kKeySlots && kByKey[(start + run) & (kKeySlots - 1)] != 0) ++run;
        longest = std::max(longest, run);
    }
    return longest;
}
static_assert(longestRun() <= 6, "the key hash clusters the table's keys; change it");

}  // namespace

std::span<const ParamKeyEntry> getParamKeyTable() {
    return kParamKeyTable;
}

std::string_view getParamKeyView(ParamName id) {
    const auto number = static_cast<std::uint32_t>(id);  // negative ids become large
    if (number < kDirectIds) {
        const std::uint8_t slot = kByDirectId[number];
        return slot == 0 ? std::string_view() : kById[slot - 1].key;
    }
    const auto it = std::lower_bound(kById.begin(), kById.end(), id,
                                     [](const KeyView& row, ParamName wanted) { return row.id < wanted; });
    if (it == kById.end() || it->id != id) return {};
    return it->key;
}

std::string getParamKey(ParamName id) {
    return std::string(getParamKeyView(id));
}

ParamName getParamByKey(std::string_view key) {
    return findByKey(key);
}

std::string getParamDisplayName(ParamName id) {
    switch (static_cast<int32_t>(id)) {
        case 10:
            return "Is Favorite";
        case 11:
            return "User Name";
        case 16:
            return "Device Type";
        case 23:
            return "Start Time";
        case 24:
            return "End Time";
        case 32:
            return "Offline";
        case 34:
            return "Input Channel";
        case 35:
            return "Model Name";
        case 38:
            return "Video Transport Protocol";
        case 41:
            return "Stream URL";
        case 51:
            return "Need Audio";
        case 52:
            return "Audio Codec";
        case 53:
            return "Frames Per Second";
        case 58:
            return "Encoder Number";
        case 63:
            return "Recording";
        case 64:
            return "Continuous Recording Schedule";
        case 65:
            return "Keep Recorded Video (Days)";
        case 67:
            return "Record On Analytics Event";
        case 68:
            return "Record On Schedule";
        case 72:
            return "Record Continuously";
        case 73:
            return "Record during Events";
        case 86:
            return "RTSP Port";
        case 87:
            return "Video Codec";
        case 89:
            return "Event Recording Schedule";
        case 90:
            return "Schedule to Mail Motion Events";
        case 91:
            return "Upload to FTP Server";
        case 92:
            return "Schedule to send Events to iPhone";
        case 93:
            return "Fish Eye Mode";
        case 97:
            return "Wait between iPhone Notifications";
        case 98:
            return "Wait between Motion Detection Emails";
        case 205:
            return "Application URL";
        case 300:
            return "RTSP Driver (Advanced)";
        case 302:
            return "Upload to Cloud";
        case 5000:
            return "Monitor Camera Motion";
        case 6000:
            return "Detect Motion";
        case 6001:
            return "Ignore Motion Below";
        case 6002:
            return "Ignore Background";
        case 6010:
            return "Detect Faces";
        default:
            return getParamKey(id);
    }
}

std::string getParamDescription(ParamName id) {
    switch (static_cast<int32_t>(id)) {
        case 2:
            return "Enter any Name for the device. Choose a Name that helps you to know the device by its "
                   "name. Such as: Server Room.";
        case 3:
            return "The IP Address of your device in form 1.2.3.4. If the address of your device changes "
                   "from time to time, enter its dynamic host name instead, such as mycamera.example.net.";
        case 7:
            return "The Quality of the video. Higher quality video will consume more space on the hard "
                   "drive.";
        case 9:
            return "Most devices work on port 80. If you changed the port on your device, set the "
                   "appropriate value here.";
        case 11:
            return "The user name to be used to connect to the device; such as admin, root, ...";
        case 12:
            return "Most devices require a valid password. If you have received a new device - check its "
                   "labels or instructions to find the password.";
        case 15:
            return "Almost all devices support HTTP protocol. If your device is setup to use more secure "
                   "HTTPS protocol, select it here.";
        case 34:
            return "The server has multiple video channels. Select the channel you wish to use.";
        case 41:
            return "The Custom Streaming URL to use to stream video from the camera. See your camera "
                   "instructions. Examples: http://192.168.1.20/snapshot.jpg or "
                   "rtsp://192.168.1.20:554/stream1";
        case 51:
            return "Select if you want to hear audio from the camera.";
        case 53:
            return "The number of images per second to stream from the camera.";
        case 64:
            return "This Schedule specifies whether to record video when no events happen. If the Motion "
                   "Detection detects all events for the camera, consider setting the Schedule to Never to "
                   "avoid recording video of an empty wall, for example.";
        case 65:
            return "How many days to store recorded video. Note: if your hard drive is running out of space, "
                   "the oldest video can be deleted earlier to allow room for new video.";
        case 72:
            return "The number of images per second to record when no events happen.";
        case 73:
            return "The number of images per second to record during events.";
        case 89:
            return "When events happen, the video can be recorded Always or during a specific schedule. We "
                   "Recommend to select Always here, to record all events.";
        case 90:
            return "When motion is detected, details can be mailed to you Always or during a schedule. Setup "
                   "Mail Account on the Mail tab to receive mail. By default no emails are sent.";
        case 91:
            return "Select if you want to upload recorded video to an FTP Server to store a copy of your "
                   "video remotely. Use the FTP tab in Recorder Settings to specify FTP Server details.";
        case 92:
            return "If motion is detected during this Schedule, you will get instant motifications on your "
                   "iPhone.";
        case 93:
            return "Digital PTZ will transform the video as fish eye image.";
        case 97:
            return "If you get too many Motion Detection iPhone Notifications, adjust this value to make "
                   "system wait before sending next nofitication.";
        case 98:
            return "If you get too many Motion Detection emails, adjust this value to make system wait "
                   "before sending next email.";
        case 300:
            return "Select driver for connecting to RTSP (H264) cameras. Recommended: Live555.";
        case 302:
            return "Select if you want to upload recorded video to the Cloud to store a copy of your video "
                   "remotely.";
        case 305:
            return "Select Role of User";
        case 6000:
            return "If selected, the Recorder continuously analyses the video from the camera to find motion "
                   "in the video. Motion events can be quickly reviewed later.";
        case 6001:
            return "When the amount of motion exceeds the threshold, an Event will be generated. Use a high "
                   "threshold value when you need to ignore small motion.";
        case 6002:
            return "Enable to ignore background. Reduces false motion alarms, but uses more CPU.";
        default:
            return {};
    }
}

std::string ParamValueMap::get(ParamName id) const {
    auto it = params.find(id);
    return it == params.end() ? std::string() : it->second;
}

bool ParamValueMap::tryGet(ParamName id, std::string& value) const {
    auto it = params.find(id);
    if (it == params.end()) return false;
    value = it->second;
    return true;
}

int ParamValueMap::at(int position, ParamName& id, std::string& value) const {
    if (position < 0 || static_cast<std::size_t>(position) >= params.size()) return -1;
    auto it = std::next(params.begin(), position);
    id = it->first;
    value = it->second;
    return 0;
}

int ParamValueMap::set(ParamName id, std::string_view value) {
    std::string& stored = params[id];
    stored.assign(value.data(), value.size());
    if (id == ParamName::Name) name = stored;
    return 0;
}

}  // namespace QVLib
