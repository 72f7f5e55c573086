#include "viewer/support/AppInformation.h"

#include <cstdlib>
#include <iterator>

#include "QVLib/Services/AppInfo.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

using QVLib::Inherit;
using QVLib::ParamName;

QVLib::AutoContainer buildAppInfo(const BundleInfo& bundle) {
    const QVLib::ParamPair pairs[] = {
        {ParamName::AppUrl, bundle.webSite},
        {ParamName::AppAboutAppUrl, bundle.webSite},
        {ParamName::AppBuiltInHelpUrl, bundle.webSite},
        {ParamName::AppTechSupportEmailUrl, bundle.supportEmail},
        {ParamName::AppFriendlyName, bundle.name + " " + bundle.version},
        {QVLib::AppInfo::kBundleIdentifier, bundle.identifier},
        {QVLib::AppInfo::kBundleVersion, bundle.version},
        {QVLib::AppInfo::kBundleName, bundle.name},
        {ParamName::AppIsPTZAvailable, "1"},
    };
    return QVLib::Container::create(nullptr, pairs, static_cast<int>(std::size(pairs)));
}

bool installAppInfo(const BundleInfo& bundle) {
    return QVLib::AppInfo::setBuilder([bundle] { return buildAppInfo(bundle); });
}

std::string AppInformation::text(ParamName id) const {
    return record_ ? record_->getParam(id, Inherit::Yes) : std::string();
}

bool AppInformation::flag(ParamName id) const {
    return std::atoi(text(id).c_str()) != 0;
}

std::string AppInformation::getAppUrl() const {
    return text(ParamName::AppUrl);
}
std::string AppInformation::getAboutAppUrl() const {
    return text(ParamName::AppAboutAppUrl);
}
std::string AppInformation::getBuiltInHelpUrl() const {
    return text(ParamName::AppBuiltInHelpUrl);
}
std::string AppInformation::getFullAppUrl() const {
    return text(ParamName::AppFullAppUrl);
}
std::string AppInformation::getTechSupportWebUrlPartner() const {
    return text(ParamName::AppTechSupportWebUrlPartner);
}
std::string AppInformation::getTechSupportEmailUrl() const {
    return text(ParamName::AppTechSupportEmailUrl);
}
std::string AppInformation::getTechSupportPhoneUrl() const {
    return text(ParamName::AppTechSupportPhoneUrl);
}
std::string AppInformation::getAboutPartnerUrl() const {
    return text(ParamName::AppAboutPartnerUrl);
}
std::string AppInformation::getFriendlyName() const {
    return text(ParamName::AppFriendlyName);
}
std::string AppInformation::getBundleIdentifier() const {
    return text(QVLib::AppInfo::kBundleIdentifier);
}
std::string AppInformation::getBundleName() const {
    return text(QVLib::AppInfo::kBundleName);
}
std::string AppInformation::getBundleVersion() const {
    return text(QVLib::AppInfo::kBundleVersion);
}
bool AppInformation::isPTZAvailable() const {
    return flag(ParamName::AppIsPTZAvailable);
}
bool AppInformation::isRecordedVideoAvailable() const {
    return flag(ParamName::AppIsRecordedVideoAvailable);
}
bool AppInformation::isCellTransparent() const {
    return flag(ParamName::AppIsCellTransparent);
}
bool AppInformation::hasIpCameras() const {
    return flag(ParamName::AppHasIpCameras);
}
bool AppInformation::hasWebServer() const {
    return flag(ParamName::AppHasWebServer);
}
bool AppInformation::hasAboutDeveloperScreen() const {
    return flag(ParamName::AppHasAboutDeveloperScreen);
}
bool AppInformation::hasDiscovery() const {
    return flag(ParamName::AppHasDiscovery);
}
bool AppInformation::isGlobalActionsAvailable() const {
    return flag(ParamName::AppIsGlobalActionsAvailable);
}
bool AppInformation::isApnSupported() const {
    return flag(ParamName::IsApnSupported);
}

QString AppInformation::getAddWebServerString() const {
    const std::string value = text(ParamName::AddWebServerString);
    return value.empty() ? localized("Add Video Recorder", "AppInformation") : QString::fromStdString(value);
}

QString AppInformation::getWebServersString() const {
    const std::string value = text(ParamName::AppWebServersString);
    return value.empty() ? CommonStrings::VideoRecorders() : QString::fromStdString(value);
}

}  // namespace Viewer
