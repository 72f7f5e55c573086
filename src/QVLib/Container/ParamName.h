#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace QVLib {

// Numeric parameter identifiers. The numbers are what stays fixed: request
// templates name parameters by number ("{3}" is the address), stored
// configurations keep numbers, and the keys are only the text names used in
// JSON, device descriptions and settings tables.
enum class ParamName : int32_t {
    Unknown = 0,  // not a parameter: the result of a failed key lookup
    Id = 1,
    Name = 2,
    Address = 3,
    IsLoginRequired = 4,
    Width = 5,
    Height = 6,
    Quality = 7,
    Session = 8,
    Port = 9,
    Favorite = 10,
    UserName = 11,
    Password = 12,
    Protocol = 15,
    DeviceType = 16,
    Category = 17,
    IsCamera = 18,
    BasicOrDigestAuth = 19,
    UserAgent = 20,
    HasRecorded = 21,
    SearchId = 22,
    StartTime = 23,
    EndTime = 24,
    DemoDeviceFriendlyName = 25,
    IsDemoDevice = 26,
    ApnSeverityLevel = 27,
    ResolutionCmd = 28,
    IsPtzDisabled = 29,
    IsOffline = 32,
    IsRoot = 33,
    InputChannel = 34,
    ModelName = 35,
    BonjourName = 36,
    Profile = 37,
    TransportProtocol = 38,
    SnapshotUri = 39,
    MediaServiceAddress = 40,
    StreamUri = 41,
    Time = 42,
    Comment = 43,
    UUID = 44,
    SavedImagePath = 45,
    SavedMoviePath = 46,
    PreviewFileOffset = 47,
    PreviewFileLen = 48,
    MovieFileSize = 49,
    NeedAudio = 51,
    AudioCodec = 52,
    FramesPerSecond = 53,
    PTZServiceAddress = 54,
    RequestCounter = 55,
    State = 56,
    NeedCredentials = 57,
    EncoderNumber = 58,
    Address2 = 59,
    Port2 = 60,
    AutoResolutionWidth = 61,
    AutoResolutionHeight = 62,
    IsRecording = 63,
    Schedule = 64,
    Duration = 65,
    Angle = 66,
    IsRecordingOnAnalyticsEvent = 67,
    IsRecordingOnSchedule = 68,
    EventId = 69,
    Cookie = 70,
    ContinuousRecordingFramerateMilliseconds = 72,
    EventRecordingFramerateMilliseconds = 73,
    Optional = 78,
    Capacity = 79,
    Available = 80,
    PortRTSP = 86,
    VideoCodec = 87,
    ScheduleInEvent = 89,
    ScheduleMailOnMotion = 90,
    FtpUpload = 91,
    ScheduleNotifyiPhoneOnMotion = 92,
    FishEye = 93,
    Token = 94,
    ReportedRtspPort = 96,  // no key: RTSP port a device reported in a stream URL
    iPhoneNotificationCooldown = 97,
    EmailCooldown = 98,
    A = 101,
    B = 102,
    C = 103,
    D = 104,
    E = 105,
    F = 106,
    G = 107,
    H = 108,
    I = 109,
    J = 110,
    K = 111,
    L = 112,
    M = 113,
    N = 114,
    O = 115,
    P = 116,
    Q = 117,
    R = 118,
    S = 119,
    T = 120,
    U = 121,
    V = 122,
    W = 123,
    X = 124,
    Y = 125,
    Z = 126,
    AppUrl = 205,
    AppAboutAppUrl = 206,
    AppBuiltInHelpUrl = 207,
    AppFullAppUrl = 208,
    AppTechSupportWebUrlPartner = 209,
    AppTechSupportEmailUrl = 210,
    AppTechSupportPhoneUrl = 211,
    AppFriendlyName = 212,
    AppIsPTZAvailable = 213,
    AppIsRecordedVideoAvailable = 214,
    AppIsCellTransparent = 215,
    AppHasIpCameras = 216,
    AppHasWebServer = 217,
    AddWebServerString = 218,
    AppWebServersString = 219,
    AppHasAboutDeveloperScreen = 220,
    AppAboutPartnerUrl = 221,
    AppHasDiscovery = 222,
    AppIsGlobalActionsAvailable = 224,
    RtspDriver = 300,
    CloudUploadMode = 302,
    Role = 305,
    FriendlyName = 306,
    Reference = 307,
    Recipient = 310,
    PtzCapabilities = 1000,
    IsApnSupported = 1001,
    CapsNumberOfInputs = 1002,
    NeedMonitorCameraMD = 5000,
    ServerMotionDetection = 6000,
    ServerMotionDetectionThreshold = 6001,
    BackgroundSubstractor = 6002,
    ServerFaceDetection = 6010,
    IsThumbRequested = 10000,
    IsSessionObtained = 10001,
    Length = 10002,
    OpenedLiveVideoStreamsCount = 10003,
    CurrentUUID = 10004,
    BaseUrl = 10008,  // no key: "scheme://host:port" that replaces the standard address prefix
    WsSecurityPasswordDigest = 10011,  // no key: WS-Security password digest placeholder
    WsSecurityNonce = 10012,           // no key: WS-Security nonce placeholder
    // No key: a camera's choice to accept a self-signed HTTPS certificate.
    // Absent: the certificate must verify against the trust store. Present
    // and empty: the first certificate seen is pinned here (pin on first
    // use). 64 hex digits: only the certificate with that SHA-256.
    CertificatePin = 10020,
    CalculatedAutoIncrementedInt = 10100,
    CalculatedBase64Credentials = 10101,
    CalculatedTimestamp = 10102,
    Tmp = 10103,
    TmpSegments = 10104,
    TmpEvent = 10105,
};

// One row of the parameter-name table.
struct ParamKeyEntry {
    ParamName id;
    const char* key;
};

// The whole table in its stored order (not ascending id order).
std::span<const ParamKeyEntry> getParamKeyTable();

// The key of an id; empty when the id has no key.
std::string getParamKey(ParamName id);
// The same without a copy: a view of the table's text (static storage).
std::string_view getParamKeyView(ParamName id);
// The id whose key equals the text exactly (case-sensitive); ParamName::Unknown otherwise.
ParamName getParamByKey(std::string_view key);
// The label shown in settings tables; the key when the id has no label of its
// own; empty for an id outside the table.
std::string getParamDisplayName(ParamName id);
// The help text shown under a settings table; empty when there is none.
std::string getParamDescription(ParamName id);

// The parameter store of one Container: id to text, ascending by id. Every
// value is text; a present id with an empty value counts as present.
class ParamValueMap {
  public:
    std::map<ParamName, std::string> params;
    // Copy of the value most recently stored under Name through set(); kept
    // when Name is removed or the map is cleared.
    std::string name;

    std::size_t count() const { return params.size(); }
    bool has(ParamName id) const { return params.find(id) != params.end(); }
    std::string get(ParamName id) const;
    // Assigns the value and returns true when present; leaves value untouched otherwise.
    bool tryGet(ParamName id, std::string& value) const;
    // The entry at a position in ascending id order: 0, or -1 when out of range
    // (outputs untouched).
    int at(int position, ParamName& id, std::string& value) const;
    int set(ParamName id, std::string_view value);
    void remove(ParamName id) { params.erase(id); }
    void clear() { params.clear(); }
};

}  // namespace QVLib
