#include "ui/camera/MotionEditor.h"

#include <QByteArray>

#include "QVLib/Container/ParamName.h"

namespace Ui::Camera {

using QVLib::ParamName;

MotionEditor::MotionEditor(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera,
                           Hooks hooks, Kind kind)
    : server_(std::move(server)), camera_(std::move(camera)), hooks_(std::move(hooks)), kind_(kind) {}

MotionEditor::~MotionEditor() {
    request_.reset();
}

void MotionEditor::load() {
    settings_.load(*camera_, kind_ == Kind::Page ? MotionSettings::Background::Edited
                                                 : MotionSettings::Background::Left);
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
            if (polygons && !polygons->empty()) {
                areas_.setPolygons(*polygons);
                areas = true;
                useWholeScreen_ = false;
                canAdd_ = areas_.canAddPolygon();
                if (kind_ == Kind::Page) {
                    selectedRow_ = 0;
                    areas_.setCurrentIndex(0);
                }
            } else if (polygons && kind_ == Kind::Page) {
                // The page shows what the recorder keeps: no areas, the whole picture.
                areas_.setPolygons({});
                useWholeScreen_ = true;
                canAdd_ = true;
            }
            // (The sheet keeps the whole picture on an empty list.)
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
    if (row)
        areas_.setCurrentIndex(*row);
    else if (kind_ == Kind::Sheet)
        areas_.setCurrentIndex(MotionPolygons::kLast);
    notify();
}

void MotionEditor::onAdd() {
    areas_.addPolygon();
    canAdd_ = false;
    if (kind_ == Kind::Page) selectedRow_ = areas_.count() - 1;
    notify();
}

void MotionEditor::onRemove() {
    if (!selectedRow_) return;
    areas_.removePolygon(*selectedRow_, kind_ == Kind::Page ? MotionPolygons::OnRemove::ShiftCurrent
                                                            : MotionPolygons::OnRemove::KeepCurrent);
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
