#include "QVLib/Services/AppInfo.h"

#include <mutex>
#include <utility>

#ifndef QV_APP_NAME
#error "QV_APP_NAME is set by the build"
#endif
#ifndef QV_APP_VERSION
#error "QV_APP_VERSION is set by the build"
#endif

namespace QVLib {
namespace {

struct BuilderState {
    std::mutex mutex;
    AppInfo::Builder builder;
    bool built = false;
};

BuilderState& builderState() {
    static BuilderState state;
    return state;
}

std::string readParam(ParamName id) {
    return getApplicationInfo()->getParam(id, Inherit::Yes);
}

}  // namespace

bool AppInfo::setBuilder(Builder builder) {
    auto& state = builderState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.built) return false;
    state.builder = std::move(builder);
    return true;
}

AutoContainer AppInfo::buildDefault() {
    const std::string name = QV_APP_NAME;
    const std::string version = QV_APP_VERSION;
    const ParamPair pairs[] = {
        {ParamName::AppFriendlyName, name + " " + version},
        {kBundleIdentifier, name},
        {kBundleVersion, version},
        {kBundleName, name},
    };
    return Container::create(nullptr, pairs, static_cast<int>(std::size(pairs)));
}

std::string AppInfo::getFriendlyName() {
    return readParam(ParamName::AppFriendlyName);
}

std::string AppInfo::getBundleIdentifier() {
    return readParam(kBundleIdentifier);
}

std::string AppInfo::getBundleName() {
    return readParam(kBundleName);
}

std::string AppInfo::getBundleVersion() {
    return readParam(kBundleVersion);
}

Container* getApplicationInfo() {
    // Built once, kept for the life of the process and never released.
    static Container* const info = [] {
        AppInfo::Builder builder;
        {
            auto& state = builderState();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.built = true;
            builder = state.builder;
        }
        AutoContainer record = builder ? builder() : AutoContainer();
        if (!record) record = AppInfo::buildDefault();
        Container* kept = record.get();
        kept->retain();
        return kept;
    }();
    return info;
}

}  // namespace QVLib
