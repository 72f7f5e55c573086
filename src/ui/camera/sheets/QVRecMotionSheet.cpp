#include "ui/camera/sheets/QVRecMotionSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "ui/camera/sheets/QVRecMotionPolygonView.h"
#include "ui/theme/Theme.h"
#include "ui/tiles/control/QVImageStreamControl.h"

namespace Ui::Camera {

namespace {

constexpr std::array<const char*, 7> kComboLabels = {
    "Sensitivity:",
    "Record on motion:",
    "Notify the phone on motion:",
    "E-mail on motion:",
    "Phone notification pause:",
    "E-mail pause:",
    "Event recording frame rate:",
};
constexpr int kMotionPictureWidth = 480;
constexpr int kMotionPictureHeight = 270;

}  // namespace

QVRecMotionSheet::QVRecMotionSheet(std::shared_ptr<Bridge::QVMIServer> server,
                                   std::shared_ptr<Viewer::QVIClient> client, QVLib::AutoContainer camera,
                                   CameraSheetServices services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      client_(std::move(client)),
      camera_(std::move(camera)),
      placeTimer_(*services_.timers) {
    setObjectName(QStringLiteral("QVRecMotionSheet"));
    setWindowTitle(QStringLiteral("Motion Detection: %1")
                       .arg(QString::fromStdString(camera_->getParam(QVLib::ParamName::Name, true))));
    MotionEditor::Hooks hooks;
    hooks.changed = [this] { refresh(); };
    hooks.loaded = [this](bool areas) {
        filling_ = true;
        (areas ? areas_ : whole_)->setChecked(true);
        filling_ = false;
        modeBox_->show();
        showMode(true);
    };
    editor_ = std::make_unique<MotionEditor>(std::move(server), camera_, std::move(hooks));

    auto* layout = new QVBoxLayout(this);
    picture_ = new QWidget(this);
    picture_->setObjectName(QStringLiteral("picture"));
    picture_->setMinimumSize(kMotionPictureWidth, kMotionPictureHeight);
    picture_->setAutoFillBackground(true);
    QPalette black = picture_->palette();
    black.setColor(QPalette::Window, Qt::black);
    picture_->setPalette(black);
    auto* pictureLayout = new QVBoxLayout(picture_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture_, 1);

    if (services_.makeTile) tile_ = services_.makeTile(this);
    if (tile_) {
        // The recorder's own copy of the camera, through the client.
        QVLib::Container* listed =
            client_ ? findCamera(*client_, camera_->getParamInt(QVLib::ParamName::Id, true)) : nullptr;
        tile_->setClient(client_, listed != nullptr ? listed : camera_.get());
        if (tile_->toolbar() != nullptr) tile_->toolbar()->hide();
        tile_->setIsScaleFill(false);
        tile_->view()->setIsForceShowTimestamp(true);
        pictureLayout->addWidget(tile_->view());
        tile_->start();
    }
    polygonView_ = new QVRecMotionPolygonView(
        editor_->areas(), [this](const Point& point) { editor_->addPoint(point); }, picture_);

    detect_ = new QCheckBox(QStringLiteral("Detect motion on the recorder"), this);
    layout->addWidget(detect_);
    connect(detect_, &QCheckBox::toggled, this,
            [this](bool on) { editor_->settings().isDetectingMotion = on; });
    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < combos_.size(); ++i) {
        combos_[i] = new QComboBox(this);
        auto* label = new QLabel(QString::fromLatin1(kComboLabels[i]), this);
        form->addRow(label, combos_[i]);
        if (i + 1 == combos_.size()) framerateLabel_ = label;
        connect(combos_[i], &QComboBox::currentIndexChanged, this, [this, i](int index) {
            if (filling_) return;
            MotionChoice& choice = editor_->settings().choices()[i];
            choice.selected = index >= 0 ? std::optional<int>(index) : std::nullopt;
        });
    }
    layout->addLayout(form);

    modeBox_ = new QWidget(this);
    auto* modeLayout = new QHBoxLayout(modeBox_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    whole_ = new QRadioButton(QStringLiteral("Whole picture"), modeBox_);
    areas_ = new QRadioButton(QStringLiteral("Only in the areas drawn below"), modeBox_);
    mode_ = new QButtonGroup(this);
    mode_->addButton(whole_, 1);
    mode_->addButton(areas_, 0);
    whole_->setChecked(true);
    modeLayout->addWidget(whole_);
    modeLayout->addWidget(areas_);
    modeLayout->addStretch(1);
    // Hidden until the areas are known, its place kept so the sheet keeps its size.
    QSizePolicy keep = modeBox_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    modeBox_->setSizePolicy(keep);
    modeBox_->hide();
    layout->addWidget(modeBox_);
    connect(mode_, &QButtonGroup::idClicked, this, [this](int) { showMode(true); });

    areasBox_ = new QWidget(this);
    auto* areasLayout = new QHBoxLayout(areasBox_);
    areasLayout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableWidget(0, 1, areasBox_);
    table_->setObjectName(QStringLiteral("polygons"));
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setDefaultSectionSize(40);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setIconSize(QSize(53, 40));
    areasLayout->addWidget(table_, 1);
    auto* areaButtons = new QVBoxLayout;
    areasLayout->addLayout(areaButtons);
    areaButtons->addWidget(new QLabel(QStringLiteral("Click on the picture to add points."), areasBox_));
    add_ = new QPushButton(QStringLiteral("Add"), areasBox_);
    remove_ = new QPushButton(QStringLiteral("Remove"), areasBox_);
    areaButtons->addWidget(add_);
    areaButtons->addWidget(remove_);
    areaButtons->addStretch(1);
    // With the spacing above it the list adds exactly kAreasExtraHeight.
    areasBox_->setFixedHeight(kAreasExtraHeight - layout->spacing());
    areasBox_->hide();
    layout->addWidget(areasBox_);
    connect(add_, &QPushButton::clicked, this, [this] { editor_->onAdd(); });
    connect(remove_, &QPushButton::clicked, this, [this] { editor_->onRemove(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (filling_) return;
        const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
        editor_->setSelectedRow(ranges.isEmpty() ? std::nullopt
                                                 : std::optional<int>(ranges.first().topRow()));
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { closeWithReturnCode(1); });
    connect(cancel_, &QPushButton::clicked, this, [this] { closeWithReturnCode(0); });

    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setListViewColors(*table_);

    editor_->load();
    filling_ = true;
    detect_->setChecked(editor_->settings().isDetectingMotion);
    for (std::size_t i = 0; i < combos_.size(); ++i) {
        const MotionChoice& choice = editor_->settings().choices()[i];
        combos_[i]->addItems(choice.names);
        combos_[i]->setCurrentIndex(choice.selected.value_or(-1));
        combos_[i]->setEnabled(choice.available);
    }
    combos_.back()->setVisible(editor_->settings().hasRecordFramerate());
    framerateLabel_->setVisible(editor_->settings().hasRecordFramerate());
    filling_ = false;
    refresh();
    onTimer();
}

QVRecMotionSheet::~QVRecMotionSheet() {
    placeTimer_.cancel();
    if (tile_) {
        tile_->stop();
        tile_->removeViewFromSuperview();
    }
}

void QVRecMotionSheet::refresh() {
    add_->setEnabled(editor_->canAddPolygon());
    remove_->setEnabled(editor_->canRemovePolygon());
    reloadTable();
    polygonView_->update();
}

void QVRecMotionSheet::reloadTable() {
    filling_ = true;
    const int rows = editor_->areas().count();
    table_->setRowCount(rows);
    const int h = table_->verticalHeader()->defaultSectionSize();
    const QSize thumb(4 * h / 3, h);
    for (int row = 0; row < rows; ++row) {
        auto* item =
            new QTableWidgetItem(QIcon(QPixmap::fromImage(polygonView_->imageFromPolygon(row, thumb))),
                                 QStringLiteral("Area %1").arg(row + 1));
        table_->setItem(row, 0, item);
    }
    table_->clearSelection();
    if (const std::optional<int> row = editor_->selectedRow()) table_->selectRow(*row);
    filling_ = false;
}

void QVRecMotionSheet::showMode(bool animateHeight) {
    if (filling_) return;
    const bool whole = mode_->checkedId() != 0;
    editor_->setUseWholeScreen(whole);
    polygonView_->setVisible(!whole);
    if (!whole) polygonView_->raise();
    // The sheet grows by the area list while areas are drawn, its top kept.
    const int before = height();
    areasBox_->setVisible(!whole);
    if (animateHeight && shownAreas_ != !whole) {
        layout()->activate();
        const int change = whole ? -kAreasExtraHeight : kAreasExtraHeight;
        resize(width(), before + change);
    }
    shownAreas_ = !whole;
    adjustPolygonViewSize();
}

void QVRecMotionSheet::onTimer() {
    placeTimer_.start(kPlaceDelay, [this] { onTimer(); });
    adjustPolygonViewSize();
}

void QVRecMotionSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    adjustPolygonViewSize();
}

void QVRecMotionSheet::adjustPolygonViewSize() {
    // Without a tile the drawing covers the whole picture area.
    QRect frame = picture_->rect();
    if (tile_ && tile_->view() != nullptr) {
        const QRect view = tile_->view()->geometry();
        const QRectF picture = tile_->view()->scaledImageRect();
        frame = QRectF(view.x() + picture.x(), view.y() + picture.y(), picture.width(), picture.height())
                    .toAlignedRect();
    }
    if (polygonView_->geometry() != frame) polygonView_->setGeometry(frame);
}

void QVRecMotionSheet::closeWithReturnCode(int code) {
    if (closed_) return;
    closed_ = true;
    placeTimer_.cancel();
    if (tile_) {
        tile_->stop();
        tile_->removeViewFromSuperview();
    }
    done(code);
}

}  // namespace Ui::Camera
