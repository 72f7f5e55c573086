// One request to a recorder's REST API, as one job type.
//
// A RecorderRequest names the operation (its number in the recorder's API
// description, which gives the method, the path template and the header
// fields, and how its reply reads), the resource it is about and the body.
// A RecorderJob sends it through a loader of the QVUrlLoaderFactory, with
// the address and credentials of the recorder Container, and reports the
// outcome once to its completion: a RecorderReply whose `error` is empty on
// success.
//
// Ownership: whoever starts a job owns it (std::unique_ptr). cancel() stops
// it, and no completion follows; destroying a job cancels it. A completion
// may destroy its own job: the job touches nothing of itself once the
// completion runs.
//
// Start results: 0 sent; -1 started or cancelled already; -2 no recorder Container or
// device API ("missing api"); -3 the number is not in the description
// ("missing request"); -4 no loader made ("loader is not created"). A failed
// start other than -1 reports to the completion before start() returns.
//
// Threads: main thread only; the loaders report on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/loaders/UrlLoader.h"

class QVariant;

namespace QVLib {
class CapabilityList;
}

namespace Bridge {

class QVUrlLoaderFactory;
using LoaderFactoryPtr = std::shared_ptr<const QVUrlLoaderFactory>;

// An error or message text; none for success or when nobody gave one.
using OptionalText = std::optional<std::string>;

// Reply members as the recorder writes them, every scalar a text.
struct ReplyFields {
    // True when, after leading blanks, an optional sign and leading zeros,
    // the first character is t, T, y, Y or a digit 1 to 9.
    static bool readBool(const std::string& text);
    // Leading decimal digits with an optional sign; 0 when there are none
    // (clamped to the int range).
    static int readInt(const std::string& text);
    // The text of a JSON reader error code.
    static std::string parserErrorText(int code);
    // A loader failure as one text.
    static std::string loaderErrorText(const LoaderError& error);
    // A Retry-After value of delta-seconds (blanks around allowed), at most
    // kMaxRetryAfter; none for any other form.
    static std::optional<std::chrono::seconds> readRetryAfter(const std::string& text);
    static constexpr std::chrono::seconds kMaxRetryAfter{24 * 60 * 60};

    // Appends to `list` one child per element of the array (a QVariantList),
    // each filled by containerFromDict; elements that are not objects are
    // skipped.
    static void childrenFromArray(QVLib::Container* list, const QVariant& array);
    // Stores every member whose name is a parameter key (exact match) as its
    // text; a "children" array fills the Container's children the same way.
    // Other members, and values that are objects or arrays, are dropped.
    static void containerFromDict(QVLib::Container* container, const QVariant& object);

    static constexpr const char* kServerError = "The Server reported an error. Please try again later.";
    static constexpr const char* kInvalidResponse = "Invalid response";
    static constexpr const char* kJsonContentType = "application/json";
    // Given when the recorder refuses without a message.
    static constexpr const char* kNotAdded = "Could not add the resource";
    static constexpr const char* kNotUpdated = "Could not update resource";
    static constexpr const char* kNotRemoved = "Could not remove the resource";
};

// How a reply reads, and which Container fills the path.
enum class ReplyForm {
    // A JSON object with members, or an array: `value` and `bytes`.
    Resource,
    // The same, where "{}" is an answer too (a resource the recorder reports
    // so when it is empty).
    ResourceOrEmpty,
    // A JSON array with exactly the JSON content type: `list`, one child
    // Container per object element.
    List,
    // {"success", "id", "message"}: `id`.
    Added,
    // {"success", "message"}, about one resource (its Id fills "{1}").
    Updated,
    Removed,
    // The camera-type catalogue: "ver" 2 or more gives the reply's bytes
    // (`byBrands`), an older one its "types" array as `value`.
    CameraTypes,
    // One camera type's settings, about a type name or a camera id:
    // `settings`.
    TypeSettings,
};

// One operation of the recorder's API.
struct RecorderOperation {
    int number;
    ReplyForm form;
};

// The operations the viewer sends, by their numbers in the description.
namespace RecorderOps {
inline constexpr RecorderOperation GetSpaceUsed{111, ReplyForm::Resource};
inline constexpr RecorderOperation GetCameraTypeList{130, ReplyForm::Resource};
inline constexpr RecorderOperation ListCameraTypes{130, ReplyForm::CameraTypes};
inline constexpr RecorderOperation GetCameraType{131, ReplyForm::TypeSettings};
inline constexpr RecorderOperation GetCameraInstanceType{132, ReplyForm::TypeSettings};
inline constexpr RecorderOperation AddCamera{133, ReplyForm::Added};
inline constexpr RecorderOperation ListCameras{134, ReplyForm::List};
inline constexpr RecorderOperation RemoveCamera{135, ReplyForm::Removed};
inline constexpr RecorderOperation UpdateCamera{136, ReplyForm::Updated};
inline constexpr RecorderOperation ListStorages{137, ReplyForm::List};
inline constexpr RecorderOperation UpdateStorage{138, ReplyForm::Updated};
inline constexpr RecorderOperation AddSchedule{139, ReplyForm::Added};
inline constexpr RecorderOperation ListSchedules{140, ReplyForm::List};
inline constexpr RecorderOperation RemoveSchedule{141, ReplyForm::Removed};
inline constexpr RecorderOperation UpdateSchedule{142, ReplyForm::Updated};
inline constexpr RecorderOperation AddMapInfo{143, ReplyForm::Added};
inline constexpr RecorderOperation ListMapInfo{144, ReplyForm::List};
inline constexpr RecorderOperation RemoveMapInfo{145, ReplyForm::Removed};
inline constexpr RecorderOperation UpdateMapInfo{146, ReplyForm::Updated};
inline constexpr RecorderOperation GetMapImage{147, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateMapImage{148, ReplyForm::Updated};
inline constexpr RecorderOperation AddUser{149, ReplyForm::Added};
inline constexpr RecorderOperation ListUsers{150, ReplyForm::List};
inline constexpr RecorderOperation RemoveUser{151, ReplyForm::Removed};
inline constexpr RecorderOperation UpdateUser{152, ReplyForm::Updated};
inline constexpr RecorderOperation GetSystemInfo{157, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateSystemInfo{158, ReplyForm::Updated};
inline constexpr RecorderOperation UpdateSystemCloud{159, ReplyForm::Updated};
inline constexpr RecorderOperation ImportSystem{160, ReplyForm::Updated};
inline constexpr RecorderOperation GetSystemLog{161, ReplyForm::Resource};
inline constexpr RecorderOperation GetCameraStatus{162, ReplyForm::Resource};
inline constexpr RecorderOperation MailTest{163, ReplyForm::Updated};
inline constexpr RecorderOperation GetMailAccount{164, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateMailAccount{165, ReplyForm::Updated};
inline constexpr RecorderOperation GetFtpAccount{166, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateFtpAccount{167, ReplyForm::Updated};
inline constexpr RecorderOperation GetFtpHistory{168, ReplyForm::Resource};
inline constexpr RecorderOperation GetAutodetectedCameras{169, ReplyForm::Resource};
// The recorder answers "{}" for a camera without motion areas.
inline constexpr RecorderOperation GetMotionPolygons{170, ReplyForm::ResourceOrEmpty};
inline constexpr RecorderOperation UpdateMotionPolygons{171, ReplyForm::Updated};
inline constexpr RecorderOperation RemoveMotionPolygons{172, ReplyForm::Removed};
inline constexpr RecorderOperation AddPairingCode{173, ReplyForm::Added};
inline constexpr RecorderOperation GetCloudToken{174, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateCloudToken{175, ReplyForm::Updated};
inline constexpr RecorderOperation RemoveCloudToken{176, ReplyForm::Removed};
inline constexpr RecorderOperation GetCloudUploadHistory{179, ReplyForm::Resource};
inline constexpr RecorderOperation UpdateLiveStream{180, ReplyForm::Updated};
inline constexpr RecorderOperation AddDriverDetector{226, ReplyForm::Added};
inline constexpr RecorderOperation GetDriverDetector{227, ReplyForm::Resource};
inline constexpr RecorderOperation GetDriverDetectorImage{228, ReplyForm::Resource};
inline constexpr RecorderOperation DeleteDriverDetector{229, ReplyForm::Removed};
inline constexpr RecorderOperation AddMotionSearch{230, ReplyForm::Added};
inline constexpr RecorderOperation GetMotionSearch{231, ReplyForm::Resource};
inline constexpr RecorderOperation GetMotionSearchImage{232, ReplyForm::Resource};
inline constexpr RecorderOperation DeleteMotionSearch{233, ReplyForm::Removed};
}  // namespace RecorderOps

// What one job sends.
struct RecorderRequest {
    RecorderRequest() = default;
    // A request for the operation, with a body when given.
    RecorderRequest(RecorderOperation operation, std::string body = {})  // NOLINT: implicit by design
        : operation(operation), body(std::move(body)) {}

    RecorderOperation operation{};
    // The Id of the resource the request is about ("{1}" of the path);
    // the Updated, Removed and TypeSettings forms fill the path from a new
    // Container below the recorder Container that holds it, the others from
    // the recorder Container.
    std::optional<std::string> resourceId;
    // A Container below the recorder Container that fills the path instead
    // (a job's picture: "{p1}"); borrowed, read by start() only.
    QVLib::Container* context = nullptr;
    // Sent as given, never filled as a template: the text when not empty,
    // else the bytes.
    std::string body;
    std::vector<uint8_t> rawBody;

    enum class Children { Without, With };
    // The request about `resource` (its Id, read with inheritance, when it
    // has one).
    static RecorderRequest about(RecorderOperation operation, const QVLib::Container* resource,
                                 std::string body = {});
    // The Container's JSON form, as the recorder reads a resource.
    static std::string containerBody(const QVLib::Container* resource, Children children = Children::Without);
    // An object (a QVariantMap) as compact JSON; none for any other value.
    static std::optional<std::string> dictionaryBody(const QVariant& dictionary);
};

// What a job reports. Everything it points to lives for the completion's
// call only; a receiver that keeps something copies it or takes a reference.
struct RecorderReply {
    // None on success; on a failure always a text.
    OptionalText error;
    // Resource: the object or array (a QVariantMap or QVariantList of texts,
    // see JsonParser); CameraTypes of the older form: the "types" array.
    const QVariant* value = nullptr;
    // The reply's bytes, also those received before a failure.
    const std::vector<uint8_t>* bytes = nullptr;
    // List: the listed resources as children.
    QVLib::Container* list = nullptr;
    // Added: the new resource's id.
    int id = 0;
    // TypeSettings: the settings.
    const QVLib::CapabilityList* settings = nullptr;
    // CameraTypes: the reply is the brand form, in `bytes`.
    bool byBrands = false;
    // A failure's HTTP status (0 without one), and the time its Retry-After
    // field asks the client to wait (RFC 9110 section 10.2.3; only the
    // delta-seconds form is read).
    int status = 0;
    std::optional<std::chrono::seconds> retryAfter;
    // Which way a failure came: no answer (or one cut short), an HTTP
    // status, the recorder's own refusal ("success" false; `error` is its
    // message), or an answer that does not read as the operation's form.
    enum class Failure { None, Connection, Status, Refused, Unreadable };
    Failure failure = Failure::None;

    bool ok() const { return !error; }
};

using RecorderCompletion = std::function<void(const RecorderReply& reply)>;

class RecorderJob {
  public:
    // The recorder Container (held while the job lives or until it ends)
    // gives the API description, the address and the credentials.
    RecorderJob(QVLib::Container* recorder, LoaderFactoryPtr loaders, RecorderRequest request);
    ~RecorderJob();
    RecorderJob(const RecorderJob&) = delete;
    RecorderJob& operator=(const RecorderJob&) = delete;

    // Sends the request once; see the start results above.
    int start(RecorderCompletion completion);
    // Stops the job: the loader is cancelled and no completion follows; a
    // job cancelled before its start never starts (-1).
    void cancel();

    // Started and neither reported nor cancelled.
    bool isRunning() const { return state_ == State::Running; }
    const RecorderRequest& request() const { return request_; }
    // The loader in flight (for tests and diagnostics); none otherwise.
    const UrlLoaderPtr& loader() const { return loader_; }

  private:
    class Listener;
    enum class State { Idle, Running, Finished };

    void replied(QVIObjCUrlLoader& loader);
    void failed(QVIObjCUrlLoader& loader, const LoaderError& error);
    // Ends the job and hands the reply to the completion, last.
    void finish(const RecorderReply& reply);
    void detach();

    QVLib::AutoContainer recorder_;
    LoaderFactoryPtr loaders_;
    RecorderRequest request_;
    RecorderCompletion completion_;
    State state_ = State::Idle;
    UrlLoaderPtr loader_;
    // The loader's delegate: it points back here until the job ends.
    std::shared_ptr<Listener> listener_;
};

}  // namespace Bridge
