#include "ui/devices/DeviceRules.h"

#include "QVLib/Container/IHttpApi.h"
#include "devices/PseudoDrivers.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;

namespace DeviceRules {

bool isOnline(const Container* c) {
    if (c == nullptr || c->getParamInt(kOnlineState, true) == 0) return false;
    // The nearest state says online; a level above may still say offline
    // (a camera that was online before its recorder went away).
    for (const Container* level = c; level; level = level->getParent())
        if (level->hasParam(kOnlineState, false) && level->getParamInt(kOnlineState, false) == 0)
            return false;
    return true;
}

namespace {
bool hasStateAbove(const Container* c) {
    for (const Container* level = c->getParent(); level; level = level->getParent())
        if (level->hasParam(kOnlineState, false)) return true;
    return false;
}
}  // namespace

bool isReachable(const Container* c) {
    bool stated = false;
    for (const Container* level = c; level; level = level->getParent()) {
        if (!level->hasParam(kOnlineState, false)) continue;
        // A camera under a server that states its own: that is its stream's.
        if (level->getParamInt(ParamName::IsCamera, false) != 0 && hasStateAbove(level)) continue;
        if (level->getParamInt(kOnlineState, false) == 0) return false;
        stated = true;
    }
    return stated;
}

bool isLocal(const Container* c) {
    return c != nullptr && c->getParam(ParamName::L, false) == "local";
}

bool isSavedEntry(const Container* c) {
    const QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    return api != nullptr &&
           (api == QVLib::SnapshotApi::getInstance() || api == QVLib::MovieApi::getInstance());
}

bool isSavedItem(const Container* c) {
    const QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    return isSavedEntry(c) || (api != nullptr && (api == QVLib::SnapshotGroupApi::getInstance() ||
                                                  api == QVLib::MovieGroupApi::getInstance()));
}

namespace {
bool isOnlineCamera(const Container* c) {
    return isOnline(c) && c->getParamInt(ParamName::IsCamera, false) != 0;
}
bool isReachableCamera(const Container* c) {
    return isReachable(c) && c->getParamInt(ParamName::IsCamera, false) != 0;
}
}  // namespace

bool canRemove(const Container* c, bool topLevel) {
    if (c == nullptr) return false;
    // A server whose client says it cannot be reached can be let go (this
    // computer's own recorder stays); reachable servers are disconnected
    // elsewhere.
    if (topLevel) return !isLocal(c) && c->hasParam(kOnlineState, false) && !isOnline(c);
    if (isSavedItem(c)) return true;
    return isReachableCamera(c);
}

bool canEdit(const Container* c, bool topLevel) {
    if (c == nullptr || c->getParamInt(ParamName::Role, true) == kViewOnlyRole) return false;
    if (isReachableCamera(c)) return true;
    return topLevel;
}

bool canView(const Container* c) {
    if (c == nullptr) return false;
    if (isSavedEntry(c)) return true;
    return isOnlineCamera(c);
}

bool canSearch(const Container* c) {
    return c != nullptr && c->getParamInt(ParamName::IsRecording, true) != 0 && isReachable(c);
}

bool canShowMainSettings(const Container* c) {
    return c != nullptr && c->getParamInt(ParamName::IsCamera, false) != 0;
}

}  // namespace DeviceRules

}  // namespace Ui
