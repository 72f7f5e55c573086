#include "ui/maps/MapEditSheet.h"

#include <cmath>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "ui/devices/QVDeviceTreeControl.h"
#include "ui/theme/Theme.h"

namespace Ui::Maps {

using QVLib::ParamName;

QVRecMapEditControl::QVRecMapEditControl(QVLib::Container* recorder, QVLib::Container* map,
                                         Platform::ITimerService& timers, QWidget* parent)
    : QDialog(parent),
      root_(recorder != nullptr ? recorder->getRoot() : nullptr),
      editingMap_(QVLib::Container::create()),
      tree_(std::make_unique<QVDeviceTreeControl>()),
      mapView_(nullptr),
      angle_(new QSpinBox(this)),
      width_(new QSpinBox(this)),
      length_(new QSpinBox(this)),
      removeButton_(new QPushButton(tr("Remove"), this)),
      saveButton_(new QPushButton(tr("Save"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Edit Map"));
    if (map != nullptr) {
        editingMap_->setSample(map->getSample());
        editingMap_->copyParams(map);
        QVMapView::copyPointsFrom(map, editingMap_.get());
    }
    mapView_ = new QVMapView(editingMap_.get(), root_.get(), timers, this);
    mapView_->setDelegate(this);
    // The tree is where cameras are dragged from; its actions belong to the
    // main window.
    tree_->setTreeOnly();
    tree_->setRootContainer(root_.get());

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_->view());
    splitter->addWidget(mapView_);
    splitter->setStretchFactor(1, 3);

    angle_->setRange(-360, 360);
    width_->setRange(0, 180);
    length_->setRange(0, 1000);
    auto* labelAngle = new QLabel(tr("Direction:"), this);
    auto* labelWidth = new QLabel(tr("Half angle:"), this);
    auto* labelLength = new QLabel(tr("Range (%):"), this);
    auto* labelDescr =
        new QLabel(tr("Drag cameras from the list onto the map, then click one to set it."), this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(labelAngle);
    controls->addWidget(angle_);
    controls->addWidget(labelWidth);
    controls->addWidget(width_);
    controls->addWidget(labelLength);
    controls->addWidget(length_);
    controls->addWidget(removeButton_);
    controls->addStretch(1);
    controls->addWidget(cancelButton_);
    controls->addWidget(saveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labelDescr);
    layout->addWidget(splitter, 1);
    layout->addLayout(controls);
    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setSheetControlsColor({labelAngle, labelWidth, labelLength, labelDescr});

    connect(angle_, &QSpinBox::valueChanged, this, &QVRecMapEditControl::setAngle);
    connect(width_, &QSpinBox::valueChanged, this, &QVRecMapEditControl::setWidth);
    connect(length_, &QSpinBox::valueChanged, this, &QVRecMapEditControl::setLength);
    connect(removeButton_, &QPushButton::clicked, this, &QVRecMapEditControl::onRemove);
    connect(saveButton_, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { done(0); });
    showSelection();
    resize(900, 560);
}

QVRecMapEditControl::~QVRecMapEditControl() = default;

int QVRecMapEditControl::angle() const {
    QVLib::Container* p = mapView_->selectedPoint();
    return p != nullptr ? p->getParamInt(ParamName::Angle, true) : 0;
}

int QVRecMapEditControl::width() const {
    QVLib::Container* p = mapView_->selectedPoint();
    return p != nullptr ? p->getParamInt(ParamName::Width, true) : 0;
}

int QVRecMapEditControl::length() const {
    QVLib::Container* p = mapView_->selectedPoint();
    // Rounded, so that a stored 0.29 reads as 29 and is written back as it was.
    return p != nullptr ? static_cast<int>(std::lround(p->getParamDouble(ParamName::Height, true) * 100)) : 0;
}

void QVRecMapEditControl::setAngle(int degrees) {
    QVLib::Container* p = mapView_->selectedPoint();
    if (p == nullptr) return;
    p->setParamInt(ParamName::Angle, degrees);
    mapView_->update();
}

void QVRecMapEditControl::setWidth(int degrees) {
    QVLib::Container* p = mapView_->selectedPoint();
    if (p == nullptr) return;
    p->setParamInt(ParamName::Width, degrees);
    mapView_->update();
}

void QVRecMapEditControl::setLength(int percent) {
    QVLib::Container* p = mapView_->selectedPoint();
    if (p == nullptr) return;
    p->setParamDouble(ParamName::Height, percent / 100.0);
    mapView_->update();
}

void QVRecMapEditControl::showSelection() {
    const bool selected = mapView_->selectedPoint() != nullptr;
    const QSignalBlocker a(angle_), w(width_), l(length_);
    angle_->setValue(angle());
    width_->setValue(width());
    length_->setValue(length());
    for (QWidget* control : {static_cast<QWidget*>(angle_), static_cast<QWidget*>(width_),
                             static_cast<QWidget*>(length_), static_cast<QWidget*>(removeButton_)})
        control->setEnabled(selected);
}

void QVRecMapEditControl::mapViewOnCameraClicked(QVMapView*, QVLib::Container* point) {
    mapView_->setSelectedPoint(point);
    if (point != nullptr) {
        // Written back in their normal forms.
        setAngle(angle());
        setWidth(width());
        setLength(length());
    }
    showSelection();
}

void QVRecMapEditControl::mapViewOnCameraDropped(QVMapView* view, const QString& camera, QPointF location) {
    if (!root_) return;
    QVLib::Container* found = root_->findDescendant(ParamName::CurrentUUID, camera.toStdString());
    if (found == nullptr) return;
    QVLib::Container* point = editingMap_->createChild();
    point->setParam(ParamName::Reference, found->getParam(ParamName::UUID, true));
    point->setParamDouble(ParamName::X, location.x());
    point->setParamDouble(ParamName::Y, location.y());
    point->setParamInt(ParamName::Width, kNewPointWidth);
    point->setParamDouble(ParamName::Height, kNewPointRange);
    mapViewOnCameraClicked(view, point);
}

void QVRecMapEditControl::onRemove() {
    QVLib::Container* p = mapView_->selectedPoint();
    if (p == nullptr) return;
    mapView_->setSelectedPoint(nullptr);
    editingMap_->removeChild(p);
    mapView_->update();
    showSelection();
}

}  // namespace Ui::Maps
