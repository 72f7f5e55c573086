// The saved list of recorder servers: a request factory (QVMHServer) per
// recorder, each bound to its recorder's Container under a root Container of
// the list's own. The list is filled from the saved viewer settings at start
// and saved back with them; the recorders the viewer connects to are the
// recorder clients of the viewer's manager, not these.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "viewer/clients/ClientInterfaces.h"

namespace QVLib {
class DriverRegistry;
}

namespace Viewer {

class QVMManager final : public QVPersistentDict {
  public:
    using ServerPtr = std::shared_ptr<Bridge::QVMHServer>;

    // An empty list under a new root Container; the servers it restores find
    // their drivers in `drivers` (which outlives the list) and send their
    // requests through `loaders`.
    QVMManager(Bridge::LoaderFactoryPtr loaders, const QVLib::DriverRegistry& drivers);
    ~QVMManager() override;
    QVMManager(const QVMManager&) = delete;
    QVMManager& operator=(const QVMManager&) = delete;

    QVLib::Container* container() const { return container_.get(); }
    const std::vector<ServerPtr>& listServers() const { return servers_; }
    // Appends the server and makes its Container a child of the root. 0.
    int addServer(ServerPtr server);
    // 0 removed; -1 not in the list.
    int removeServer(const ServerPtr& server);
    // The first server whose Container is `container` or one of its ancestors.
    ServerPtr serverForContainer(const QVLib::Container* container) const;

    // Replaces the list with the saved servers under "servers"; an entry whose
    // DeviceType names no known device API is logged and left out. 0.
    int loadFromDict(const QVariantMap& dict) override;
    // {"servers": [the Container dictionary of each server, in list order]}.
    QVariantMap saveToDict() override;

    static constexpr const char* kServersKey = "servers";

  private:
    Bridge::LoaderFactoryPtr loaders_;
    const QVLib::DriverRegistry& drivers_;
    std::vector<ServerPtr> servers_;
    QVLib::AutoContainer container_;
};

}  // namespace Viewer
