#include "ui/camera/sheets/QVRecCameraStatusSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/StringUtils.h"
#include "platform/core/Launcher.h"
#include "platform/widgets/Sheets.h"
#include "ui/theme/Theme.h"
#include "ui/tiles/control/QVImageStreamControl.h"

namespace Ui::Camera {

using QVLib::ParamName;

namespace {

constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 300;

QString colourOf(StageLook look) {
    switch (look) {
        case StageLook::Success:
            return QStringLiteral("#5cb85c");
        case StageLook::Error:
            return QStringLiteral("#d9534f");
        case StageLook::Neutral:
            break;
    }
    const std::optional<QColor> theme = QVMacTheme::currentTheme().sheetControlBackColor();
    return theme ? theme->name() : QStringLiteral("white");
}

}  // namespace

// ---- The pane ----

QVRecCameraStatusControl::QVRecCameraStatusControl(CameraSheetServices services,
                                                   Viewer::IQVImageControlCallback* tileOwner,
                                                   QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      poller_(*services_.timers, [this](const std::optional<QVariantMap>& reply) { answered(reply); }) {
    setObjectName(QStringLiteral("QVRecCameraStatusControl"));
    auto* layout = new QHBoxLayout(this);
    picture_ = new QWidget(this);
    picture_->setObjectName(QStringLiteral("picture"));
    picture_->setMinimumSize(kPictureWidth, kPictureHeight);
    picture_->setAutoFillBackground(true);
    QPalette black = picture_->palette();
    black.setColor(QPalette::Window, Qt::black);
    picture_->setPalette(black);
    auto* pictureLayout = new QVBoxLayout(picture_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture_, 1);
    if (services_.makeTile) tile_ = services_.makeTile(tileOwner);
    if (tile_) {
        if (tile_->toolbar() != nullptr) tile_->toolbar()->hide();
        tile_->showAnalytics(true);
        tile_->setIsScaleFill(false);
        pictureLayout->addWidget(tile_->view());
    }

    auto* form = new QFormLayout;
    const char* captions[] = {"Connecting:", "Initializing:", "Retrieving video:"};
    QList<QWidget*> themed;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        stages_[i] = new QLabel(this);
        stages_[i]->setMinimumWidth(200);
        stages_[i]->setWordWrap(true);
        stages_[i]->setMargin(4);
        auto* caption = new QLabel(QString::fromLatin1(captions[i]), this);
        form->addRow(caption, stages_[i]);
        themed << caption;
    }
    codec_ = new QLabel(this);
    resolution_ = new QLabel(this);
    auto* codecCaption = new QLabel(QStringLiteral("Codec:"), this);
    auto* resolutionCaption = new QLabel(QStringLiteral("Resolution:"), this);
    form->addRow(codecCaption, codec_);
    form->addRow(resolutionCaption, resolution_);
    bitrates_ = new QComboBox(this);
    bitrates_->setObjectName(QStringLiteral("bitrates"));
    framerate_ = new QLabel(this);
    form->addRow(bitrates_);
    form->addRow(framerate_);
    browser_ = new QPushButton(QStringLiteral("View in Browser"), this);
    form->addRow(browser_);
    connect(browser_, &QPushButton::clicked, this, [this] { onViewInBrowser(); });
    layout->addLayout(form);
    themed << codecCaption << resolutionCaption << codec_ << resolution_ << framerate_;
    QVMacTheme::setSheetControlsColor(themed);
}

QVRecCameraStatusControl::~QVRecCameraStatusControl() {
    closeControl();
}

void QVRecCameraStatusControl::setClient(std::shared_ptr<Viewer::QVIClient> client,
                                         QVLib::AutoContainer camera) {
    const bool same = client == client_ && camera.get() == camera_.get();
    client_ = std::move(client);
    camera_ = std::move(camera);
    if (!same) {
        listCamerasRequest_.reset();
        clearStatus();
    }
    browser_->setEnabled(static_cast<bool>(camera_));
    if (tile_) {
        if (client_ && camera_) {
            tile_->setClient(client_, camera_.get());
            tile_->start();
        } else if (tile_->camera() != nullptr) {
            tile_->clearCamera();
        }
    }
    if (isVisible()) startPolling();
}

void QVRecCameraStatusControl::closeControl() {
    poller_.stop();
    listCamerasRequest_.reset();
    if (tile_) {
        tile_->stop();
        tile_->removeViewFromSuperview();
        tile_.reset();
    }
    client_.reset();
    camera_ = QVLib::AutoContainer();
}

void QVRecCameraStatusControl::startPolling() {
    const std::shared_ptr<Bridge::QVMIServer> server = serverOf(client_);
    if (!server || !camera_) {
        poller_.stop();
        return;
    }
    poller_.start(server, camera_->getParamInt(ParamName::Id, true));
}

void QVRecCameraStatusControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!poller_.isRunning()) startPolling();
}

void QVRecCameraStatusControl::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    poller_.stop();
}

void QVRecCameraStatusControl::showStage(QLabel* label, const StageText& stage) {
    label->setText(stage.text);
    label->setStyleSheet(QStringLiteral("background-color: %1; color: black;").arg(colourOf(stage.look)));
    label->setProperty("look", static_cast<int>(stage.look));
}

void QVRecCameraStatusControl::clearStatus() {
    for (QLabel* stage : stages_) showStage(stage, StageText{QString(), StageLook::Neutral});
    codec_->clear();
    resolution_->clear();
    bitrates_->clear();
    framerate_->clear();
}

void QVRecCameraStatusControl::answered(const std::optional<QVariantMap>& reply) {
    const int chosen = bitrates_->currentIndex();
    if (!reply) {
        for (QLabel* stage : stages_) showStage(stage, StageText{stage->text(), StageLook::Error});
        bitrates_->clear();
        framerate_->clear();
        return;
    }
    const StatusTexts texts = statusTexts(*reply);
    showStage(stages_[0], texts.address);
    showStage(stages_[1], texts.init);
    showStage(stages_[2], texts.video);
    codec_->setText(texts.codec);
    resolution_->setText(texts.resolution);
    bitrates_->clear();
    bitrates_->addItems(texts.bitrates);
    bitrates_->setCurrentIndex(keptBitrateIndex(chosen, texts.bitrates));
    framerate_->setText(texts.framerate);
}

QUrl QVRecCameraStatusControl::cameraWebPage(const QVLib::Container* settings) {
    if (settings == nullptr) return {};
    return Platform::webPageUrl(QString::fromStdString(settings->getParam(ParamName::Protocol, false)),
                                QString::fromStdString(settings->getParam(ParamName::Address, false)),
                                settings->getParamInt(ParamName::Port, false));
}

void QVRecCameraStatusControl::openWebPage(const QVLib::Container* settings) {
    const QUrl url = cameraWebPage(settings);
    if (url.isEmpty()) {
        QVLib::logWarning(QVLib::LogTag::Ui, __FILE__, __LINE__, "the camera has no web page to open",
                          camera_ ? camera_->getParam(ParamName::Name, true) : std::string());
        return;
    }
    if (services_.openUrl) services_.openUrl(url);
}

void QVRecCameraStatusControl::onViewInBrowser() {
    if (!camera_) return;
    const std::shared_ptr<Bridge::QVMIServer> server = serverOf(client_);
    if (!server) {
        // A camera reached directly: its Container holds its settings.
        openWebPage(camera_.get());
        return;
    }
    // A recorder's camera as the client holds it names the camera only; its
    // address is in the recorder's camera list.
    if (listCamerasRequest_) return;
    const int id = camera_->getParamInt(ParamName::Id, true);
    listCamerasRequest_ = server->job(Bridge::RecorderOps::ListCameras);
    listCamerasRequest_->start([this, id](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listCamerasRequest_);
        const QVLib::Container* listed = nullptr;
        if (reply.ok() && reply.list != nullptr)
            for (const QVLib::Container* child : reply.list->getChildren())
                if (child->getParamInt(ParamName::Id, true) == id) listed = child;
        if (listed == nullptr) {
            QVLib::logWarning(QVLib::LogTag::Ui, __FILE__, __LINE__,
                              "the camera's settings could not be read", reply.error.value_or("not listed"));
            return;
        }
        openWebPage(listed);
    });
}

// ---- The sheet ----

QVRecCameraStatusSheet::QVRecCameraStatusSheet(std::shared_ptr<Viewer::QVIClient> client,
                                               QVLib::AutoContainer camera, bool isAddingCamera,
                                               CameraSheetServices services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      ownClient_(client),
      client_(std::move(client)),
      camera_(std::move(camera)),
      isAddingCamera_(isAddingCamera) {
    setObjectName(QStringLiteral("QVRecCameraStatusSheet"));
    setWindowTitle(QStringLiteral("Camera Status"));
    auto* layout = new QVBoxLayout(this);
    selector_ = new QComboBox(this);
    selector_->setObjectName(QStringLiteral("cameras"));
    layout->addWidget(selector_);
    control_ = new QVRecCameraStatusControl(services_, nullptr, this);
    layout->addWidget(control_, 1);
    auto* buttons = new QHBoxLayout;
    remove_ = new QPushButton(QStringLiteral("Remove Camera"), this);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    close_ = new QPushButton(isAddingCamera_ ? QStringLiteral("Add Camera") : QStringLiteral("Done"), this);
    close_->setDefault(true);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, [this] { closeSheet(kDone); });
    connect(remove_, &QPushButton::clicked, this, [this] { closeSheet(kRemove); });
    connect(selector_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) setSelectedCameraIndex(index);
    });
    control_->setClient(client_, camera_);
    setCameraNames();
    QVMacTheme::setSheetBackColor(*this);
}

QVRecCameraStatusSheet::~QVRecCameraStatusSheet() = default;

QVRecCameraStatusSheet* QVRecCameraStatusSheet::open(const std::shared_ptr<Viewer::QVIClient>& client,
                                                     int cameraId, bool isAddingCamera,
                                                     CameraSheetServices services, QWidget* window,
                                                     Ended done) {
    QVLib::Container* camera = client ? findCamera(*client, cameraId) : nullptr;
    if (camera == nullptr) return nullptr;
    auto* sheet = new QVRecCameraStatusSheet(client, QVLib::AutoContainer(camera), isAddingCamera,
                                             std::move(services), window);
    // The sheet is still there when it ends; the camera it shows then is
    // the one a removal means.
    Platform::openSheet(sheet, [sheet, done = std::move(done)](int code) {
        const QVLib::Container* shown = sheet->camera();
        if (done) done(code, shown != nullptr ? shown->getParamInt(ParamName::Id, true) : 0);
    });
    return sheet;
}

std::vector<QVRecCameraStatusSheet::Entry> QVRecCameraStatusSheet::entries() const {
    std::vector<std::shared_ptr<Viewer::QVIClient>> clients;
    if (services_.clients) clients = services_.clients();
    if (clients.empty() && client_) clients.push_back(client_);
    const auto isCamera = [](const QVLib::Container* c) {
        return c->getParamInt(ParamName::IsCamera, false) != 0;
    };
    std::vector<Entry> out;
    for (const auto& client : clients) {
        QVLib::Container* container = client ? client->container() : nullptr;
        if (container == nullptr) continue;
        // A device reached directly is its client's Container; below it are
        // its presets, not cameras.
        const QVLib::IHttpApi* api = container->getApi();
        if (isCamera(container) || (api != nullptr && api->getKind() != QVLib::RecorderKind)) {
            out.emplace_back(client, container);
            continue;
        }
        for (QVLib::Container* child : container->getChildren())
            if (isCamera(child)) out.emplace_back(client, child);
    }
    return out;
}

void QVRecCameraStatusSheet::setCameraNames() {
    // Adding a camera shows that camera only.
    if (isAddingCamera_) return;
    const std::vector<Entry> list = entries();
    const int id = camera_ ? camera_->getParamInt(ParamName::Id, true) : 0;
    int selected = 0;
    filling_ = true;
    selector_->clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        selector_->addItem(QString::fromStdString(list[i].second->getParam(ParamName::Name, true)));
        if (selected == 0 && list[i].first == client_ &&
            list[i].second->getParamInt(ParamName::Id, true) == id)
            selected = static_cast<int>(i);
    }
    selector_->setCurrentIndex(list.empty() ? -1 : selected);
    filling_ = false;
}

void QVRecCameraStatusSheet::setSelectedCameraIndex(int index) {
    const std::vector<Entry> list = entries();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
    const Entry& entry = list[static_cast<std::size_t>(index)];
    const int id = camera_ ? camera_->getParamInt(ParamName::Id, true) : 0;
    if (entry.first == client_ && entry.second->getParamInt(ParamName::Id, true) == id) return;
    client_ = entry.first;
    camera_ = QVLib::AutoContainer(entry.second);
    control_->setClient(client_, camera_);
    // A camera of another recorder is not this recorder's to remove.
    remove_->setEnabled(client_ == ownClient_);
    filling_ = true;
    if (selector_->currentIndex() != index) selector_->setCurrentIndex(index);
    filling_ = false;
}

void QVRecCameraStatusSheet::closeSheet(int code) {
    if (closed_) return;
    closed_ = true;
    control_->closeControl();
    done(code);
}

}  // namespace Ui::Camera
