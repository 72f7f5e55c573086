#include "viewer/cloud/connector/QVClientConnector.h"

#include <stdexcept>

namespace Viewer {

namespace {
constexpr const char* kGuid = "guid";
constexpr const char* kUser = "user";
constexpr const char* kPassword = "password";
constexpr const char* kAddresses = "addresses";
constexpr const char* kActive = "active";
}  // namespace

QVClientConnector::QVClientConnector(std::string guid) : guid_(std::move(guid)) {
    if (guid_.size() != kGuidLength) throw std::invalid_argument("invalid guid");
}

QVariantMap QVClientConnector::saveToDict() const {
    QVariantMap dict;
    dict.insert(kGuid, QString::fromStdString(guid_));
    if (!username_.empty()) dict.insert(kUser, QString::fromStdString(username_));
    if (!password_.empty()) dict.insert(kPassword, QString::fromStdString(password_));
    if (httpAddresses_) dict.insert(kAddresses, *httpAddresses_);
    if (activeHttpAddress_) dict.insert(kActive, *activeHttpAddress_);
    return dict;
}

void QVClientConnector::loadFromDict(const QVariantMap& dict) {
    httpAddresses_.reset();
    if (dict.contains(kAddresses)) httpAddresses_ = dict.value(kAddresses).toStringList();
    activeHttpAddress_.reset();
    if (dict.contains(kActive)) activeHttpAddress_ = dict.value(kActive).toString();
    if (dict.contains(kGuid)) guid_ = dict.value(kGuid).toString().toStdString();
    if (dict.contains(kUser)) username_ = dict.value(kUser).toString().toStdString();
    if (dict.contains(kPassword)) password_ = dict.value(kPassword).toString().toStdString();
}

}  // namespace Viewer
