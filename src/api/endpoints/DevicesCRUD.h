// The recorder's cameras as JSON ("/qvnvr/devices"): list the cameras the
// user may see, add a camera from a JSON description, read, change and
// remove one camera. The cameras live in the Recorder's configuration; this
// endpoint only translates between JSON and the Recorder's camera
// operations.
//
// A camera's "Password" is taken from request bodies but never written into
// a reply or a log line; the user information of its URLs is shown only to
// users with full rights, and an update that sends a URL back without it
// keeps the stored one. Bodies are checked before anything reaches the
// Recorder: a body that is not a JSON object, a taken member whose value is
// not a text, number or boolean, a number member that is not a whole number
// in range, a text longer than kMaxValueBytes or holding a control
// character, or a StreamUri of a scheme its driver's clients do not speak
// is refused with an error reply and changes nothing.
//
// Threads: the recorder service thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "api/BaseCrud.h"
#include "api/endpoints/BodyRules.h"

namespace QVLib {
class DriverRegistry;
}
namespace QVLib::Recorder::CRUD {
class IRecorderCameras;
}

namespace QVLib::HttpServer {

class DevicesCRUD : public BaseCrud {
  public:
    static constexpr const char* kParseFailed = "could not parse JSON";
    static constexpr const char* kNotVisible = "unexpected device ID.";
    static constexpr const char* kUnknownCamera = "unexpected device ID";
    static constexpr const char* kUpdateFailed = "could not update camera";
    static constexpr const char* kRemoveFailed = "could not delete camera";
    static constexpr const char* kAdded = "camera is added";
    static constexpr const char* kUpdated = "camera is updated";
    static constexpr const char* kRemoved = "camera is deleted";

    // The changes this endpoint asks the recorder for.
    enum class Change { Add, Update, Remove };
    // The reply text for a recorder result of a change that failed. Every
    // code the recorder answers is turned into client text here and nowhere
    // else: no code of the operating system and no other text reaches a
    // client. An empty text: the empty result
    // (a camera description the recorder refused).
    static std::string failureText(Change change, int result);
    // The configuration could not be written; nothing changed.
    static constexpr const char* kNotSaved = "the change could not be saved";
    // Followed by the member's key; the same wording as every other endpoint.
    static constexpr const char* kInvalidValue = BodyRules::kInvalidValue;
    static constexpr const char* kValueTooLong = "value too long for ";
    // The extra member of a camera with a driver: its brand and model.
    static constexpr const char* kFriendlyNameMember = "DeviceTypeFriendlyName";

    // The longest text a body may give one parameter: enough for any name,
    // address or stream URL, small enough to keep the configuration sane.
    static constexpr std::size_t kMaxValueBytes = 2048;

    // `cameras` is not owned; the Recorder outlives the endpoint.
    // `drivers` (the runtime's, outliving this) names each new camera's driver.
    DevicesCRUD(Recorder::CRUD::IRecorderCameras& cameras, const DriverRegistry& drivers);

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // The parameters create and update take from a body.
    static const std::vector<ParamName>& acceptedParams();
    // The parameters a camera's JSON shows (never "Password").
    static const std::vector<ParamName>& listedParams();

    // Whether a camera's URLs keep their user information ("user:password@")
    // in what a request is shown: only for users with full rights.
    enum class UserInfo { Shown, Hidden };
    static UserInfo userInfoFor(const Request& request);

    // The JSON object of one camera: its listed parameters, the driver's
    // friendly name, its children.
    static std::string cameraJson(const Container* camera, UserInfo userInfo = UserInfo::Shown);

  private:
    // The body's parameters as a new Container, or an empty holder after an
    // error reply.
    AutoContainer readBody(const Request& request, Responder& responder, const char* operation);

    // What one Container's JSON is made of: its parameters and its
    // children's, as they were when the JSON was built.
    struct Source {
        std::map<ParamName, std::string> params;
        std::vector<Source> children;

        bool matches(const Container& container) const;
        void copyFrom(const Container& container);
    };
    // One child of the Cameras collection: its JSON in each form, built when
    // first asked for and kept while its source and its driver's name stay
    // the same.
    struct CachedCamera {
        Source source;
        std::optional<std::string> friendlyName;
        std::optional<std::string> shown;
        std::optional<std::string> hidden;
    };
    // The cache entry of `camera` at `index`, made fresh when anything the
    // JSON is built from differs. Compared by value on every list, so a
    // change made by any path (the API, a camera's stream, a restart) is in
    // the next reply; who may see which camera is checked per request.
    CachedCamera& cached(std::size_t index, const Container& camera);

    Recorder::CRUD::IRecorderCameras& cameras_;
    const DriverRegistry& drivers_;
    std::vector<CachedCamera> cache_;
};

}  // namespace QVLib::HttpServer
