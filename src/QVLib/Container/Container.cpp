#include "QVLib/Container/Container.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Numbers.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib {

namespace {

// A broken contract that no outside input can reach: stop, naming the
// operation and the failed condition. Kept in release builds too.
[[noreturn]] void contractFailed(const char* operation, const char* expression) {
    std::fprintf(stderr, "%s: %s: Assertion `%s' failed.\n", __FILE__, operation, expression);
    std::fflush(stderr);
    std::abort();
}

// atoi without its undefined behaviour on overflow: saturates instead.
int parseLeadingInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool isCSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool isAllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops a port from a host text: "host:80" -> "host", "host:" -> "host",
// "[fe80::1]:80" -> "fe80::1". A bare IPv6 literal ("fe80::1", two or more
// colons and no brackets) has no port to drop and stays as it is.
std::string stripPort(const std::string& value) {
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos) return value;
        std::string_view rest = std::string_view(value).substr(close + 1);
        if (rest.empty() || (rest.front() == ':' && isAllDigits(rest.substr(1))))
            return value.substr(1, close - 1);
        return value;
    }
    if (std::count(value.begin(), value.end(), ':') >= 2) return value;
    const std::size_t colon = value.rfind(':');
    if (colon != std::string::npos && isAllDigits(std::string_view(value).substr(colon + 1))) {
        return value.substr(0, colon);
    }
    return value;
}

// A host as it goes into a URL: an IPv6 literal needs its brackets (RFC 3986 section 3.2.2).
std::string hostForUrl(const std::string& host) {
    if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) return "[" + host + "]";
    return host;
}

}  // namespace

std::string getContainerTypeName(ContainerType type) {
    switch (type) {
        case ContainerType::Snapshots:
            return "Snapshots";
        case ContainerType::Movies:
            return "Movies";
        case ContainerType::Triggers:
            return "Triggers";
        case ContainerType::Maps:
            return "Maps";
        case ContainerType::ObjectClasses:
            return "Object Classes";
        case ContainerType::Cameras:
            return "Cameras";
        case ContainerType::Users:
            return "Users";
        case ContainerType::Schedules:
            return "Schedules";
        case ContainerType::Identities:
            return "Identities";
        case ContainerType::Doors:
            return "Doors";
        case ContainerType::Areas:
            return "Areas";
        case ContainerType::Appliances:
            return "Appliances";
        case ContainerType::Panels:
            return "Panels";
        case ContainerType::Roles:
            return "Roles";
        case ContainerType::Storages:
            return "Storages";
        case ContainerType::MailAccounts:
            return "Mail Accounts";
        case ContainerType::FtpAccounts:
            return "FTP Accounts";
        case ContainerType::System:
            return "System";
        case ContainerType::Recorders:
            return "Recorders";
        case ContainerType::Account:
            return "Account";
        case ContainerType::Views:
            return "Views";
        case ContainerType::Layouts:
            return "Layouts";
    }
    return {};
}

std::vector<ParamName> getConnectionParamNames() {
    return {ParamName::Name,     ParamName::Address,  ParamName::Port,
            ParamName::UserName, ParamName::Password, ParamName::Protocol};
}

// --- AutoContainer ---------------------------------------------------------

AutoContainer::AutoContainer(Container* container) : container_(container) {
    if (container_) container_->retain();
}

AutoContainer::AutoContainer(const AutoContainer& other) : container_(other.container_) {
    if (container_) container_->retain();
}

AutoContainer::~AutoContainer() {
    reset();
}

AutoContainer& AutoContainer::operator=(const AutoContainer& other) {
    return *this = other.container_;
}

AutoContainer& AutoContainer::operator=(AutoContainer&& other) noexcept {
    if (this != &other) {
        Container* old = container_;
        container_ = std::exchange(other.container_, nullptr);
        if (old) old->release();
    }
    return *this;
}

AutoContainer& AutoContainer::operator=(Container* container) {
    // Take the new reference first: assigning the held Container is then safe.
    if (container) container->retain();
    Container* old = container_;
    container_ = container;
    if (old) old->release();
    return *this;
}

AutoContainer AutoContainer::adopt(Container* container) noexcept {
    AutoContainer holder;
    holder.container_ = container;
    return holder;
}

void AutoContainer::reset() {
    Container* old = std::exchange(container_, nullptr);
    if (old) old->release();
}

// --- Construction and references -------------------------------------------

Container::Container(Container* parent, const ParamPair* pairs, int count) : parent_(parent) {
    for (int i = 0; pairs && i < count; ++i) params_.set(pairs[i].first, pairs[i].second);
    const std::string uuid = createUuidString();
    params_.set(ParamName::CurrentUUID, uuid);
    params_.set(ParamName::UUID, uuid);
}

Container::~Container() {
    clearChildren(false);
    auto named = std::move(namedChildren_);
    namedChildren_.clear();
    for (auto& [type, child] : named) {
        child->parent_ = nullptr;
        child->release();
    }
}

AutoContainer Container::create(Container* parent, const ParamPair* pairs, int count) {
    return AutoContainer::adopt(new Container(parent, pairs, count));
}

void Container::retain() {
    refCount_.fetch_add(1, std::memory_order_relaxed);
}

void Container::release() {
    const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) contractFailed("release", "false");
    if (before == 1) delete this;
}

Container* Container::createChild() {
    AutoContainer holder = create(this);
    Container* child = holder.get();
    addChild(child);
    return child;  // the holder gives its reference back: the list holds the only one
}

// --- Parameters --------------------------------------------------------------

std::string Container::getParam(ParamName id, Inherit inherit) const {
    for (const Container* c = this; c; c = inherit == Inherit::Yes ? c->parent_ : nullptr) {
        auto it = c->params_.params.find(id);
        if (it != c->params_.params.end()) return it->second;
    }
    return {};
}

bool Container::hasParam(ParamName id, Inherit inherit) const {
    for (const Container* c = this; c; c = inherit == Inherit::Yes ? c->parent_ : nullptr) {
        if (c->params_.has(id)) return true;
    }
    return false;
}

int Container::getParamInt(ParamName id, Inherit inherit) const {
    return parseLeadingInt(getParam(id, inherit));
}

double Container::getParamDouble(ParamName id, Inherit inherit) const {
    return parseLeadingDouble(getParam(id, inherit));
}

void Container::setParam(ParamName id, const std::string& value) {
    params_.set(id, value);
}

void Container::setParamInt(ParamName id, int value) {
    params_.set(id, std::to_string(value));
}

void Container::setParamDouble(ParamName id, double value) {
    // Parameters go into requests, replies and stored files: a full stop
    // as the decimal mark whatever the locale.
    params_.set(id, formatFixed(value, 6));
}

void Container::removeParam(ParamName id) {
    params_.remove(id);
}

void Container::clearParams() {
    params_.clear();
}

int Container::getParamCount() const {
    return static_cast<int>(params_.count());
}

int Container::getParamAt(int index, ParamName& id, std::string& value) const {
    return params_.at(index, id, value);
}

void Container::copyParams(const Container* other) {
    if (!other || other == this) return;
    for (const auto& [id, value] : other->params_.params) params_.set(id, value);
}

void Container::copyParams(const Container* other, const std::vector<ParamName>& ids) {
    if (!other || other == this) return;
    for (const auto& [id, value] : other->params_.params) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) params_.set(id, value);
    }
}

void Container::copyParamFrom(const Container* other, ParamName id) {
    if (!other) return;
    std::string value;
    if (other->params_.tryGet(id, value)) params_.set(id, value);
}

int Container::generateChildId(ParamName id) {
    int largest = getParamInt(id, Inherit::No);
    for (const Container* child : children_) largest = std::max(largest, child->getParamInt(id, Inherit::No));
    const int next = largest == INT_MAX ? INT_MAX : largest + 1;
    setParamInt(id, next);
    return next;
}

// Rewrites a URL from a device's reply so that it reaches the device the way
// this system does: the reported host and port are replaced by the
// Container's Address and Port. A reported RTSP port that differs from the
// Container's Port is kept aside under ReportedRtspPort for the RTSP client.
bool Container::setReportedUrl(ParamName id, const std::string& url, const char* scheme) {
    // A line break in a reported path would reach the request lines built
    // from it.
    if (hasControlCharacter(url)) {
        logError(__FILE__, __LINE__, "setReportedUrl: control character", Util::redact(url));
        return false;
    }
    const bool hasPort = hasParam(ParamName::Port, Inherit::Yes);
    const int containerPort = getParamInt(ParamName::Port, Inherit::Yes);
    std::string reportedScheme, reportedHost, path;
    int port = hasPort ? containerPort : 80;
    if (parseUrl(url, reportedScheme, reportedHost, path, port, port) != 0) {
        logError(__FILE__, __LINE__, "setReportedUrl", Util::redact(url));
        return false;
    }
    if (port != 0 && port != 554 && scheme && port != containerPort && std::strcmp(scheme, "rtsp") == 0) {
        setParamInt(ParamName::ReportedRtspPort, port);
    }
    const std::string newScheme = scheme ? std::string(scheme) : getParam(ParamName::Protocol, Inherit::Yes);
    setParam(
        id, makeUrl(newScheme, hostForUrl(getParam(ParamName::Address, Inherit::Yes)), containerPort) + path);
    return true;
}

void Container::normalizeAddress() {
    std::string value = getParam(ParamName::Address, Inherit::Yes);

    auto first = std::find_if_not(value.begin(), value.end(), isCSpace);
    auto last = std::find_if_not(value.rbegin(), std::make_reverse_iterator(first), isCSpace).base();
    value = std::string(first, last);

    if (startsWithNoCase(value, "HTTP://")) {
        value.erase(0, 7);
    } else if (startsWithNoCase(value, "HTTPS://")) {
        value.erase(0, 8);
    }

    const std::size_t slash = value.find('/');
    if (slash != std::string::npos) value.erase(slash);

    setParam(ParamName::Address, stripPort(value));
}

// --- Children list -------------------------------------------------------------

void Container::addChild(Container* child) {
    if (!child) contractFailed("addChild", "child");
    children_.push_back(child);
    child->retain();
    child->parent_ = this;
}

void Container::removeChild(Container* child) {
    if (!child) return;
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) {
        children_.erase(it);
        child->parent_ = nullptr;
        child->release();
        return;
    }
    for (auto named = namedChildren_.begin(); named != namedChildren_.end(); ++named) {
        if (named->second == child) {
            namedChildren_.erase(named);
            child->parent_ = nullptr;
            child->release();
            return;
        }
    }
}

void Container::removeAllChildren() {
    while (!children_.empty()) removeChild(children_.front());
}

void Container::clearChildren(bool deep) {
    std::vector<Container*> list;
    list.swap(children_);
    for (Container* child : list) {
        if (deep) child->clearChildren(true);
        child->parent_ = nullptr;
        child->release();
    }
}

Container* Container::getChild(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
    return children_[static_cast<std::size_t>(index)];
}

int Container::indexOfChild(const Container* child) const {
    auto it = std::find(children_.begin(), children_.end(), child);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

bool Container::hasChild(const Container* child) const {
    return indexOfChild(child) >= 0;
}

bool Container::containsChild(const Container* container) const {
    if (container == this) return true;
    return std::any_of(children_.begin(), children_.end(),
                       [&](const Container* child) { return child->containsChild(container); });
}

bool Container::containsContainer(const Container* container) const {
    if (container == this) return true;
    for (const Container* child : children_) {
        if (child->containsContainer(container)) return true;
    }
    for (const auto& [type, child] : namedChildren_) {
        if (child->containsContainer(container)) return true;
    }
    return false;
}

Container* Container::findChild(ParamName id, const std::string& value) const {
    for (Container* child : children_) {
        if (child->getParam(id, Inherit::Yes) == value) return child;
    }
    return nullptr;
}

Container* Container::findChild(ParamName id, int value) const {
    return findChild(id, std::to_string(value));
}

Container* Container::findGrandchild(ParamName id, const std::string& value) const {
    for (const Container* child : children_) {
        if (Container* hit = child->findChild(id, value)) return hit;
    }
    return nullptr;
}

Container* Container::findDescendant(ParamName id, const std::string& value) const {
    if (getParam(id, Inherit::Yes) == value) return const_cast<Container*>(this);
    for (const Container* child : children_) {
        if (Container* hit = child->findDescendant(id, value)) return hit;
    }
    for (const auto& [type, child] : namedChildren_) {
        if (Container* hit = child->findDescendant(id, value)) return hit;
    }
    return nullptr;
}

Container* Container::findWithParam(ParamName id) const {
    if (params_.has(id)) return const_cast<Container*>(this);
    for (const Container* child : children_) {
        if (Container* hit = child->findWithParam(id)) return hit;
    }
    for (const auto& [type, child] : namedChildren_) {
        if (Container* hit = child->findWithParam(id)) return hit;
    }
    return nullptr;
}

namespace {

// Pre-order walk through children lists; true once the target is reached.
bool countMatchesBefore(const Container* node, ParamName id, const std::string& value,
                        const Container* target, int& count) {
    if (node == target) return true;
    std::string own;
    if (node->getParamMap().tryGet(id, own) && own == value) ++count;
    for (const Container* child : node->getChildren()) {
        if (countMatchesBefore(child, id, value, target, count)) return true;
    }
    return false;
}

}  // namespace

int Container::indexOfDescendant(ParamName id, const std::string& value, const Container* target,
                                 bool& found) const {
    int count = 0;
    if (countMatchesBefore(this, id, value, target, count)) found = true;
    return count;
}

void Container::sortChildren() {
    // std::string compares bytes as unsigned char, a shorter prefix first.
    std::vector<std::pair<std::string, Container*>> keyed;
    keyed.reserve(children_.size());
    for (Container* child : children_)
        keyed.emplace_back(child->getParam(ParamName::Name, Inherit::Yes), child);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) children_[i] = keyed[i].second;
}

Container* Container::getRoot() const {
    const Container* c = this;
    while (c->parent_) c = c->parent_;
    return const_cast<Container*>(c);
}

// --- Named children ----------------------------------------------------------------

Container* Container::getNamedChild(ContainerType type) {
    auto it = namedChildren_.find(type);
    if (it != namedChildren_.end()) return it->second;
    auto* child = new Container(this);  // its initial reference is the map's
    namedChildren_.emplace(type, child);
    const std::string name = getContainerTypeName(type);
    if (!name.empty()) child->setParam(ParamName::Name, name);
    return child;
}

Container* Container::findNamedChild(ContainerType type) const {
    auto it = namedChildren_.find(type);
    return it == namedChildren_.end() ? nullptr : it->second;
}

bool Container::hasNamedChild(ContainerType type) const {
    return namedChildren_.count(type) != 0;
}

void Container::setNamedChild(ContainerType type, Container* child) {
    if (!child) contractFailed("setNamedChild", "child");
    child->retain();
    Container*& slot = namedChildren_[type];
    Container* old = std::exchange(slot, child);
    const std::string name = getContainerTypeName(type);
    if (!name.empty()) child->setParam(ParamName::Name, name);
    if (old) {
        // A replaced child that someone else still holds must not keep a link
        // to a parent that may be destroyed before it.
        if (old != child && old->parent_ == this) old->parent_ = nullptr;
        old->release();
    }
}

int Container::namedChildByIndex(int index, ContainerType& type, Container*& child) const {
    if (index < 0 || static_cast<std::size_t>(index) >= namedChildren_.size()) return -1;
    auto it = std::next(namedChildren_.begin(), index);
    if (!it->second) contractFailed("namedChildByIndex", "*child");
    type = it->first;
    child = it->second;
    return 0;
}

bool Container::containsNamedChild(const Container* container) const {
    return std::any_of(namedChildren_.begin(), namedChildren_.end(),
                       [&](const auto& entry) { return entry.second == container; });
}

// --- Sample and device API ---------------------------------------------------------

AutoVideoSample Container::getSample() {
    if (sample_) return sample_;

    std::string path;
    if (params_.tryGet(ParamName::SavedImagePath, path)) {
        std::vector<uint8_t> bytes;
        if (File::readFile(path, bytes) != 0) return {};
        AutoVideoSample sample = VideoSample::createFromFileData(bytes.data(), bytes.size());
        if (sample) sample_ = sample;
        return sample;
    }

    if (params_.tryGet(ParamName::SavedMoviePath, path)) {
        const int offset = getParamInt(ParamName::PreviewFileOffset, Inherit::Yes);
        const int length = getParamInt(ParamName::PreviewFileLen, Inherit::Yes);
        if (length <= 0 || offset < 0) return {};
        std::vector<uint8_t> bytes;
        if (File::readFile(path, bytes, static_cast<uint64_t>(offset), static_cast<uint64_t>(length)) != 0) {
            return {};
        }
        AutoVideoSample sample = VideoSample::createFromFileData(bytes.data(), bytes.size());
        if (sample) sample_ = sample;
        return sample;
    }
    return {};
}

void Container::setSample(const AutoVideoSample& sample) {
    if (!sample) {
        sample_.release();
        return;
    }
    const int32_t type = sample->getType();
    if (type == VideoSample::kJpeg || type == VideoSample::kPng || sample->getIsKeyFrame()) sample_ = sample;
}

IHttpApi* Container::findApiOnChain() const {
    for (const Container* c = this; c; c = c->parent_) {
        if (c->api_) return c->api_;
    }
    return nullptr;
}

IHttpApi* Container::getApi() const {
    return findApiOnChain();
}

void Container::setApi(IHttpApi* api) {
    api_ = api;
    if (api) setParam(ParamName::DeviceType, api->getTypeName());
}

// --- Resolutions and capabilities ----------------------------------------------------

void Container::insertResolution(const Resolution& resolution) {
    resolutions_.insert(resolution);
}

void Container::addResolution(int32_t width, int32_t height) {
    resolutions_.insert(Resolution(width, height));
}

void Container::addResolution(int32_t width, int32_t height, const std::string& command) {
    resolutions_.insert(Resolution(width, height, command));
}

Resolution Container::getResolutionAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= resolutions_.size()) return Resolution::none();
    return *std::next(resolutions_.begin(), index);
}

void Container::chooseNearestResolution() {
    const int width = getParamInt(ParamName::Width, Inherit::Yes);
    const int height = getParamInt(ParamName::Height, Inherit::Yes);
    if (width == 0 || height == 0) return;

    if (resolutions_.empty()) {
        const IHttpApi* api = findApiOnChain();
        if (!api) return;
        const ResolutionSet* offered = api->getResolutions();
        if (!offered) return;
        resolutions_ = *offered;
        if (resolutions_.empty()) return;
    }

    const int64_t target = static_cast<int64_t>(width) * height;
    auto distance = [target](const Resolution& r) {
        return r.area() > target ? r.area() - target : target - r.area();
    };
    auto best = resolutions_.begin();
    for (auto it = std::next(best); it != resolutions_.end(); ++it) {
        if (distance(*it) < distance(*best)) best = it;  // ties keep the smaller
    }
    setParamInt(ParamName::Width, best->width);
    setParamInt(ParamName::Height, best->height);
    setParam(ParamName::ResolutionCmd, best->command);
}

void Container::resetResolutionAndDefaults() {
    resolutions_.clear();
    setParamInt(ParamName::Width, 1280);
    setParamInt(ParamName::Height, 960);
    if (const IHttpApi* api = findApiOnChain()) {
        if (const CapabilityList* capabilities = api->getCapabilities()) {
            setCapabilities(*capabilities);
            applyCapabilityDefaults(capabilities_);
        }
    }
    chooseNearestResolution();
}

void Container::setCapabilities(const CapabilityList& capabilities) {
    if (&capabilities != &capabilities_) capabilities_ = capabilities;
}

void Container::applyCapabilityDefaults(const CapabilityList& capabilities) {
    ParamName id{};
    const Capability* capability = nullptr;
    for (int i = 0; capabilities.getAt(i, id, capability) == 0; ++i) setParamDefault(id, *capability);
}

void Container::setParamDefault(ParamName id, const Capability& capability) {
    if (hasParam(id, Inherit::Yes)) return;
    switch (capability.type) {
        case Capability::String:
        case Capability::StringEnum:
            setParam(id, capability.stringDefault);
            break;
        case Capability::Bool:
        case Capability::Int:
            setParamInt(id, capability.intDefault);
            break;
        default:
            break;
    }
}

void Container::collectCapabilities(CapabilityList& out) const {
    const IHttpApi* api = findApiOnChain();
    if (!api) return;
    if (const CapabilityList* capabilities = api->getCapabilities()) out.addAll(*capabilities);
    out.addAll(capabilities_);
}

}  // namespace QVLib
