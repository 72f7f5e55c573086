#include "viewer/clients/DeviceClientHost.h"

#include <vector>

#include "QVLib/Util/Redact.h"
#include "bridge/wrappers/JsonParser.h"
#include "viewer/log/Logger.h"

namespace Viewer {

const DeviceClientHost::LoaderData* DeviceClientHost::loaderData(const Bridge::QVIObjCUrlLoader& loader) {
    // Every loader of the client carries a LoaderData (see send()).
    return static_cast<const LoaderData*>(loader.userData2().get());
}

namespace DeviceReplies {

QByteArray bytes(const Bridge::QVIObjCUrlLoader& loader) {
    const std::vector<uint8_t>& data = loader.totalData();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

QString bodyText(const std::vector<uint8_t>& data) {
    const QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    const QString utf8 = QString::fromUtf8(raw);
    return utf8.toUtf8() == raw ? utf8 : QString::fromLatin1(raw);
}

std::optional<QVariant> parseJson(const Bridge::QVIObjCUrlLoader& loader, QString& why) {
    int error = 0;
    std::optional<QVariant> tree = Bridge::JsonParser::parse(bytes(loader), &error);
    if (!tree)
        why = error == Bridge::JsonParser::kNotUtf8 ? "the reply is not UTF-8" : "the reply is not JSON";
    return tree;
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

QString masked(const Bridge::QVIObjCUrlLoader& loader, const QVLib::Container* client) {
    std::string out = QVLib::Util::redact(QString::fromUtf8(bytes(loader)).toStdString());
    if (client)
        out =
            QVLib::Util::redactSecret(out, client->getParam(QVLib::ParamName::Password, QVLib::Inherit::Yes));
    return Logger::excerpt(QString::fromStdString(out));
}

}  // namespace DeviceReplies

}  // namespace Viewer
