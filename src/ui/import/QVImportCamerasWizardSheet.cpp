#include "ui/import/QVImportCamerasWizardSheet.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/widgets/Sheets.h"
#include "ui/import/QVImportCamerasFromFile.h"

namespace Ui::Import {

namespace {

using QVLib::ParamName;

// The address every other recorder is asked at: this computer, IPv4.
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kDefaultUserName = "admin";
constexpr const char* kDefaultApp = "Brevanto";

enum CameraColumn { kNameColumn, kAddressColumn };

QString param(const QVLib::Container* c, ParamName id) {
    return QString::fromStdString(c->getParam(id, true));
}

// The source of an application name, and the instruction page 0 shows.
int sourceOf(const QString& name, QString& status) {
    status.clear();
    if (name == "Trevalo 2") return 0;
    if (name == "Brevanto") return 2;
    if (name == "Sorimel") return 3;
    status = QObject::tr("Launch Trevalo and click the Next button to continue");
    return 1;
}

QString localAccessNameOf(const QString& name) {
    static const std::pair<const char*, const char*> names[] = {
        {"Trevalo 2", ""},
        {"Trevalo 4", "qvnvr_trevalo_4"},
        {"Trevalo 5", "qvnvr_trevalo_5"},
        {"Trevalo 6", "qvnvr_trevalo_6"},
        {"Brevanto 3", "qvnvr_brevanto_3"},
        {"Brevanto 5", "qvnvr_brevanto_5"},
        {"Brevanto 6", "qvnvr_brevanto_6"},
    };
    for (const auto& [app, access] : names)
        if (name == app) return access;
    return {};
}

}  // namespace

const QStringList& QVImportCamerasWizardSheet::applicationNames() {
    static const QStringList names = {"Brevanto",   "Trevalo 2",  "Trevalo 4",  "Trevalo 5", "Trevalo 6",
                                      "Brevanto 3", "Brevanto 5", "Brevanto 6", "Sorimel"};
    return names;
}

QVImportCamerasWizardSheet::SourceServerMaker QVImportCamerasWizardSheet::sourceServers(
    Bridge::LoaderFactoryPtr loaders) {
    return [loaders](QVLib::AutoContainer server) -> std::shared_ptr<Bridge::QVMIServer> {
        return std::make_shared<Bridge::QVMHServer>(server.get(), loaders);
    };
}

QVImportCamerasWizardSheet::QVImportCamerasWizardSheet(std::shared_ptr<Bridge::QVMIServer> localServer,
                                                       SourceServerMaker sourceServers,
                                                       const QVLib::DriverRegistry& drivers,
                                                       Platform::ITimerService& timers, Options options,
                                                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      localServer_(std::move(localServer)),
      sourceServers_(std::move(sourceServers)),
      drivers_(drivers),
      timers_(timers),
      loadedCameras_(QVLib::Container::create()),
      pages_(new QStackedWidget),
      sourcePicker_(new QComboBox),
      sourceStatusLabel_(new QLabel),
      portView_(new QVImportPortPicker(timers, options.scan)),
      userName_(new QLineEdit(kDefaultUserName)),
      loginPassword_(new QLineEdit),
      camerasTable_(new QTableWidget(0, 2)),
      camerasStatusLabel_(new QLabel),
      reviewName_(new QLabel),
      reviewAddress_(new QLabel),
      reviewPassword_(new QLineEdit),
      reviewCount_(new QLabel),
      importFileView_(new QVImportCamerasFromFile(drivers, options.background)),
      backButton_(new QPushButton(tr("Back"))),
      nextButton_(new QPushButton(tr("Next"))) {
    setWindowTitle(tr("Import Cameras"));
    setAttribute(Qt::WA_DeleteOnClose);

    // Page 0: where the cameras come from.
    auto* sourcePage = new QWidget;
    auto* sourceLayout = new QVBoxLayout(sourcePage);
    sourceLayout->addWidget(new QLabel(tr("Import cameras from:")));
    sourcePicker_->addItems(applicationNames());
    sourceLayout->addWidget(sourcePicker_);
    sourceLayout->addWidget(sourceStatusLabel_);
    auto* fromFile = new QPushButton(tr("Import from a Trevalo 2 Preferences File..."));
    sourceLayout->addWidget(fromFile);
    sourceLayout->addStretch(1);
    connect(sourcePicker_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { onChooseSource(name); });
    connect(fromFile, &QPushButton::clicked, this, [this] { importFromFile(); });

    // Page 1: the recorders found, and the login for the chosen one.
    auto* portsPage = new QWidget;
    auto* portsLayout = new QVBoxLayout(portsPage);
    portsLayout->addWidget(portView_, 1);
    auto* login = new QFormLayout;
    loginPassword_->setEchoMode(QLineEdit::Password);
    loginPassword_->setPlaceholderText(tr("the recorder's access token or password"));
    login->addRow(tr("User name:"), userName_);
    login->addRow(tr("Password:"), loginPassword_);
    portsLayout->addLayout(login);

    // Page 2: the cameras of the chosen recorder or file.
    auto* camerasPage = new QWidget;
    auto* camerasLayout = new QVBoxLayout(camerasPage);
    camerasTable_->setHorizontalHeaderLabels({tr("Name"), tr("Address")});
    camerasTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    camerasTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    camerasTable_->setSelectionMode(QAbstractItemView::MultiSelection);
    camerasTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    camerasTable_->verticalHeader()->hide();
    camerasLayout->addWidget(camerasTable_, 1);
    camerasLayout->addWidget(camerasStatusLabel_);

    // Page 3: one camera before it is added.
    auto* reviewPage = new QWidget;
    auto* review = new QFormLayout(reviewPage);
    review->addRow(tr("Camera:"), reviewName_);
    review->addRow(tr("Address:"), reviewAddress_);
    review->addRow(tr("Password:"), reviewPassword_);
    review->addRow(QString(), reviewCount_);

    // Page 4: done.
    auto* finishedPage = new QWidget;
    auto* finishedLayout = new QVBoxLayout(finishedPage);
    finishedLayout->addWidget(new QLabel(tr("The cameras are imported. You may close this window.")));
    finishedLayout->addStretch(1);

    for (QWidget* page : {sourcePage, portsPage, camerasPage, reviewPage, finishedPage,
                          static_cast<QWidget*>(importFileView_)})
        pages_->addWidget(page);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(backButton_);
    buttons->addWidget(nextButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);
    connect(backButton_, &QPushButton::clicked, this, [this] { onBack(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { onNext(); });
    resize(560, 420);

    // As loaded: page 0 with the recorder product chosen, Next enabled.
    onChooseSource(QString());
    enter(0, kSourcePage);
    setButtons(false, true);
}

QVImportCamerasWizardSheet::~QVImportCamerasWizardSheet() {
    portView_->setStopped(true);
}

void QVImportCamerasWizardSheet::closeEvent(QCloseEvent* event) {
    // Probes on their way are still answered but start no others.
    portView_->setStopped(true);
    QWidget::closeEvent(event);
}

int QVImportCamerasWizardSheet::currentPage() const {
    return pages_->currentIndex();
}
bool QVImportCamerasWizardSheet::canGoBack() const {
    return backButton_->isEnabled();
}
bool QVImportCamerasWizardSheet::canGoNext() const {
    return nextButton_->isEnabled();
}
QString QVImportCamerasWizardSheet::address() const {
    return reviewAddress_->text();
}
QString QVImportCamerasWizardSheet::password() const {
    return reviewPassword_->text();
}
void QVImportCamerasWizardSheet::setPassword(const QString& password) {
    reviewPassword_->setText(password);
}
QString QVImportCamerasWizardSheet::countText() const {
    return reviewCount_->text();
}

void QVImportCamerasWizardSheet::enter(int state, int page) {
    state_ = state;
    if (page >= 0) pages_->setCurrentIndex(page);
    emit stateChanged(state);
}

void QVImportCamerasWizardSheet::setButtons(bool back, bool next) {
    backButton_->setEnabled(back);
    nextButton_->setEnabled(next);
}

void QVImportCamerasWizardSheet::alert(const QString& title, const QString& message) {
    Platform::showAlert(this, title, message, {tr("Close")}, {});
}

void QVImportCamerasWizardSheet::onChooseSource(const QString& name) {
    const QString app = name.isEmpty() ? QString(kDefaultApp) : name;
    source_ = sourceOf(app, sourceStatus_);
    sourceStatusLabel_->setText(sourceStatus_);
    appName_ = app;
    localAccessName_ = localAccessNameOf(app);
    if (sourcePicker_->currentText() != app) {
        const QSignalBlocker quiet(sourcePicker_);
        sourcePicker_->setCurrentText(app);
    }
}

void QVImportCamerasWizardSheet::onNext() {
    switch (state_) {
        case 0:
            passwordVisible_ = true;
            reviewPassword_->setEchoMode(QLineEdit::Normal);
            listSharedMemory();
            break;
        case 1:
            nextAfterScanning();
            break;
        case 2:
            nextAfterLoadingCameras();
            break;
        case 3:
            importNextCamera();
            break;
        case 5:
            nextAfterImportFromFile();
            break;
        default:
            break;
    }
}

void QVImportCamerasWizardSheet::onBack() {
    switch (state_) {
        case 1:
        case 5:
            backToSource();
            break;
        case 2:
            if (source_ == 0) {
                backToSource();
            } else {
                enter(1, kPortsPage);
            }
            break;
        case 3:
            enter(2, kCamerasPage);
            break;
        default:
            break;
    }
}

void QVImportCamerasWizardSheet::backToSource() {
    enter(0, kSourcePage);
    setButtons(false, true);
}

void QVImportCamerasWizardSheet::listSharedMemory() {
    enter(1, kPortsPage);
    setButtons(true, true);
    portView_->findViewers();
}

void QVImportCamerasWizardSheet::nextAfterScanning() {
    const int port = portView_->getCurrentPort();
    if (port == 0) {
        alert(tr("Error"), tr("Please select an app to continue"));
        return;
    }
    getCamerasFromPort(port);
}

void QVImportCamerasWizardSheet::setCamerasStatus(const QString& status) {
    camerasStatus_ = status;
    camerasStatusLabel_->setText(status);
}

void QVImportCamerasWizardSheet::getCamerasFromPort(int port) {
    enter(2, kCamerasPage);
    setCamerasStatus(tr("Loading cameras. Please wait ..."));
    // The other recorder, asked with the login given on page 1 (or the
    // access text its application published for the port).
    QVLib::AutoContainer server = QVLib::Container::create();
    server->setParam(ParamName::Address, kLoopback);
    server->setParam(ParamName::Port, std::to_string(port));
    server->setParam(ParamName::Protocol, "http");
    server->setParam(ParamName::UserName, userName_->text().toStdString());
    QString secret = loginPassword_->text();
    if (secret.isEmpty()) secret = portView_->publishedToken(port);
    server->setParam(ParamName::Password, secret.toStdString());
    server->setApi(QVLib::VelmoraNvrApi::getInstance());
    sourceServer_ = sourceServers_(server);
    listJob_ = sourceServer_->job(Bridge::RecorderOps::ListCameras);
    listJob_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listJob_);
        if (!reply.ok() || !reply.list) {
            setCamerasStatus(tr("Could not load the cameras"));
            emit camerasLoaded();
            return;
        }
        setAllCameras(QVLib::AutoContainer(reply.list));
        setCamerasStatus(loadedCameras_->getChildCount() == 0
                             ? tr("No cameras are available")
                             : tr("Select cameras you wish to import and click the Next button"));
        emit camerasLoaded();
    });
}

void QVImportCamerasWizardSheet::setAllCameras(QVLib::AutoContainer cameras) {
    loadedCameras_ = std::move(cameras);
    const int count = loadedCameras_->getChildCount();
    camerasTable_->clearSelection();
    camerasTable_->setRowCount(count);
    for (int r = 0; r < count; ++r) {
        const QVLib::Container* camera = loadedCameras_->getChild(r);
        camerasTable_->setItem(r, kNameColumn, new QTableWidgetItem(param(camera, ParamName::Name)));
        camerasTable_->setItem(r, kAddressColumn, new QTableWidgetItem(param(camera, ParamName::Address)));
    }
    camerasTable_->selectAll();
}

void QVImportCamerasWizardSheet::nextAfterLoadingCameras() {
    std::vector<int> rows;
    for (const QModelIndex& index : camerasTable_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    camerasToImport_.clear();
    for (int r : rows)
        if (r >= 0 && r < loadedCameras_->getChildCount())
            camerasToImport_.emplace_back(loadedCameras_->getChild(r));
    if (camerasToImport_.empty()) {
        alert(tr("Error"), tr("Select cameras to import"));
        return;
    }
    totalCount_ = static_cast<int>(camerasToImport_.size());
    importPreviewNextCamera();
}

void QVImportCamerasWizardSheet::importPreviewNextCamera() {
    if (camerasToImport_.empty()) {
        completeImport();
        return;
    }
    const QVLib::Container* camera = camerasToImport_.front().get();
    cameraName_ = param(camera, ParamName::Name);
    reviewName_->setText(cameraName_);
    reviewAddress_->setText(param(camera, ParamName::Address));
    reviewPassword_->setText(param(camera, ParamName::Password));
    importedCount_ = totalCount_ - static_cast<int>(camerasToImport_.size());
    reviewCount_->setText(tr("%1 of %2 cameras added").arg(importedCount_).arg(totalCount_));
    enter(3, kReviewPage);
    setButtons(true, true);
}

void QVImportCamerasWizardSheet::importNextCamera() {
    if (camerasToImport_.empty() || addJob_) return;
    QVLib::Container* camera = camerasToImport_.front().get();
    camera->setParam(ParamName::Password, reviewPassword_->text().toStdString());
    enter(4, -1);
    setButtons(false, false);
    addJob_ =
        localServer_->job({Bridge::RecorderOps::AddCamera, Bridge::RecorderRequest::containerBody(camera)});
    addJob_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(addJob_);
        state_ = 3;
        setButtons(true, true);
        if (!reply.ok()) {
            // The camera stays first: Next sends it again.
            alert(tr("Could not add camera"), QString::fromStdString(*reply.error));
            emit stateChanged(state_);
            emit cameraAdded(false);
            return;
        }
        camerasToImport_.erase(camerasToImport_.begin());
        importPreviewNextCamera();
        emit cameraAdded(true);
    });
}

void QVImportCamerasWizardSheet::completeImport() {
    importedCount_ = totalCount_;
    reviewCount_->setText(tr("%1 of %2 cameras added").arg(importedCount_).arg(totalCount_));
    enter(3, kFinishedPage);
    setButtons(false, false);
}

void QVImportCamerasWizardSheet::importFromFile() {
    enter(5, kDropPage);
    setButtons(true, true);
    importFileView_->setup();
    passwordVisible_ = false;
    reviewPassword_->setEchoMode(QLineEdit::Password);
}

void QVImportCamerasWizardSheet::nextAfterImportFromFile() {
    QVLib::Container* cameras = importFileView_->cameras();
    if (!cameras || cameras->getChildCount() == 0) {
        alert(tr("Error"), tr("No cameras are available for import"));
        return;
    }
    enter(2, kCamerasPage);
    setButtons(false, true);
    setAllCameras(QVLib::AutoContainer(cameras));
}

}  // namespace Ui::Import
