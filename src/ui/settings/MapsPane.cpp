#include "ui/settings/MapsPane.h"

#include <string>
#include <stdexcept>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/theme/Theme.h"
#include "viewer/log/Logger.h"
#include "viewer/recorder/StoreOutcome.h"

namespace Ui::Settings {

namespace {

using QVLib::ContainerType;
using QVLib::ParamName;
using Viewer::Recorder::StoreOutcome;

const QSize kPictureSize(80, 60);

QString mapsText(const std::string& value) {
    return QString::fromStdString(value);
}

// Stands for a map without a picture.
const QPixmap& mapsEmptyCell() {
    static const QPixmap pixmap = [] {
        QPixmap p(kPictureSize);
        p.fill(QColor(0xe4, 0xe4, 0xe4));
        QPainter painter(&p);
        painter.setPen(QColor(0xa0, 0xa0, 0xa0));
        painter.drawRect(0, 0, kPictureSize.width() - 1, kPictureSize.height() - 1);
        return p;
    }();
    return pixmap;
}

QPixmap pictureOf(QVLib::Container* map) {
    const QVLib::AutoVideoSample sample = map->getSample();
    if (!sample || sample->getType() != QVLib::VideoSample::kJpeg) return mapsEmptyCell();
    QImage image;
    if (!image.loadFromData(sample->getData(), static_cast<int>(sample->getSize()), "JPEG"))
        return mapsEmptyCell();
    return QPixmap::fromImage(image.scaled(kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

int selectedRowCount(const QTableWidget& table) {
    return static_cast<int>(table.selectionModel()->selectedRows().size());
}

}  // namespace

// ---- The add-map sheet ------------------------------------------------------

QVAddMapSheet::QVAddMapSheet(QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(this)),
      file_(new QLabel(this)),
      browseButton_(new QPushButton(tr("Browse..."), this)),
      addButton_(new QPushButton(tr("Add"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Add Map"));
    setMinimumWidth(380);
    auto* labelName = new QLabel(tr("Name:"), this);
    auto* labelImage = new QLabel(tr("Image:"), this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browseButton_);
    auto* form = new QFormLayout;
    form->addRow(labelName, name_);
    form->addRow(labelImage, fileRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    addButton_->setDefault(true);
    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setSheetControlsColor({labelName, labelImage, name_});
    connect(browseButton_, &QPushButton::clicked, this, &QVAddMapSheet::onBrowse);
    connect(addButton_, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { done(0); });
}

QString QVAddMapSheet::name() const {
    return name_->text();
}

void QVAddMapSheet::setFilename(const QString& path) {
    filename_ = path;
    file_->setText(QFileInfo(path).fileName());
    file_->setToolTip(path);
}

void QVAddMapSheet::onBrowse() {
    auto* panel =
        new QFileDialog(this, tr("Choose a Map Picture"), QString(), tr("JPEG pictures (*.jpg *.jpeg)"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QVAddMapSheet> self(this);
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (self) self->setFilename(path);
    });
    panel->open();
}

// ---- The list ---------------------------------------------------------------

QVRecMapsListControl::QVRecMapsListControl(std::shared_ptr<Bridge::QVMIServer> server,
                                           std::shared_ptr<Viewer::Logger> log, MapEditor editor,
                                           QWidget* parent, Viewer::Recorder::RecorderModel* model)
    : QWidget(parent),
      server_(std::move(server)),
      log_(std::move(log)),
      editor_(std::move(editor)),
      table_(new QTableWidget(0, 2, this)),
      addButton_(new QPushButton(tr("Add"), this)),
      editButton_(new QPushButton(tr("Edit"), this)),
      removeButton_(new QPushButton(tr("Remove"), this)) {
    if (!server_ || server_->container() == nullptr) throw std::logic_error("zero server");
    if (model == nullptr) {
        // Without a client's model: one of the page's own, merging its lists
        // into the server's maps as the recorder client does.
        ownModel_ = std::make_unique<Viewer::Recorder::RecorderModel>(server_);
        model = ownModel_.get();
        std::weak_ptr<Bridge::QVMIServer> weak = server_;
        ownModel_->maps().setListReceiver([weak](QVLib::Container& list) {
            if (const auto server = weak.lock()) server->mergeMapInfo(&list);
        });
    }
    store_ = &model->maps();
    table_->setHorizontalHeaderLabels({tr("Image"), tr("Name")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(kPictureSize.height() + 4);
    table_->setIconSize(kPictureSize);
    table_->setColumnWidth(0, kPictureSize.width() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    QVMacTheme::setListViewColors(*table_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(editButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    connect(addButton_, &QPushButton::clicked, this, &QVRecMapsListControl::onAdd);
    connect(editButton_, &QPushButton::clicked, this, &QVRecMapsListControl::onEdit);
    connect(removeButton_, &QPushButton::clicked, this, &QVRecMapsListControl::onRemove);
    connect(table_, &QTableWidget::cellDoubleClicked, this, &QVRecMapsListControl::onEdit);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &QVRecMapsListControl::updateButtons);
    connect(store_, &Viewer::Recorder::ResourceStore::listChanged, this, [this] {
        requestMissingImages();
        reload();
    });
    reload();
}

QVRecMapsListControl::~QVRecMapsListControl() = default;

QVLib::Container* QVRecMapsListControl::mapsGroup() const {
    return server_->container()->getNamedChild(ContainerType::Maps);
}

bool QVRecMapsListControl::canEdit() const {
    return selectedRowCount(*table_) == 1 && selectedMap() != nullptr;
}

void QVRecMapsListControl::updateButtons() {
    editButton_->setEnabled(canEdit());
    removeButton_->setEnabled(canEdit());
}

const Viewer::Recorder::MapRecord* QVRecMapsListControl::selectedRecord() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.size() != 1 || !store_) return nullptr;
    const auto row = static_cast<std::size_t>(rows.front().row());
    return row < rowIds_.size() ? store_->find(rowIds_[row]) : nullptr;
}

QVLib::Container* QVRecMapsListControl::selectedMap() const {
    const Viewer::Recorder::MapRecord* record = selectedRecord();
    return record != nullptr ? mapsGroup()->findChild(ParamName::Id, record->id) : nullptr;
}

void QVRecMapsListControl::reload() {
    rowIds_.clear();
    if (store_)
        for (const Viewer::Recorder::MapRecord& record : store_->records())
            if (removing_.count(record.id) == 0) rowIds_.push_back(record.id);
    const int count = static_cast<int>(rowIds_.size());
    table_->clearSelection();
    table_->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const int id = rowIds_[static_cast<std::size_t>(row)];
        QVLib::Container* map = mapsGroup()->findChild(ParamName::Id, id);
        auto* picture = new QTableWidgetItem;
        picture->setData(Qt::DecorationRole, map != nullptr ? pictureOf(map) : mapsEmptyCell());
        table_->setItem(row, 0, picture);
        table_->setItem(row, 1, new QTableWidgetItem(store_->find(id)->name));
    }
    updateButtons();
}

void QVRecMapsListControl::failed(const char* message, const std::string& error, const QString& comment) {
    Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(), QString(), tr(message),
                       comment.isEmpty() ? mapsText(error) : comment, {});
}

Viewer::Recorder::ResourceStore::Done QVRecMapsListControl::tellFailure(const char* message) const {
    // The store calls this while it lives; the page may be gone.
    return [log = log_, server = server_, store = store_.data(), message](const StoreOutcome& outcome) {
        if (outcome.ok()) return;
        Viewer::raiseAlert(log.get(), __FILE__, __LINE__, server->container(), QString(), tr(message),
                           outcome.text, {});
        store->refresh();
    };
}

void QVRecMapsListControl::refresh() {
    // A failed list changes nothing.
    if (store_) store_->refresh();
}

void QVRecMapsListControl::requestMissingImages() {
    if (!store_) return;
    for (const Viewer::Recorder::MapRecord& record : store_->records()) {
        QVLib::Container* map = mapsGroup()->findChild(ParamName::Id, record.id);
        if (map != nullptr && !map->getSample() && imageRequests_.count(record.id) == 0)
            requestImage(record.id);
    }
}

void QVRecMapsListControl::requestImage(int mapId) {
    QVLib::AutoContainer map = QVLib::Container::create(server_->container(), nullptr, 0);
    map->setParamInt(ParamName::Id, mapId);
    std::unique_ptr<Bridge::RecorderJob>& job = imageRequests_[mapId];
    // The path's "{1}" comes from a Container below the recorder.
    Bridge::RecorderRequest request(Bridge::RecorderOps::GetMapImage);
    request.context = map.get();
    job = server_->job(std::move(request));
    job->start([this, mapId](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(imageRequests_[mapId]);
        imageRequests_.erase(mapId);
        if (reply.bytes == nullptr || reply.bytes->empty()) return;
        QVLib::AutoVideoSample jpeg =
            QVLib::VideoSample::createJpegFromBuffer(reply.bytes->data(), reply.bytes->size());
        QVLib::Container* map = mapsGroup()->findChild(ParamName::Id, mapId);
        if (!jpeg || map == nullptr) return;
        map->setSample(jpeg);
        reload();
    });
}

std::vector<uint8_t> QVRecMapsListControl::createJPEGBody(const QVLib::AutoVideoSample& jpeg) {
    static const std::string head =
        "--BoundaryMacClient\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n";
    static const std::string tail = "\r\n--BoundaryMacClient\r\n";
    std::string body = head;
    if (jpeg) body.append(reinterpret_cast<const char*>(jpeg->getData()), jpeg->getSize());
    body += tail;
    return {body.begin(), body.end()};
}

void QVRecMapsListControl::onAdd() {
    if (addSheet_ != nullptr) return;
    addSheet_ = new QVAddMapSheet(this);
    QPointer<QVRecMapsListControl> self(this);
    QPointer<QVAddMapSheet> sheet(addSheet_);
    Platform::openSheet(addSheet_, [self, sheet](int code) {
        if (!self) return;
        self->addSheet_ = nullptr;
        if (code != 1 || !sheet) return;
        self->addMap(sheet->name(), sheet->filename());
    });
}

void QVRecMapsListControl::addMap(const QString& name, const QString& path) {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (bytes.isEmpty()) {
        failed(kOpenFailed, {}, path);
        return;
    }
    const QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createJpegFromBuffer(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size()));
    if (!jpeg) {
        failed(kNotJpeg, {}, path);
        return;
    }
    if (jpeg->getSize() > kMaxPictureBytes) {
        failed(kTooLarge, {}, path);
        return;
    }
    if (!store_) return;
    Viewer::Recorder::MapRecord map;
    map.name = name;
    // The store sends the name and then the picture, so the picture is not
    // lost when the window closes in between.
    store_->add(map, createJPEGBody(jpeg),
                [path, name, tell = tellFailure(kAddFailed)](const StoreOutcome& outcome) {
                    Viewer::Logger::logError(__FILE__, __LINE__, path, name);
                    tell(outcome);
                });
}

void QVRecMapsListControl::onEdit() {
    QVLib::Container* map = selectedMap();
    if (map == nullptr || selectedRowCount(*table_) != 1 || !editor_) return;
    QPointer<QVRecMapsListControl> self(this);
    editor_(this, map, [self](int code, QVLib::Container* edited) {
        if (!self) return;
        if (code == 1 && edited != nullptr)
            self->sendUpdate(*edited);
        else
            self->reload();
    });
}

void QVRecMapsListControl::sendUpdate(const QVLib::Container& edited) {
    // The edited copy's name and placements; the store sends them over the
    // map as the recorder listed it.
    const std::optional<Viewer::Recorder::MapRecord> map = Viewer::Recorder::MapRecord::read(edited);
    if (!map || !store_) {
        reload();
        return;
    }
    store_->update(*map, tellFailure(kUpdateFailed));
}

void QVRecMapsListControl::onRemove() {
    const Viewer::Recorder::MapRecord* map = selectedRecord();
    if (map == nullptr || !canEdit()) return;
    const int mapId = map->id;
    const QString question = tr("Are you sure you want to remove map \"%1\"?").arg(map->name);
    QPointer<QVRecMapsListControl> self(this);
    Platform::showAlert(window(), tr("Confirm"), question, {tr("Cancel"), tr("Remove")},
                        [self, mapId](int chosen) {
                            if (chosen == 1 && self) self->removeMap(mapId);
                        });
}

void QVRecMapsListControl::removeMap(int mapId) {
    if (!store_) return;
    // Gone from the list before the recorder answers.
    removing_.insert(mapId);
    reload();
    QPointer<QVRecMapsListControl> self(this);
    store_->remove(mapId, [self, mapId, tell = tellFailure(kUpdateFailed)](const StoreOutcome& outcome) {
        if (self) {
            self->removing_.erase(mapId);
            self->reload();
        }
        tell(outcome);
    });
}

}  // namespace Ui::Settings
