#include "ui/exportactions/ExportActionsSetup.h"

#include "QVLib/Container/Container.h"
#include "ui/exportactions/QVActionExportSheet.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/exportactions/QVExportActionManager.h"
#include "viewer/exportactions/QVExportActionThread.h"
#include "viewer/manager/QVManager.h"

namespace Ui::ExportActions {

namespace {
// The client's online state: 0 offline (a run-time parameter of its
// Container, inherited by its cameras).
constexpr auto kOnlineState = static_cast<QVLib::ParamName>(10007);
}  // namespace

QVLib::Container* ManagerExportActionModel::findCamera(const std::string& uuid) {
    auto manager = manager_.lock();
    if (!manager || uuid.empty() || !manager->container()) return nullptr;
    return manager->container()->findDescendant(QVLib::ParamName::UUID, uuid);
}

std::shared_ptr<Viewer::IQVStreamingClient> ManagerExportActionModel::clientForCamera(
    QVLib::Container* camera) {
    auto manager = manager_.lock();
    if (!manager) return nullptr;
    return std::dynamic_pointer_cast<Viewer::IQVStreamingClient>(manager->getClientForCamera(camera));
}

bool ManagerExportActionModel::isOnline(QVLib::Container* camera) {
    auto manager = manager_.lock();
    auto client = manager ? manager->getClientForCamera(camera) : nullptr;
    const QVLib::Container* c = client ? client->container() : nullptr;
    return c && c->getParamInt(kOnlineState, true) != 0;
}

ExportActions::ExportActions(std::unique_ptr<Viewer::IExportActionModel> model, Platform::Settings& settings,
                             std::shared_ptr<Platform::ITimerService> timers, const std::string& moviesFolder)
    : model_(std::move(model)), timers_(std::move(timers)) {
    thread_ = std::make_shared<Viewer::QVExportActionThread>(timers_, settings);
    manager_ = std::make_unique<Viewer::QVExportActionManager>(*thread_, *model_, moviesFolder);
    thread_->loadWithManager(model_.get(), *manager_);
    thread_->start();
}

ExportActions::~ExportActions() {
    thread_->stop();
    manager_.reset();
    thread_.reset();
}

QVActionExportSheet* ExportActions::openSheet(QVLib::Container* camera,
                                              const std::shared_ptr<Viewer::QVIClient>& client) {
    auto streaming = std::dynamic_pointer_cast<Viewer::IQVStreamingClient>(client);
    if (!camera || !streaming) return nullptr;
    ActionSheetServices services;
    services.manager = manager_.get();
    services.timers = timers_;
    return openActionExportSheet(camera, std::move(streaming), std::move(services));
}

std::unique_ptr<ExportActions> startExportActions(const std::shared_ptr<Viewer::QVManager>& manager,
                                                  Platform::Settings& settings,
                                                  std::shared_ptr<Platform::ITimerService> timers,
                                                  const QString& moviesFolder) {
    return std::make_unique<ExportActions>(std::make_unique<ManagerExportActionModel>(manager), settings,
                                           std::move(timers), moviesFolder.toStdString());
}

}  // namespace Ui::ExportActions
