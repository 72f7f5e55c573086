#include "ui/app/LocalRecorder.h"

#include <cstdlib>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Ui::LocalRecorder {

namespace {

using QVLib::ParamName;

// What is saved, by parameter id.
const std::vector<ParamName>& savedParams() {
    static const std::vector<ParamName> params = {ParamName::Name,     ParamName::Address,  ParamName::Port,
                                                  ParamName::UserName, ParamName::Protocol, ParamName::UUID,
                                                  ParamName::L};
    return params;
}

}  // namespace

int portFromToken(const std::string& token) {
    if (token.empty()) return kDefaultPort;
    int port = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > 65535) return 0;
    }
    return port;
}

void refresh(QVLib::Container& container, const std::string& token) {
    container.setParam(ParamName::Password, token);
    container.setParam(ParamName::Address, kAddress);
    container.setParam(ParamName::Port, std::to_string(portFromToken(token)));
    container.setParam(ParamName::Protocol, kProtocol);
}

QVLib::AutoContainer makeProbe(const std::string& token) {
    QVLib::AutoContainer probe = QVLib::Container::create();
    refresh(*probe, token);
    probe->setParam(ParamName::UserName, kUserName);
    // This process's own recorder: the token goes with the first request.
    probe->setParam(ParamName::L, kLocalTag);
    probe->setApi(QVLib::VelmoraNvrApi::getInstance());
    return probe;
}

void applySystemInfo(QVLib::Container& container, const QVariantMap& reply) {
    if (reply.contains("name"))
        container.setParam(ParamName::Name, reply.value("name").toString().toStdString());
    if (reply.contains("id")) container.setParam(ParamName::UUID, reply.value("id").toString().toStdString());
    container.setParam(ParamName::L, kLocalTag);
}

bool isLocal(const QVLib::Container& container) {
    return container.getParam(ParamName::L, true) == kLocalTag;
}

QVariantMap save(const QVLib::Container& container) {
    QVariantMap saved;
    for (const ParamName id : savedParams()) {
        if (container.hasParam(id, false))
            saved.insert(QString::number(static_cast<int>(id)),
                         QString::fromStdString(container.getParam(id, false)));
    }
    return saved;
}

QStringList savedKeys() {
    QStringList keys;
    for (const ParamName id : savedParams()) keys.append(QString::number(static_cast<int>(id)));
    return keys;
}

bool restore(QVLib::Container& container, const QVariantMap& saved) {
    if (saved.value(QString::number(static_cast<int>(ParamName::L))).toString() != kLocalTag) return false;
    for (const ParamName id : savedParams()) {
        const QString key = QString::number(static_cast<int>(id));
        if (saved.contains(key)) container.setParam(id, saved.value(key).toString().toStdString());
    }
    return true;
}

}  // namespace Ui::LocalRecorder
