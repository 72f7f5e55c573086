#include "api/endpoints/CameraTypesCRUD.h"

#include <array>
#include <string_view>
#include <vector>

#include "QVLib/Container/Forms/CapabilityJson.h"
#include "api/endpoints/WholeNumber.h"
#include "devices/Catalogue/CameraTypeCatalogue.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraTypes.h"

namespace QVLib::HttpServer {

namespace {

// The only settings a type read shows: those a new camera is added with.
constexpr std::array<ParamName, 9> kTypeReadParams = {
    ParamName::Name,     ParamName::Address,      ParamName::Port,
    ParamName::PortRTSP, ParamName::Protocol,     ParamName::UserName,
    ParamName::Password, ParamName::InputChannel, ParamName::StreamUri,
};

bool shownInTypeRead(ParamName id) {
    for (const ParamName shown : kTypeReadParams)
        if (shown == id) return true;
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes exactly what Boost.PropertyTree's JSON writer prints in its pretty
// form for the same tree (every value a string, four blanks per level, "/"
// and control characters escaped, an empty array written as ""), without
// building the tree: the whole catalogue is over a thousand types.
class PrettyJson {
  public:
    PrettyJson() { out_.reserve(1 << 16); }

    void openObject() { open('{'); }
    // An array without elements is written as the empty string, as the
    // property tree holds it; its close() then writes nothing.
    void openArray(bool empty) {
        if (!empty) {
            open('[');
            return;
        }
        text("");
        skipArrayClose_ = true;
    }
    void close(char bracket) {
        if (bracket == ']' && skipArrayClose_) {
            skipArrayClose_ = false;
            return;
        }
        hasElements_.pop_back();
        out_ += '\n';
        indent();
        out_ += bracket;
    }
    void member(std::string_view key) {
        element();
        out_ += '"';
        escape(key);
        out_ += "\": ";
        memberPending_ = true;
    }
    void text(std::string_view value) {
        element();
        out_ += '"';
        escape(value);
        out_ += '"';
    }
    std::string finish() {
        out_ += '\n';
        return std::move(out_);
    }

  private:
    void open(char bracket) {
        element();
        out_ += bracket;
        hasElements_.push_back(false);
    }
    // Starts a value: after a member's key nothing more; else a new line of
    // the innermost object or array.
    void element() {
        if (memberPending_) {
            memberPending_ = false;
            return;
        }
        if (hasElements_.empty()) return;
        if (hasElements_.back()) out_ += ',';
        hasElements_.back() = true;
        out_ += '\n';
        indent();
    }
    void indent() { out_.append(4 * hasElements_.size(), ' '); }
    void escape(std::string_view text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u == 0x20 || u == 0x21 || (u >= 0x23 && u <= 0x2E) || (u >= 0x30 && u <= 0x5B) || u >= 0x5D) {
                out_ += c;
                continue;
            }
            out_ += '\\';
            switch (c) {
                case '\b':
                    out_ += 'b';
                    break;
                case '\f':
                    out_ += 'f';
                    break;
                case '\n':
                    out_ += 'n';
                    break;
                case '\r':
                    out_ += 'r';
                    break;
                case '\t':
                    out_ += 't';
                    break;
                case '/':
                case '"':
                case '\\':
                    out_ += c;
                    break;
                default:
                    out_ += "u00";
                    out_ += kHex[u >> 4];
                    out_ += kHex[u & 15];
            }
        }
    }

    std::string out_;
    std::vector<bool> hasElements_;  // one per open object or array
    bool memberPending_ = false;
    bool skipArrayClose_ = false;
};

}  // namespace

std::string writeCameraTypesJson(const std::map<std::string, std::string>& types, int version) {
    PrettyJson json;
    json.openObject();
    json.member("ver");
    if (version > 1) {
        CameraTypeCatalogue catalogue;
        for (const auto& [typeName, friendlyName] : types) catalogue.addCameraType(typeName, friendlyName);
        json.text("2");
        json.member("brands");
        json.openArray(catalogue.brands().empty());
        for (const auto& [brandName, models] : catalogue.brands()) {
            json.openObject();
            json.member("name");
            json.text(brandName);
            json.member("models");
            json.openArray(models.empty());
            for (const auto& [modelName, modes] : models) {
                json.openObject();
                json.member("name");
                json.text(modelName);
                json.member("modes");
                json.openArray(modes.empty());
                for (const auto& [kindName, typeName] : modes) {
                    json.openObject();
                    json.member("name");
                    json.text(kindName);
                    json.member("id");
                    json.text(typeName);
                    json.close('}');
                }
                json.close(']');
                json.close('}');
            }
            json.close(']');
            json.close('}');
        }
        json.close(']');
    } else {
        json.text("1");
        json.member("types");
        json.openArray(types.empty());
        for (const auto& [typeName, friendlyName] : types) {
            json.openObject();
            json.member("id");
            json.text(typeName);
            json.member("name");
            json.text(friendlyName);
            json.close('}');
        }
        json.close(']');
    }
    json.close('}');
    return json.finish();
}

std::string decodeTypeId(const std::string& id) {
    std::string decoded;
    decoded.reserve(id.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] == '%' && i + 2 < id.size()) {
            const int high = hexValue(id[i + 1]);
            const int low = hexValue(id[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(id[i]);
    }
    return decoded;
}

void CameraTypesCRUD::list(Request& request, ResponderPtr responder) {
    // A "v" that is not a whole number throws; the front answers "incorrect request".
    const auto v = request.query.find("v");
    const int version = v == request.query.end() ? 1 : wholeNumberId(v->second);
    std::map<std::string, std::string> types;
    // The Recorder lists what the device-API registry holds; it cannot fail.
    types_->listCameraTypes(types);
    responder->sendJson(writeCameraTypesJson(types, version));
}

void CameraTypesCRUD::read(Request&, ResponderPtr responder, const std::string& id) {
    const std::string typeName = decodeTypeId(id);
    CapabilityList capabilities;
    if (types_->getCameraType(typeName, capabilities) != 0) {
        responder->sendError(kUnknownType);
        return;
    }
    CapabilityList shown;
    for (int i = 0; i < capabilities.getCount(); ++i) {
        ParamName param{};
        const Capability* capability = nullptr;
        if (capabilities.getAt(i, param, capability) == 0 && shownInTypeRead(param))
            shown.setCapability(param, *capability);
    }
    responder->sendJson(writeCameraTypeJson(typeName, shown));
}

void CameraTypesCamerasCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    // A non-integer id throws; the front answers "incorrect request".
    const int cameraId = wholeNumberId(id);
    CapabilityList capabilities;
    std::string typeName;
    // A camera the user may not see is answered as one that does not exist,
    // so that the reply tells nothing about it.
    if (!canAccessCamera(cameraId, request) ||
        types_->getCameraCapabilities(cameraId, capabilities, typeName) != 0) {
        responder->sendError(kUnexpectedCamera + id);
        return;
    }
    responder->sendJson(writeCameraTypeJson(typeName, capabilities));
}

}  // namespace QVLib::HttpServer
