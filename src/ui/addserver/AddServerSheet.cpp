#include "ui/addserver/AddServerSheet.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "devices/GenericDrivers.h"
#include "platform/widgets/Sheets.h"
#include "ui/addserver/QVContainerSettingsControl.h"
#include "ui/addserver/QVSelectCameraModelSheet.h"
#include "ui/devices/CameraFile.h"

namespace Ui {

using QVLib::Capability;
using QVLib::CapabilityList;
using QVLib::Container;
using QVLib::ParamName;

namespace {

constexpr int kMaxPort = 65535;
// The port a discovered address without one is taken to have.
constexpr int kDefaultHttpPort = 80;
// The property that ties a field and its label to their parameter.
constexpr const char* kParamTag = "paramTag";

// The parameters whose fields go when the driver lacks them.
constexpr ParamName kRemovableParams[] = {ParamName::Address, ParamName::Port, ParamName::Protocol,
                                          ParamName::StreamUri};

const QString kNoDevicesHelp = QStringLiteral(
    "The Trevalo App scanned the network for IP Cameras supporting ONVIF and Bonjour protocols. No cameras "
    "are "
    "found. Wait a minute and then try again. It might help to reboot the camera.\n\n"
    "ONVIF protocol is supported by most modern IP Cameras. At this time, over 2000 IP Cameras support it. "
    "However, most cameras have ONVIF protocol disabled by default. Older cameras might need its firmware "
    "upgraded. Please check your camera settings for ONVIF configuration.\n\n"
    "Click the ONVIF button below to see the list of ONVIF-compatible cameras. The IP Cameras are listed in "
    "the "
    "\"Network Video Transmitters\" group.");

bool isStreamDriver(const QVLib::IHttpApi* api) {
    return api && (api == QVLib::RtspIpCamera::getInstance() || api == QVLib::MjpegIpCamera::getInstance());
}

// A discovered device's address as one text with its scheme, host and port.
std::string chosenAddress(const QVDiscoveredDevice& device) {
    if (device.address.find("://") != std::string::npos || device.port <= 0) return device.address;
    return device.address + ":" + std::to_string(device.port);
}

}  // namespace

bool applyCameraDictionary(const QVariantMap& camera, Container& edited) {
    QVLib::AutoContainer read = Container::create();
    read->clearParams();
    for (auto it = camera.cbegin(); it != camera.cend(); ++it) {
        // Children, pictures, resolutions and capabilities ("__...__") are
        // not the camera's connection: only parameters are taken.
        bool isId = false;
        const int id = it.key().toInt(&isId);
        if (!isId || id < 0) continue;
        read->setParam(static_cast<ParamName>(id), it.value().toString().toStdString());
    }
    read->removeParam(ParamName::UUID);
    read->removeParam(ParamName::CurrentUUID);
    if (read->getParamCount() == 0) return false;
    edited.copyParams(read.get());
    edited.setParamInt(ParamName::IsRecording, 0);
    return true;
}

std::optional<QVariantMap> cameraFileParameters(const QString& path) {
    QVLib::AutoContainer read = Container::create();
    read->clearParams();
    QString error;
    if (CameraFile::readFile(path, CameraFile::kCameraKey, read.get(), &error) != CameraFile::kRead) {
        QVLib::logError(__FILE__, __LINE__, "camera file refused", error.toStdString());
        return std::nullopt;
    }
    QVariantMap parameters;
    for (const auto& [id, value] : read->getParamMap().params)
        parameters.insert(QString::number(static_cast<int>(id)), QString::fromStdString(value));
    return parameters;
}

AddServerSheet::AddServerSheet(const QVLib::DriverRegistry* drivers)
    : drivers_(drivers), cameraFileReader_(cameraFileParameters) {
    build(false);
}

AddServerSheet::AddServerSheet(std::vector<QVDiscoveredDevice> devices, const QVLib::DriverRegistry* drivers)
    : drivers_(drivers), devices_(std::move(devices)), cameraFileReader_(cameraFileParameters) {
    build(true);
}

AddServerSheet::~AddServerSheet() {
    if (!dialog_) return;
    QObject::disconnect(dialog_, nullptr, nullptr, nullptr);
    dialog_->hide();
    // A button's own click may end the sheet: the dialog goes once that
    // click is over.
    if (*calling_)
        dialog_->deleteLater();
    else
        delete dialog_.data();
}

void AddServerSheet::tellDelegate(
    void (QVAddServerSheetControllerDelegate::*message)(QVAddServerSheetController*)) {
    if (!delegate_) return;
    const std::shared_ptr<bool> calling = calling_;
    const bool outer = !*calling;
    *calling = true;
    (delegate_->*message)(this);
    if (outer) *calling = false;
}

void AddServerSheet::build(bool discovery) {
    dialog_ = new QDialog;
    dialog_->setObjectName("addServerSheet");
    dialog_->setWindowTitle("Add");
    auto* column = new QVBoxLayout(dialog_);

    label_ = new QLabel(dialog_);
    label_->setObjectName("statusLabel");
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    column->addWidget(label_);

    // The settings table holds the edited copy; the fields below show it.
    infoControl_ = new QVContainerSettingsControl(dialog_);
    infoControl_->hide();
    column->addWidget(infoControl_);

    if (discovery && !devices_.empty()) {
        discoveryList_ = new QListWidget(dialog_);
        discoveryList_->setObjectName("discoveredList");
        for (const QVDiscoveredDevice& device : devices_)
            discoveryList_->addItem(QString("%1 (%2)").arg(QString::fromStdString(device.name),
                                                           QString::fromStdString(chosenAddress(device))));
        column->addWidget(discoveryList_, 1);
        label_->setText(kDevicesStatus);
    } else if (discovery) {
        helpText_ = new QTextEdit(dialog_);
        helpText_->setObjectName("noDevicesHelp");
        helpText_->setReadOnly(true);
        helpText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        helpText_->setPlainText(kNoDevicesHelp);
        column->addWidget(helpText_, 1);
        label_->setText(kNoDevicesStatus);
    }

    form_ = new QFormLayout;
    auto tag = [](QWidget* w, ParamName id) { w->setProperty(kParamTag, static_cast<int>(id)); };
    name_ = new QLineEdit(dialog_);
    name_->setObjectName("nameField");
    address_ = new QLineEdit(dialog_);
    address_->setObjectName("addressField");
    tag(address_, ParamName::Address);
    port_ = new QSpinBox(dialog_);
    port_->setObjectName("portField");
    port_->setRange(0, kMaxPort);
    tag(port_, ParamName::Port);
    protocol_ = new QComboBox(dialog_);
    protocol_->setObjectName("protocolField");
    for (const char* protocol : {"http", "https"}) protocol_->addItem(protocol, QString(protocol));
    tag(protocol_, ParamName::Protocol);
    user_ = new QLineEdit(dialog_);
    user_->setObjectName("userField");
    password_ = new QLineEdit(dialog_);
    password_->setObjectName("passwordField");
    password_->setEchoMode(QLineEdit::Password);
    streamUri_ = new QLineEdit(dialog_);
    streamUri_->setObjectName("streamUriField");
    tag(streamUri_, ParamName::StreamUri);
    cameraNameLabel_ = new QLabel("Recorder Name:", dialog_);
    form_->addRow(cameraNameLabel_, name_);
    form_->addRow("Address:", address_);
    form_->addRow("Port:", port_);
    form_->addRow("Protocol:", protocol_);
    form_->addRow("User Name:", user_);
    form_->addRow("Password:", password_);
    form_->addRow("Stream Address:", streamUri_);
    column->addLayout(form_);
    // Until a Container comes, there is nothing to edit.
    setFieldsEnabled(false);

    // Each field writes into the edited copy as it is changed.
    QObject::connect(name_, &QLineEdit::textChanged, dialog_,
                     [this](const QString& t) { write(ParamName::Name, t.toStdString()); });
    QObject::connect(address_, &QLineEdit::textChanged, dialog_,
                     [this](const QString& t) { write(ParamName::Address, t.toStdString()); });
    QObject::connect(port_, &QSpinBox::valueChanged, dialog_,
                     [this](int port) { write(ParamName::Port, std::to_string(port)); });
    QObject::connect(protocol_, &QComboBox::activated, dialog_, [this] {
        write(ParamName::Protocol, protocol_->currentData().toString().toStdString());
    });
    QObject::connect(user_, &QLineEdit::textChanged, dialog_,
                     [this](const QString& t) { write(ParamName::UserName, t.toStdString()); });
    QObject::connect(password_, &QLineEdit::textChanged, dialog_,
                     [this](const QString& t) { write(ParamName::Password, t.toStdString()); });
    QObject::connect(streamUri_, &QLineEdit::textChanged, dialog_,
                     [this](const QString& t) { write(ParamName::StreamUri, t.toStdString()); });
    if (!discovery)
        removeControls();
    else
        for (int row = 0; row < form_->rowCount(); ++row) form_->setRowVisible(row, false);

    error_ = new QLabel(dialog_);
    error_->setObjectName("errorLabel");
    // Error texts may carry what a device answered: never rich text.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    auto* connecting = new QHBoxLayout;
    connectingLabel_ = new QLabel("Connecting...", dialog_);
    connectingProgress_ = new QProgressBar(dialog_);
    connectingProgress_->setRange(0, 1);
    connectingLabel_->hide();
    connectingProgress_->hide();
    connecting->addWidget(connectingLabel_);
    connecting->addWidget(connectingProgress_, 1);
    column->addLayout(connecting);

    auto* row = new QHBoxLayout;
    report_ = new QPushButton(kReportTitle, dialog_);
    addDifferent_ = new QPushButton(kOtherTitle, dialog_);
    import_ = new QPushButton(kImportTitle, dialog_);
    cancel_ = new QPushButton(kCancelTitle, dialog_);
    add_ = new QPushButton(kAddTitle, dialog_);
    add_->setDefault(true);
    report_->hide();
    import_->hide();
    addDifferent_->setVisible(discoveryList_ != nullptr);
    add_->setEnabled(helpText_ == nullptr);
    row->addWidget(report_);
    row->addWidget(addDifferent_);
    row->addWidget(import_);
    row->addStretch(1);
    row->addWidget(cancel_);
    row->addWidget(add_);
    column->addLayout(row);

    QObject::connect(add_, &QPushButton::clicked, dialog_, [this] { onAdd(); });
    QObject::connect(import_, &QPushButton::clicked, dialog_, [this] { onImport(); });
    QObject::connect(addDifferent_, &QPushButton::clicked, dialog_, [this] {
        tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetAddOtherServer);
    });
    QObject::connect(cancel_, &QPushButton::clicked, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetCancel); });
    QObject::connect(report_, &QPushButton::clicked, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerReportError); });
    // Escape or the window's close button cancels.
    QObject::connect(dialog_, &QDialog::rejected, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetCancel); });
}

QVLib::Container* AddServerSheet::container() const {
    return infoControl_->container();
}

bool AddServerSheet::isLocked() const {
    return infoControl_->isLocked();
}

void AddServerSheet::setContainer(Container* c) {
    infoControl_->setHideApiCaps(true);
    hasStreamUri_ = false;
    if (c) {
        QVLib::IHttpApi* api = c->getApi();
        const CapabilityList* driverList = api ? api->getCapabilities() : nullptr;
        if (!driverList) QVLib::logError(__FILE__, __LINE__, api ? "NULL caps" : "NULL api", "");
        std::vector<ParamName> allowed = {ParamName::Name,     ParamName::Address,  ParamName::Port,
                                          ParamName::UserName, ParamName::Password, ParamName::Protocol};
        if (isStreamDriver(api)) {
            allowed.push_back(ParamName::StreamUri);
            hasStreamUri_ = true;
        }
        CapabilityList own;
        for (int i = 0; driverList && i < driverList->getCount(); ++i) {
            ParamName id{};
            const Capability* capability = nullptr;
            if (driverList->getAt(i, id, capability) != 0) continue;
            if (std::find(allowed.begin(), allowed.end(), id) != allowed.end())
                own.setCapability(id, *capability);
        }
        c->setCapabilities(own);
        infoControl_->setContainer(c);
        infoControl_->setIsLocked(false);
        reset();
        label_->setText(QString("Adding: %1").arg(api ? QString::fromStdString(api->getFriendlyName()) : ""));
    } else {
        infoControl_->setContainer(nullptr);
        infoControl_->setIsLocked(false);
        reset();
        label_->clear();
    }
    if (c && !isDiscoveryMode()) removeControls();
    showFields();
}

void AddServerSheet::write(ParamName id, const std::string& value) {
    Container* copy = container();
    if (!copy || isLocked() || showing_) return;
    copy->setParam(id, value);
    infoControl_->reload();
}

void AddServerSheet::showFields() {
    // The fields are filled from the copy: nothing is written back meanwhile.
    const QScopedValueRollback<bool> showing(showing_, true);
    const Container* copy = container();
    auto text = [copy](ParamName id) {
        return copy ? QString::fromStdString(copy->getParam(id, true)) : QString();
    };
    name_->setText(text(ParamName::Name));
    address_->setText(text(ParamName::Address));
    port_->setValue(copy ? copy->getParamInt(ParamName::Port, true) : 0);
    const int protocol = protocol_->findData(text(ParamName::Protocol));
    protocol_->setCurrentIndex(protocol >= 0 ? protocol : 0);
    user_->setText(text(ParamName::UserName));
    password_->setText(text(ParamName::Password));
    streamUri_->setText(text(ParamName::StreamUri));
    setFieldsEnabled(copy != nullptr && !isLocked());
}

void AddServerSheet::setFieldsEnabled(bool enabled) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{name_, address_, port_, protocol_, user_, password_, streamUri_})
        w->setEnabled(enabled);
}

void AddServerSheet::setLocked(bool locked) {
    infoControl_->setIsLocked(locked);
    setFieldsEnabled(container() != nullptr && !locked);
}

bool AddServerSheet::hasFieldFor(ParamName id) const {
    for (QWidget* w : dialog_->findChildren<QWidget*>())
        if (w->property(kParamTag).toInt() == static_cast<int>(id)) return form_->isRowVisible(w);
    return false;
}

void AddServerSheet::removeControls() {
    const Container* copy = container();
    const QVLib::IHttpApi* api = copy ? copy->getApi() : nullptr;
    const CapabilityList* driverList = api ? api->getCapabilities() : nullptr;
    for (const ParamName id : kRemovableParams) {
        // The stream address belongs only to the generic stream drivers.
        const bool lacking = driverList && !driverList->hasCapability(id);
        removeControlsForParam(id, lacking || (id == ParamName::StreamUri && !hasStreamUri_));
    }
    form_->setRowVisible(name_, true);
    form_->setRowVisible(user_, true);
    form_->setRowVisible(password_, true);
}

void AddServerSheet::removeControlsForParam(ParamName id, bool remove) {
    // The sheet is reused for another Container: the fields are hidden, not
    // destroyed, so a later driver that has them shows them again.
    for (QWidget* w : dialog_->findChildren<QWidget*>())
        if (w->property(kParamTag).toInt() == static_cast<int>(id)) form_->setRowVisible(w, !remove);
}

void AddServerSheet::reset() {
    connectingLabel_->hide();
    connectingProgress_->hide();
    connectingProgress_->setRange(0, 1);
    add_->setEnabled(helpText_ == nullptr);
    setLocked(false);
}

void AddServerSheet::setError(const std::string& text) {
    error_->setText(QString::fromStdString(text));
    error_->setVisible(!text.empty());
    report_->setVisible(!text.empty());
}

QWidget* AddServerSheet::window() {
    return dialog_;
}

void AddServerSheet::onAdd() {
    import_->hide();
    addDifferent_->hide();
    setError({});

    if (isDiscoveryMode()) {
        const int row = discoveryList_ ? discoveryList_->currentRow() : -1;
        chosen_.reset();
        if (row >= 0 && row < static_cast<int>(devices_.size())) chosen_ = devices_[row];
        if (chosen_ && chosen_->api)
            addDiscoveredCamera(chosen_->api);
        else
            askForModel();
        // The user presses Add again on the fields that now show.
        return;
    }

    Container* copy = container();
    if (!copy) {
        QVLib::logError(__FILE__, __LINE__, "nil container", "");
        return;
    }
    infoControl_->stopEditing();
    setLocked(true);
    copy->normalizeAddress();
    showFields();

    const QVLib::IHttpApi* api = copy->getApi();
    const CapabilityList* driverList = api ? api->getCapabilities() : nullptr;
    if (!driverList) {
        QVLib::logError(__FILE__, __LINE__, api ? "NULL caps" : "NULL api", "");
        setLocked(false);
        return;
    }
    for (int i = 0; i < driverList->getCount(); ++i) {
        ParamName id{};
        const Capability* capability = nullptr;
        if (driverList->getAt(i, id, capability) != 0) {
            QVLib::logError(__FILE__, __LINE__, "capability at index not found", i);
            continue;
        }
        if (!capability->isRequired() || !copy->getParam(id, true).empty()) continue;
        const QString label = QString::fromStdString(QVLib::getParamDisplayName(id));
        QMessageBox* alert = Platform::showAlert(
            dialog_, QString("%1 is required!").arg(label), QString("%1 is required!").arg(label), {"Close"},
            [sheet = QPointer<QDialog>(dialog_), this, id](int) {
                if (!sheet) return;
                setLocked(false);
                for (int row = 0; row < infoControl_->capsCount(); ++row) {
                    ParamName at{};
                    const Capability* c = nullptr;
                    if (infoControl_->capabilityAtIndex(row, at, c) == 0 && at == id)
                        infoControl_->editFieldAtIndex(row);
                }
                for (QWidget* w : std::initializer_list<QWidget*>{name_, address_, port_, protocol_, user_,
                                                                  password_, streamUri_})
                    if (w->property(kParamTag).toInt() == static_cast<int>(id) ||
                        (id == ParamName::Name && w == name_) || (id == ParamName::UserName && w == user_) ||
                        (id == ParamName::Password && w == password_))
                        w->setFocus();
            });
        if (alert) alert->setInformativeText("Enter the value of the parameter to continue.");
        return;
    }

    add_->setEnabled(false);
    connectingLabel_->show();
    connectingProgress_->show();
    connectingProgress_->setRange(0, 0);  // runs until the owner resets or closes
    tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetAddServer);
}

void AddServerSheet::askForModel() {
    if (!drivers_) {
        QVLib::logError(__FILE__, __LINE__, "no camera drivers to choose a model from", "");
        return;
    }
    auto* models = new QVSelectCameraModelSheet(*drivers_, dialog_);
    models->setWindowFlag(Qt::Sheet);
    Platform::openSheet(models, [sheet = QPointer<QDialog>(dialog_), models, this](int result) {
        if (!sheet || result != QVSelectCameraModelSheet::kDone) return;
        if (QVLib::IHttpApi* api = models->selectedApi()) addDiscoveredCamera(api);
    });
}

void AddServerSheet::addDiscoveredCamera(QVLib::IHttpApi* api) {
    if (!api) return;
    QVLib::AutoContainer c = Container::create();
    c->setApi(api);
    const CapabilityList* driverList = api->getCapabilities();
    if (driverList) c->applyCapabilityDefaults(*driverList);
    if (chosen_ && !chosen_->name.empty()) {
        c->setParam(ParamName::Name, chosen_->name);
        c->setParam(ParamName::BonjourName, chosen_->name);
    }
    c->setParam(ParamName::UserName, api->getDefaultUserName());
    c->setParam(ParamName::Password, api->getDefaultPassword());
    const std::string address = chosen_ ? chosenAddress(*chosen_) : std::string();
    if (driverList && driverList->hasCapability(ParamName::Address)) {
        std::string scheme, host, path;
        int port = kDefaultHttpPort;
        if (!address.empty() && QVLib::parseUrl(address, scheme, host, path, port, kDefaultHttpPort) == 0) {
            c->setParam(ParamName::Address, host);
            c->setParamInt(ParamName::Port, port);
            c->setParam(ParamName::Protocol, api->getKind() == QVLib::RecorderKind ? "https" : scheme);
        }
    } else {
        c->setParam(ParamName::Address, address);
    }

    // From now on the sheet is in manual mode with the prepared Container.
    delete discoveryList_;
    discoveryList_ = nullptr;
    delete helpText_;
    helpText_ = nullptr;
    setContainer(c.get());
    removeControls();
}

void AddServerSheet::onImport() {
    import_->setEnabled(false);
    infoControl_->stopEditing();
    setLocked(true);
    auto* panel = new QFileDialog(dialog_, "Import Camera", QString(), "Camera files (*.cam)");
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::finished, dialog_, [this, panel](int result) {
        import_->setEnabled(true);
        const QStringList files = panel->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            importCameraFile(files.front());
        else
            setLocked(false);
    });
    panel->open();
}

void AddServerSheet::importCameraFile(const QString& path) {
    Container* copy = container();
    const std::optional<QVariantMap> camera = cameraFileReader_ ? cameraFileReader_(path) : std::nullopt;
    if (copy && camera && applyCameraDictionary(*camera, *copy)) {
        infoControl_->stopEditing();
        infoControl_->setContainer(copy);
        infoControl_->editFirstField();
    }
    setLocked(false);
    showFields();
}

}  // namespace Ui
