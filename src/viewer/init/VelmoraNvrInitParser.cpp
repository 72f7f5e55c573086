#include <QByteArray>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/UrlLoader.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "viewer/init/InitRequestFactory.h"
#include "bridge/wrappers/JsonParser.h"

namespace Viewer {

using QVLib::Container;
using QVLib::ContainerType;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

std::string text(const QVariant& value) {
    return value.toString().toStdString();
}

// The truth of a text as the recorder's clients read it: after blanks, a
// sign and leading zeros, "Y", "y", "T", "t" or a digit 1 to 9.
bool boolValue(const std::string& value) {
    std::size_t at = value.find_first_not_of(" \t\r\n");
    if (at == std::string::npos) return false;
    if (value[at] == '+' || value[at] == '-') ++at;
    while (at < value.size() && value[at] == '0') ++at;
    if (at >= value.size()) return false;
    return std::string_view("YyTt123456789").find(value[at]) != std::string_view::npos;
}

struct ListField {
    const char* key;
    ParamName param;
};

// The elements of a list reply, each with the required and optional keys
// read into a new child of the client's named child. An element without a
// required key is skipped (logged when `missingLog` is given).
int parseList(const QVariant& json, Container* client, ContainerType type,
              const std::vector<ListField>& required, const std::vector<ListField>& optional,
              const char* missingLog, int result, std::string& error) {
    if (json.typeId() != QMetaType::QVariantList) {
        error = VelmoraNvrInitParser::kUnexpectedResponse;
        return QVInitRequestParserProtocol::kFailed;
    }
    if (!client) return result;
    Container* list = client->getNamedChild(type);
    for (const QVariant& element : json.toList()) {
        const QVariantMap fields = element.toMap();
        const bool complete = std::all_of(required.begin(), required.end(), [&](const ListField& field) {
            return fields.contains(QString::fromLatin1(field.key));
        });
        if (!complete) {
            if (missingLog)
                QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, missingLog,
                                  text(element).substr(0, 200));
            continue;
        }
        Container* entry = list->createChild();
        for (const ListField& field : required) entry->setParam(field.param, text(fields.value(field.key)));
        for (const ListField& field : optional) {
            const auto found = fields.find(QString::fromLatin1(field.key));
            if (found == fields.end()) continue;
            const std::string value = text(*found);
            entry->setParam(field.param,
                            field.param == ParamName::IsRecording ? (boolValue(value) ? "1" : "0") : value);
        }
    }
    return result;
}

}  // namespace

int VelmoraNvrInitParser::parseInitRequest(int index, const Bridge::QVIObjCUrlLoader& loader,
                                           Container* client, std::string& error) {
    const std::vector<uint8_t>& body = loader.totalData();
    // The reply as a C string: it ends at its first NUL byte.
    const auto* bytes = reinterpret_cast<const char*>(body.data());
    const std::string reply(bytes, std::find(bytes, bytes + body.size(), '\0'));
    int jsonError = 0;
    std::optional<QVariant> json =
        Bridge::JsonParser::parse(QByteArray(reply.data(), static_cast<qsizetype>(reply.size())), &jsonError);
    if (!json) {
        error =
            jsonError == Bridge::JsonParser::kNotUtf8 ? "the reply is not UTF-8 text" : kUnexpectedResponse;
        return kFailed;
    }
    // The tree gives a bare value at the root as an empty list; the readers
    // see it as the value it is, which no list reader accepts.
    const std::size_t first = reply.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (reply[first] != '[' && reply[first] != '{'))
        json = QVariant(QString::fromUtf8(reply.data(), static_cast<qsizetype>(reply.size())));
    switch (index) {
        case 0:
            return parseSystemInfo(*json, client, error);
        case 1:
            return parseDevices(*json, reply, client, error);
        case 2:
            return parseUsers(*json, client, error);
        case 3:
            return parseStorage(*json, client, error);
        case 5:
            return parseSchedule(*json, client, error);
        default:
            QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "invalid index", index);
            error = "invalid index";
            return kFailed;
    }
}

int VelmoraNvrInitParser::parseSystemInfo(const QVariant& json, Container* client, std::string& /*error*/) {
    // A missing (or structured) version leaves the client's as it was.
    const QVariant version = json.toMap().value(QStringLiteral("version"));
    if (client && version.typeId() == QMetaType::QString) client->setParam(ParamName::V, text(version));
    return kSendNext;
}

int VelmoraNvrInitParser::parseDevices(const QVariant& json, const std::string& reply, Container* client,
                                       std::string& error) {
    // The list holds one object per camera. A reply whose members are not
    // cameras (an error object, a bare value) would read as an empty list
    // and take every camera away: it is refused instead.
    const QVariantList members =
        json.typeId() == QMetaType::QVariantMap ? json.toMap().values() : json.toList();
    if (json.typeId() == QMetaType::QString ||
        std::any_of(members.begin(), members.end(),
                    [](const QVariant& member) { return member.typeId() != QMetaType::QVariantMap; })) {
        error = QVLib::VelmoraNvrApi::kUnexpectedList;
        return kFailed;
    }
    QVLib::AutoContainer listed = Container::create();
    const int result = QVLib::VelmoraNvrApi::parseDevices(reply, listed.get(), error);
    if (result != 0) return result;
    if (!client) return kDone;

    std::vector<Container*> gone;
    for (Container* child : client->getChildren()) {
        const std::string id = child->getParam(ParamName::Id, Inherit::Yes);
        const Container* camera = listed->findChild(ParamName::Id, id);
        if (!camera) {
            gone.push_back(child);
            continue;
        }
        child->copyParamFrom(camera, ParamName::Name);
        child->copyParamFrom(camera, ParamName::PtzCapabilities);
    }
    for (const Container* camera : listed->getChildren()) {
        const std::string id = camera->getParam(ParamName::Id, Inherit::No);
        if (id.empty()) continue;  // nothing could address it
        const bool known = std::any_of(
            client->getChildren().begin(), client->getChildren().end(),
            [&](const Container* child) { return child->getParam(ParamName::Id, Inherit::Yes) == id; });
        if (known) continue;
        Container* child = client->createChild();
        child->copyParamFrom(camera, ParamName::Id);
        child->copyParamFrom(camera, ParamName::Name);
        child->copyParamFrom(camera, ParamName::PtzCapabilities);
        child->setParamInt(ParamName::IsCamera, 1);
        child->setParamInt(ParamName::IsRecording, 1);
        child->copyParamFrom(camera, ParamName::UUID);
    }
    for (Container* child : gone) client->removeChild(child);
    return kDone;
}

int VelmoraNvrInitParser::parseUsers(const QVariant& json, Container* client, std::string& error) {
    return parseList(json, client, ContainerType::Users, {{"Id", ParamName::Id}, {"Name", ParamName::Name}},
                     {}, nullptr, kSendNext, error);
}

int VelmoraNvrInitParser::parseStorage(const QVariant& json, Container* client, std::string& error) {
    return parseList(json, client, ContainerType::Storages,
                     {{"Id", ParamName::Id},
                      {"Name", ParamName::Name},
                      {"Address", ParamName::Address},
                      {"Capacity", ParamName::Capacity},
                      {"Available", ParamName::Available}},
                     {{"IsRecording", ParamName::IsRecording}}, "missing storage parameter", kSendNext,
                     error);
}

int VelmoraNvrInitParser::parseSchedule(const QVariant& json, Container* client, std::string& error) {
    return parseList(json, client, ContainerType::Schedules,
                     {{"Id", ParamName::Id}, {"Name", ParamName::Name}, {"Schedule", ParamName::Schedule}},
                     {{"Comment", ParamName::Comment}}, "missing schedule parameter", kDone, error);
}

}  // namespace Viewer
