#include "ui/camera/MotionEditor.h"

#include <QByteArray>

#include "QVLib/Container/ParamName.h"

namespace Ui::Camera {

using QVLib::ParamName;

MotionEditor::MotionEditor(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera,
                           Hooks hooks)
    : server_(std::move(server)), camera_(std::move(camera)), hooks_(std::move(hooks)) {}

MotionEditor::~MotionEditor() {
    request_.reset();
}

void MotionEditor::load() {
    settings_.load(*camera_, MotionSettings::Background::Left);
    if (request_) return;
    // Only the camera's Id fills the path: the address is the recorder's,
    // never the camera's own.
    const QVLib::AutoContainer about = QVLib::Container::create(server_->container());
    about->setParamInt(ParamName::Id, camera_->getParamInt(ParamName::Id, true));
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetMotionPolygons};
    request.context = about.get();
    request_ = server_->job(std::move(request));
    request_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(request_);
        bool areas = false;
        if (reply.ok() && reply.bytes) {
            const QByteArray bytes(reinterpret_cast<const char*>(reply.bytes->data()),
                                   static_cast<qsizetype>(reply.bytes->size()));
            const std::optional<Polygons> polygons = polygonsFromReply(bytes);
            // An empty list changes nothing: the whole picture stays chosen.
            if (polygons && !polygons->empty()) {
                areas_.setPolygons(*polygons);
                areas = true;
                useWholeScreen_ = false;
                canAdd_ = areas_.canAddPolygon();
            }
        }
        notify();
        if (hooks_.loaded) hooks_.loaded(areas);
    });
}

void MotionEditor::setUseWholeScreen(bool whole) {
    useWholeScreen_ = whole;
    notify();
}

void MotionEditor::setSelectedRow(std::optional<int> row) {
    if (row && (*row < 0 || *row >= areas_.count())) row.reset();
    selectedRow_ = row;
    areas_.setCurrentIndex(row ? *row : MotionPolygons::kLast);
    notify();
}

void MotionEditor::onAdd() {
    areas_.addPolygon();
    canAdd_ = false;
    notify();
}

void MotionEditor::onRemove() {
    if (!selectedRow_) return;
    areas_.removePolygon(*selectedRow_, MotionPolygons::OnRemove::KeepCurrent);
    if (*selectedRow_ >= areas_.count()) selectedRow_.reset();
    canAdd_ = areas_.canAddPolygon();
    notify();
}

void MotionEditor::addPoint(const Point& point) {
    if (useWholeScreen_) return;
    areas_.addPoint(point);
    canAdd_ = areas_.canAddPolygon();
    notify();
}

}  // namespace Ui::Camera
