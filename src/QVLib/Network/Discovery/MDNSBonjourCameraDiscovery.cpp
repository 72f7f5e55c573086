#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>
#include <memory>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace {

// DNS-SD service type of web interfaces (RFC 6763 section 7; the IANA
// service name "http").
const char* const kServiceType = "_http._tcp.";

// The registration's reply (success, a renamed service after a conflict, or
// an error) needs no action: the publication stays in force either way.
void DNSSD_API registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                             const char*, void*) {}

int toPollMilliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, 1 << 30));
}

// Publishes one "_http._tcp." service; null (logged) when the library refuses.
DNSServiceRef publish(const std::string& name, uint16_t port, DNSServiceErrorType& result) {
    DNSServiceRef ref = nullptr;
    const std::string txt = MDNSBonjourCameraDiscovery::getTxtRecord();
    result = DNSServiceRegister(&ref, 0, 0, name.c_str(), kServiceType, nullptr, nullptr, htons(port),
                                static_cast<uint16_t>(txt.size()), txt.data(), registerReply, nullptr);
    if (result != kDNSServiceErr_NoError) {
        QVLib::logError(__FILE__, __LINE__, "DNSServiceErrorType", static_cast<int>(result));
        return nullptr;
    }
    return ref;
}

}  // namespace

// --- discoverer ------------------------------------------------------------------

MDNSBonjourCameraDiscovery::MDNSBonjourCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                                                       const std::string& serviceName, uint16_t port,
                                                       const Discovery::DiscoverySettings& settings)
    : ioService_(std::move(ioService)), settings_(settings) {
    if (!serviceName.empty()) {
        DNSServiceErrorType result = kDNSServiceErr_NoError;
        registration_ = publish(serviceName, port, result);
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

MDNSBonjourCameraDiscovery::~MDNSBonjourCameraDiscovery() {
    stop_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    releasePending();
    releaseCancelled();
    if (registration_) DNSServiceRefDeallocate(registration_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string MDNSBonjourCameraDiscovery::getName() const {
    return "Bonjour";
}

int MDNSBonjourCameraDiscovery::start() {
    return 0;
}

int MDNSBonjourCameraDiscovery::getCameras(std::vector<DiscoveredCamera>& cameras) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameras.clear();
    for (const Record& record : records_) cameras.push_back(record.camera);
    return 0;
}

std::string MDNSBonjourCameraDiscovery::getTxtRecord() {
    // One TXT string (RFC 6763 section 6.1): its length byte, then the text.
    return std::string(1, '\x08') + "path=/qv";
}

IHttpApi* MDNSBonjourCameraDiscovery::findApiForService(const std::string& serviceName) {
    const std::string name = boost::algorithm::to_upper_copy(serviceName);
    const int count = DeviceApiFactory::countApisOfKind(IpCameraKind);
    for (int i = 0; i < count; ++i) {
        IHttpApi* api = DeviceApiFactory::getApiOfKind(IpCameraKind, i);
        if (!api) continue;
        for (const std::string& prefix : api->getBonjourPrefixes()) {
            const std::string upperPrefix = boost::algorithm::to_upper_copy(prefix);
            if (name.compare(0, upperPrefix.size(), upperPrefix) == 0 && name.size() >= upperPrefix.size())
                return api;
        }
    }
    return nullptr;
}

bool MDNSBonjourCameraDiscovery::isAnnounced(const ServiceId& service) const {
    return std::any_of(announced_.begin(), announced_.end(),
                       [&](const Announcement& entry) { return entry.service == service; });
}

void MDNSBonjourCameraDiscovery::serviceAnnounced(uint32_t interfaceIndex, const ServiceId& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Announcement& entry : announced_) {
        if (!(entry.service == service)) continue;
        if (std::find(entry.interfaces.begin(), entry.interfaces.end(), interfaceIndex) ==
            entry.interfaces.end())
            entry.interfaces.push_back(interfaceIndex);
        return;
    }
    // As many services as records are followed; the oldest makes room, and
    // its record goes with it.
    if (announced_.size() >= std::max<std::size_t>(settings_.maxRecords, 1)) {
        const ServiceId oldest = announced_.front().service;
        announced_.erase(announced_.begin());
        std::erase_if(records_, [&](const Record& record) { return record.service == oldest; });
    }
    announced_.push_back({service, {interfaceIndex}});
}

void MDNSBonjourCameraDiscovery::serviceWithdrawn(uint32_t interfaceIndex, const ServiceId& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(announced_.begin(), announced_.end(),
                                 [&](const Announcement& entry) { return entry.service == service; });
    if (it == announced_.end()) return;
    std::erase(it->interfaces, interfaceIndex);
    // Still announced on another interface: the record stays.
    if (!it->interfaces.empty()) return;
    announced_.erase(it);
    std::erase_if(records_, [&](const Record& record) { return record.service == service; });
    // Its resolutions end; the browse thread, which may be waiting on their
    // handles, releases them.
    std::erase_if(resolvedServices_, [&](const PendingResolution& pending) {
        if (!(pending.service == service)) return false;
        cancelled_.push_back(pending.ref);
        return true;
    });
}

bool MDNSBonjourCameraDiscovery::isPending(ServiceRef ref) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(resolvedServices_.begin(), resolvedServices_.end(),
                       [&](const PendingResolution& pending) { return pending.ref == ref; });
}

void MDNSBonjourCameraDiscovery::releaseCancelled() {
    std::vector<ServiceRef> cancelled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled.swap(cancelled_);
    }
    for (ServiceRef ref : cancelled) DNSServiceRefDeallocate(ref);
}

void MDNSBonjourCameraDiscovery::addResolvedService(const ServiceId& service, IHttpApi* api,
                                                    const std::string& hostTarget, uint16_t port) {
    if (!Discovery::isSafeHostText(hostTarget)) {
        QVLib::logError(__FILE__, __LINE__, "unusable host name", Discovery::sanitizeName(hostTarget));
        return;
    }
    Record record;
    record.service = service;
    record.camera.name = Discovery::sanitizeName(service.name);
    record.camera.addresses.push_back("http://" + hostTarget + ":" +
                                      (port != 0 ? std::to_string(port) : std::string()));
    record.camera.api = api;
    record.camera.lastSeen = settings_.now();

    std::lock_guard<std::mutex> lock(mutex_);
    // A resolution that finishes after its service was withdrawn.
    if (!isAnnounced(service)) return;
    // Resolved again (announced again, or on another interface): the
    // service's one record takes the new address.
    for (Record& existing : records_) {
        if (existing.service == service) {
            existing.camera = std::move(record.camera);
            return;
        }
    }
    Discovery::appendBounded(records_, std::move(record), settings_.maxRecords);
}

void MDNSBonjourCameraDiscovery::forgetAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
    announced_.clear();
}

void MDNSBonjourCameraDiscovery::run() {
    ::signal(SIGPIPE, SIG_IGN);
    DNSServiceRef browse = nullptr;
    if (DNSServiceBrowse(&browse, 0, 0, kServiceType, "", &browseReply, this) != kDNSServiceErr_NoError) {
        return;
    }
    browsing_ = true;
    while (!stop_) {
        releaseCancelled();
        std::vector<DNSServiceRef> refs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            refs.push_back(browse);
            if (registration_) refs.push_back(registration_);
            for (const PendingResolution& pending : resolvedServices_) refs.push_back(pending.ref);
        }
        std::vector<pollfd> fds;
        for (DNSServiceRef ref : refs) fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
        if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), toPollMilliseconds(settings_.bonjourWaitLimit));
        if (stop_) break;
        bool browseFailed = false;
        if (ready > 0) {
            for (std::size_t i = 0; i < refs.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                // A resolution ended by a withdrawal earlier in this round.
                if (refs[i] != browse && refs[i] != registration_ && !isPending(refs[i])) continue;
                const DNSServiceErrorType result = DNSServiceProcessResult(refs[i]);
                if (result == kDNSServiceErr_NoError) continue;
                if (refs[i] == browse)
                    browseFailed = true;
                else if (refs[i] != registration_)
                    onResolveFailed(refs[i]);
            }
        }
        if (browseFailed) {
            // The connection to the service daemon is gone; this handle
            // delivers nothing any more, withdrawals included, so the list
            // can no longer be kept true.
            QVLib::logError(__FILE__, __LINE__, "DNSServiceProcessResult", "browse ended");
            forgetAll();
            break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, settings_.bonjourPause, [this] { return stop_.load(); });
    }
    DNSServiceRefDeallocate(browse);
    browsing_ = false;
}

void MDNSBonjourCameraDiscovery::browseReply(ServiceRef, uint32_t flags, uint32_t interfaceIndex,
                                             int32_t error, const char* name, const char* type,
                                             const char* domain, void* context) {
    if (error != kDNSServiceErr_NoError || !context || !name || !type || !domain) return;
    auto* self = static_cast<MDNSBonjourCameraDiscovery*>(context);
    // kDNSServiceFlagsAdd set: announced; clear: withdrawn (or its record
    // expired in the daemon's cache).
    if (flags & kDNSServiceFlagsAdd) {
        self->onServiceFound(interfaceIndex, name, type, domain);
    } else {
        self->onServiceLost(interfaceIndex, name, type, domain);
    }
}

void MDNSBonjourCameraDiscovery::resolveReply(ServiceRef ref, uint32_t /*flags*/, uint32_t /*interfaceIndex*/,
                                              int32_t error, const char* /*fullName*/, const char* hostTarget,
                                              uint16_t portNetworkOrder, uint16_t /*txtLength*/,
                                              const unsigned char* /*txt*/, void* context) {
    auto* self = static_cast<MDNSBonjourCameraDiscovery*>(context);
    if (!self) return;
    if (error != kDNSServiceErr_NoError || !hostTarget) {
        self->onResolveFailed(ref);
        return;
    }
    self->onServiceResolved(ref, hostTarget, ntohs(portNetworkOrder));
}

void MDNSBonjourCameraDiscovery::onServiceLost(uint32_t interfaceIndex, const char* name, const char* type,
                                               const char* domain) {
    serviceWithdrawn(interfaceIndex, {name, type, domain});
}

void MDNSBonjourCameraDiscovery::onServiceFound(uint32_t interfaceIndex, const char* name, const char* type,
                                                const char* domain) {
    serviceAnnounced(interfaceIndex, {name, type, domain});
    IHttpApi* api = findApiForService(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (resolvedServices_.size() >= settings_.maxPendingResolutions) {
            QVLib::logError(__FILE__, __LINE__, "too many pending resolutions",
                            Discovery::sanitizeName(name));
            return;
        }
    }
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, interfaceIndex, name, type, domain, &resolveReply, this) !=
        kDNSServiceErr_NoError) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    resolvedServices_.push_back({ref, {name, type, domain}, api});
}

void MDNSBonjourCameraDiscovery::onServiceResolved(ServiceRef ref, const char* hostTarget, uint16_t port) {
    PendingResolution pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(resolvedServices_.begin(), resolvedServices_.end(),
                                     [&](const PendingResolution& entry) { return entry.ref == ref; });
        if (it == resolvedServices_.end()) return;
        pending = *it;
        resolvedServices_.erase(it);
    }
    // Released inside its own reply: the library keeps the handle alive
    // until the reply returns.
    DNSServiceRefDeallocate(ref);
    addResolvedService(pending.service, pending.api, hostTarget, port);
}

void MDNSBonjourCameraDiscovery::onResolveFailed(ServiceRef ref) {
    // A failed resolution delivers nothing more: drop it, so failures do not
    // pile up in the list of handles.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(resolvedServices_.begin(), resolvedServices_.end(),
                                     [&](const PendingResolution& entry) { return entry.ref == ref; });
        if (it == resolvedServices_.end()) return;
        resolvedServices_.erase(it);
    }
    DNSServiceRefDeallocate(ref);
}

void MDNSBonjourCameraDiscovery::releasePending() {
    std::vector<PendingResolution> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending.swap(resolvedServices_);
    }
    for (const PendingResolution& entry : pending) DNSServiceRefDeallocate(entry.ref);
}

// --- publisher for the user-interface layer --------------------------------------

namespace {

// The publications of QVBonjourServer and the thread that processes their
// replies (a conflict makes the library pick another name; without this the
// reply would never be handled).
class Publisher {
  public:
    static Publisher& instance() {
        static Publisher publisher;
        return publisher;
    }

    ~Publisher() { stopAll(); }

    int add(const std::string& name, uint16_t port) {
        DNSServiceErrorType result = kDNSServiceErr_NoError;
        DNSServiceRef ref = publish(name, port, result);
        if (!ref) return result;
        std::lock_guard<std::mutex> lock(mutex_);
        refs_.push_back(ref);
        if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (!thread_.joinable()) {
            stop_ = false;
            thread_ = std::thread([this] { run(); });
        } else {
            wake();
        }
        return 0;
    }

    void stopAll() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake();
            thread.swap(thread_);
        }
        if (thread.joinable()) thread.join();
        std::vector<DNSServiceRef> refs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            refs.swap(refs_);
        }
        for (DNSServiceRef ref : refs) DNSServiceRefDeallocate(ref);
    }

  private:
    Publisher() = default;

    void drop(DNSServiceRef ref) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = std::find(refs_.begin(), refs_.end(), ref);
            if (it == refs_.end()) return;
            refs_.erase(it);
        }
        QVLib::logError(__FILE__, __LINE__, "DNSServiceProcessResult", "publication ended");
        DNSServiceRefDeallocate(ref);
    }

    void wake() {
        if (wakeFd_ < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    }

    void run() {
        ::signal(SIGPIPE, SIG_IGN);
        for (;;) {
            std::vector<DNSServiceRef> refs;
            int wakeFd = -1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                refs = refs_;
                wakeFd = wakeFd_;
            }
            std::vector<pollfd> fds;
            for (DNSServiceRef ref : refs) fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
            fds.push_back({wakeFd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), toPollMilliseconds(Discovery::kBonjourWaitLimit)) <= 0)
                continue;
            if (fds.back().revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof(count));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
            for (std::size_t i = 0; i < refs.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                // A handle whose connection is gone would wake every poll at once.
                if (DNSServiceProcessResult(refs[i]) != kDNSServiceErr_NoError) drop(refs[i]);
            }
        }
    }

    std::mutex mutex_;
    std::vector<DNSServiceRef> refs_;
    std::thread thread_;
    int wakeFd_ = -1;
    bool stop_ = false;
};

}  // namespace

int QVBonjourServer::registerServer(const std::string& name, int port) {
    if (port < 0 || port > 65535) return kDNSServiceErr_BadParam;
    return Publisher::instance().add(name, static_cast<uint16_t>(port));
}

void QVBonjourServer::unregisterAll() {
    Publisher::instance().stopAll();
}

}  // namespace QVLib
