#include "ui/monitor/QVMapMonitoringSheet.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/manager/QVManager.h"

namespace Ui::Monitor {

using QVLib::ParamName;

namespace {

// The first Container, depth first from `from`, whose UUID (inherited) is `uuid`.
QVLib::Container* findByUuid(QVLib::Container* from, const std::string& uuid) {
    if (from == nullptr) return nullptr;
    if (from->getParam(ParamName::UUID, true) == uuid) return from;
    for (QVLib::Container* child : from->getChildren())
        if (QVLib::Container* found = findByUuid(child, uuid)) return found;
    return nullptr;
}

// The first JPEG picture (FF D8 ... FF D9) in the bytes; empty when none.
std::pair<const uint8_t*, std::size_t> findJpeg(const std::vector<uint8_t>& bytes) {
    const uint8_t soi[] = {0xFF, 0xD8};
    const uint8_t eoi[] = {0xFF, 0xD9};
    const auto start = std::search(bytes.begin(), bytes.end(), std::begin(soi), std::end(soi));
    if (start == bytes.end()) return {nullptr, 0};
    const auto end = std::search(start + 2, bytes.end(), std::begin(eoi), std::end(eoi));
    if (end == bytes.end()) return {nullptr, 0};
    return {&*start, static_cast<std::size_t>(end + 2 - start)};
}

}  // namespace

// The manager holds its listeners shared; this one reaches the window only
// while it lives.
class QVMapMonitoringSheet::Listener final : public Viewer::QVEventRecordListener {
  public:
    explicit Listener(QVMapMonitoringSheet* window) : window_(window) {}
    void onEventRecord(const Viewer::EventRecordPtr& event, Viewer::QVIClient*) override {
        if (window_ && event) window_->onEventRecord(event->type(), event->deviceUUID());
    }

  private:
    QPointer<QVMapMonitoringSheet> window_;
};

QVMapMonitoringSheet::QVMapMonitoringSheet(std::shared_ptr<Bridge::QVMIServer> server, QVLib::Container* map,
                                           std::shared_ptr<Viewer::QVManager> manager,
                                           Platform::ITimerService& timers, QWidget* parent)
    : QWidget(parent, Qt::Window), server_(std::move(server)), map_(map), manager_(std::move(manager)) {
    setObjectName("QVMapMonitoringSheet");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(map_ ? map_->getParam(ParamName::Name, true) : std::string()));
    resize(640, 480);

    root_ = server_ ? server_->container() : nullptr;
    while (root_ != nullptr && root_->getParent() != nullptr) root_ = root_->getParent();

    mapView_ = new Maps::QVMapView(map_.get(), root_, timers, this);
    mapView_->setDelegate(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(mapView_);

    if (manager_) {
        listener_ = std::make_shared<Listener>(this);
        manager_->addEventListener(listener_);
    }
    if (map_ && !map_->getSample()) requestPicture();
}

QVMapMonitoringSheet::~QVMapMonitoringSheet() {
    stopListening();
    if (pictureRequest_) pictureRequest_->cancel();
}

void QVMapMonitoringSheet::stopListening() {
    if (manager_ && listener_) manager_->removeEventListener(listener_.get());
    listener_.reset();
    if (mapView_) mapView_->setDelegate(nullptr);
}

void QVMapMonitoringSheet::closeEvent(QCloseEvent* event) {
    stopListening();
    QWidget::closeEvent(event);
}

void QVMapMonitoringSheet::onEventRecord(int type, const QString& deviceUuid) {
    if (type == kMotionDetected)
        mapView_->alertCameraByUUID(deviceUuid.toStdString());
    else if (type == kMotionRestored)
        mapView_->disalertCameraByUUID(deviceUuid.toStdString());
}

void QVMapMonitoringSheet::requestPicture() {
    if (!server_ || server_->container() == nullptr) return;
    // The path's "{1}" comes from a Container below the recorder with the
    // map's Id.
    QVLib::AutoContainer request = QVLib::Container::create(server_->container(), nullptr, 0);
    request->setParam(ParamName::Id, map_->getParam(ParamName::Id, false));
    Bridge::RecorderRequest get(Bridge::RecorderOps::GetMapImage);
    get.context = request.get();
    pictureRequest_ = server_->job(std::move(get));
    pictureRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(pictureRequest_);
        if (reply.bytes == nullptr) return;
        const auto [jpeg, size] = findJpeg(*reply.bytes);
        if (jpeg == nullptr) return;
        QVLib::AutoVideoSample picture = QVLib::VideoSample::createJpegFromBuffer(jpeg, size);
        if (!picture) return;
        map_->setSample(picture);
        mapView_->update();
    });
}

void QVMapMonitoringSheet::mapViewOnCameraClicked(Maps::QVMapView*, QVLib::Container* point) {
    if (point == nullptr || !manager_) return;
    const std::string reference = point->getParam(ParamName::Reference, true);
    if (reference.empty()) return;
    QVLib::Container* camera = findByUuid(root_, reference);
    if (camera == nullptr) return;
    const std::shared_ptr<Viewer::QVIClient> client =
        manager_->getClientForCamera(static_cast<const QVLib::Container*>(camera));
    if (!client) return;
    manager_->cameraTouched(camera, *client);
}

QVMapMonitoringSheet* openMapMonitoringWindow(const std::shared_ptr<Viewer::QVIClient>& client,
                                              QVLib::Container* map,
                                              std::shared_ptr<Viewer::QVManager> manager,
                                              Platform::ITimerService& timers) {
    if (!client || client->server() == nullptr) return nullptr;
    // The server lives as long as the client: the window holds the client.
    std::shared_ptr<Bridge::QVMIServer> server(client, client->server());
    auto* window = new QVMapMonitoringSheet(std::move(server), map, std::move(manager), timers);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace Ui::Monitor
