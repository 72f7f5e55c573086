#include "ui/camera/sheets/QVUMacCameraMotionSettingsControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/tiles/control/QVImageStreamControl.h"

namespace Ui::Camera {

namespace {
constexpr std::array<const char*, 7> kSettingsComboLabels = {
    "Sensitivity:",
    "Record on motion:",
    "Notify the phone on motion:",
    "E-mail on motion:",
    "Phone notification pause:",
    "E-mail pause:",
    "Event recording frame rate:",
};
constexpr int kRowHeight = 40;
}  // namespace

QVUMacCameraMotionSettingsControl::QVUMacCameraMotionSettingsControl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QVUMacCameraMotionSettingsControl"));
    auto* layout = new QVBoxLayout(this);
    detect_ = new QCheckBox(QStringLiteral("Detect motion on the recorder"), this);
    background_ = new QCheckBox(QStringLiteral("Ignore the background"), this);
    layout->addWidget(detect_);
    layout->addWidget(background_);
    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < combos_.size(); ++i) {
        combos_[i] = new QComboBox(this);
        auto* label = new QLabel(QString::fromLatin1(kSettingsComboLabels[i]), this);
        form->addRow(label, combos_[i]);
        if (i + 1 == combos_.size()) framerateLabel_ = label;
        connect(combos_[i], &QComboBox::currentIndexChanged, this, [this, i](int index) {
            if (filling_ || !editor_) return;
            editor_->settings().choices()[i].selected = index >= 0 ? std::optional<int>(index) : std::nullopt;
        });
    }
    layout->addLayout(form);
    modeBox_ = new QWidget(this);
    auto* modeLayout = new QHBoxLayout(modeBox_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    whole_ = new QRadioButton(QStringLiteral("Whole picture"), modeBox_);
    areas_ = new QRadioButton(QStringLiteral("Only in the areas drawn on the picture"), modeBox_);
    mode_ = new QButtonGroup(this);
    mode_->addButton(whole_, 1);
    mode_->addButton(areas_, 0);
    whole_->setChecked(true);
    modeLayout->addWidget(whole_);
    modeLayout->addWidget(areas_);
    modeBox_->hide();  // until the areas are known
    layout->addWidget(modeBox_);
    auto* areasRow = new QHBoxLayout;
    table_ = new QTableWidget(0, 1, this);
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setIconSize(QSize(4 * kRowHeight / 3, kRowHeight));
    areasRow->addWidget(table_, 1);
    auto* buttons = new QVBoxLayout;
    add_ = new QPushButton(QStringLiteral("Add"), this);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    areasRow->addLayout(buttons);
    layout->addLayout(areasRow);

    connect(detect_, &QCheckBox::toggled, this, [this](bool on) {
        if (editor_) editor_->settings().isDetectingMotion = on;
    });
    connect(background_, &QCheckBox::toggled, this, [this](bool on) {
        if (editor_) editor_->settings().isSubstractingBackground = on;
    });
    connect(mode_, &QButtonGroup::idClicked, this, [this](int id) {
        if (editor_) editor_->setUseWholeScreen(id != 0);
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (editor_) editor_->onAdd();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (editor_) editor_->onRemove();
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (filling_ || !editor_) return;
        const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
        editor_->setSelectedRow(ranges.isEmpty() ? std::nullopt
                                                 : std::optional<int>(ranges.first().topRow()));
    });
    showData();
}

QVUMacCameraMotionSettingsControl::~QVUMacCameraMotionSettingsControl() = default;

void QVUMacCameraMotionSettingsControl::setClient(std::shared_ptr<Bridge::QVMIServer> server,
                                                  QVLib::AutoContainer camera) {
    MotionEditor::Hooks hooks;
    hooks.changed = [this] { showData(); };
    hooks.loaded = [this](bool areas) {
        filling_ = true;
        (areas ? areas_ : whole_)->setChecked(true);
        filling_ = false;
        modeBox_->show();
        showData();
    };
    editor_ = std::make_unique<MotionEditor>(std::move(server), std::move(camera), std::move(hooks),
                                             MotionEditor::Kind::Page);
    editor_->load();
    filling_ = true;
    const MotionSettings& settings = editor_->settings();
    detect_->setChecked(settings.isDetectingMotion);
    background_->setVisible(settings.hasBackgroundSubstractor());
    background_->setChecked(settings.isSubstractingBackground);
    for (std::size_t i = 0; i < combos_.size(); ++i) {
        combos_[i]->clear();
        combos_[i]->addItems(settings.choices()[i].names);
        combos_[i]->setCurrentIndex(settings.choices()[i].selected.value_or(-1));
    }
    combos_.back()->setVisible(settings.hasRecordFramerate());
    framerateLabel_->setVisible(settings.hasRecordFramerate());
    filling_ = false;
    showData();
}

void QVUMacCameraMotionSettingsControl::setImageControl(QVImageStreamControl* tile) {
    tile_ = tile;
    showPolygonsOnVideo();
}

void QVUMacCameraMotionSettingsControl::saveToCamera(QVLib::Container& target) const {
    if (editor_) editor_->settings().saveTo(target);
}

Polygons QVUMacCameraMotionSettingsControl::getPolygons() const {
    return editor_ ? editor_->areas().polygons() : Polygons{};
}

Polygons QVUMacCameraMotionSettingsControl::savedPolygons() const {
    return editor_ ? editor_->savedPolygons() : Polygons{};
}

void QVUMacCameraMotionSettingsControl::imageControlTouched(Viewer::QVIImageStreamControl*, int,
                                                            Viewer::GridPoint point) {
    if (!editor_ || editor_->useWholeScreen()) return;
    // The tile reports the click with its origin at the bottom left; the
    // picture's rectangle is Qt's, flipped once here.
    const QWidget* view = tile_ ? static_cast<const QWidget*>(tile_->view()) : nullptr;
    const QRectF picture =
        view != nullptr ? flipped(tile_->view()->scaledImageRect(), view->height()) : QRectF();
    if (const std::optional<Point> p = pointFromPictureClick(QPointF(point.x, point.y), picture))
        editor_->addPoint(*p);
}

void QVUMacCameraMotionSettingsControl::showData() {
    const bool ready = editor_ != nullptr;
    add_->setEnabled(ready && editor_->canAddPolygon());
    remove_->setEnabled(ready && editor_->canRemovePolygon());
    showPolygonsOnVideo();
    filling_ = true;
    const int rows = ready ? editor_->areas().count() : 0;
    table_->setRowCount(rows);
    const int h = table_->verticalHeader()->defaultSectionSize();
    for (int row = 0; row < rows; ++row) {
        const QImage thumb = QVRecMotionPolygonView::imageFromPolygon(
            editor_->areas().polygons()[static_cast<std::size_t>(row)], QSize(4 * h / 3, h), 1, nullptr,
            QColor::fromRgbF(1, 1, 0, 1), QColor::fromRgbF(0, 1, 0, 1));
        table_->setItem(
            row, 0,
            new QTableWidgetItem(QIcon(QPixmap::fromImage(thumb)), QStringLiteral("Area %1").arg(row + 1)));
    }
    table_->clearSelection();
    if (ready)
        if (const std::optional<int> row = editor_->selectedRow()) table_->selectRow(*row);
    filling_ = false;
}

void QVUMacCameraMotionSettingsControl::showPolygonsOnVideo() {
    overlay_ = QImage();
    if (editor_ && !editor_->useWholeScreen() && tile_ && tile_->view() != nullptr) {
        const QSize size = tile_->view()->size();
        const int current = editor_->areas().resolvedCurrentIndex();
        for (int i = 0; i < editor_->areas().count() && !size.isEmpty(); ++i) {
            const QImage below = overlay_;
            overlay_ = QVRecMotionPolygonView::imageFromPolygon(
                editor_->areas().polygons()[static_cast<std::size_t>(i)], size,
                i == current ? kCurrentWidth : 1, below.isNull() ? nullptr : &below,
                QVRecMotionPolygonView::kStroke, QVRecMotionPolygonView::kFill);
        }
    }
    if (tile_) tile_->setAnalyticsOverlayImage(overlay_);
}

}  // namespace Ui::Camera
