#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/theme/Theme.h"

namespace Ui::AddCamera {

namespace {
constexpr int kPageWidth = 560;
constexpr int kPageHeight = 300;

void fillCombo(QComboBox* combo, const QStringList& items, int current) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(current >= 0 && current < items.size() ? current : -1);
}
}  // namespace

// ---- Driver detection sheet ----

QVDetectCompatibleDriverSheet::QVDetectCompatibleDriverSheet(QVLib::Container* camera,
                                                             std::shared_ptr<Bridge::QVMIServer> server,
                                                             Platform::ITimerService& timers, QWidget* parent)
    : QDialog(parent), detection_(std::make_unique<DriverDetection>(camera, std::move(server), timers)) {
    setObjectName(QStringLiteral("QVDetectCompatibleDriverSheet"));
    setWindowTitle(QStringLiteral("Detect Compatible Driver"));
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("drivers"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Driver"), QStringLiteral("Codec"), QStringLiteral("Resolution")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    QVMacTheme::setListViewColors(*table_);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    choose_ = new QPushButton(QStringLiteral("Choose Driver"), this);
    choose_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(choose_);
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    resize(kPageWidth, 360);
    QVMacTheme::setSheetBackColor(*this);

    connect(cancel_, &QPushButton::clicked, this, [this] { detection_->onCancel(); });
    connect(choose_, &QPushButton::clicked, this, [this] { detection_->onChoose(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (filling_) return;
        const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
        detection_->setSelectedDriver(ranges.isEmpty() ? std::nullopt
                                                       : std::optional<int>(ranges.first().topRow()));
    });
    detection_->changed = [this] { refresh(); };
    detection_->ended = [this](int code) { done(code == 0 ? QDialog::Accepted : QDialog::Rejected); };
    refresh();
    detection_->start();
}

QVDetectCompatibleDriverSheet::~QVDetectCompatibleDriverSheet() {
    detection_->changed = nullptr;
    detection_->ended = nullptr;
}

void QVDetectCompatibleDriverSheet::reject() {
    if (!detection_->isClosed())
        detection_->onCancel();
    else
        QDialog::reject();
}

void QVDetectCompatibleDriverSheet::refresh() {
    status_->setText(detection_->title());
    progress_->setRange(0, std::max(1, detection_->driversCount()));
    progress_->setValue(std::clamp(detection_->progress(), 0, std::max(1, detection_->driversCount())));
    const int rows = static_cast<int>(detection_->foundDrivers().size());
    filling_ = true;
    table_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const DriverDetection::Column columns[] = {DriverDetection::Column::Driver,
                                                   DriverDetection::Column::Codec,
                                                   DriverDetection::Column::Resolution};
        for (int c = 0; c < 3; ++c)
            table_->setItem(row, c, new QTableWidgetItem(detection_->cellText(columns[c], row)));
    }
    table_->clearSelection();
    if (const std::optional<int> selected = detection_->selectedDriver(); selected && *selected < rows)
        table_->selectRow(*selected);
    filling_ = false;
    const bool chosen = detection_->selectedDriver().has_value();
    choose_->setText(chosen ? detection_->chooseTitle() : QStringLiteral("Choose Driver"));
}

// ---- Detected cameras page ----

DetectedCamerasView::DetectedCamerasView(QVRecAddAutodetectedCamera* page, UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), page_(page), openUrl_(std::move(openUrl)) {
    setObjectName(QStringLiteral("QVRecAddAutodetectedCamera"));
    auto* layout = new QVBoxLayout(this);
    auto* box1 = new QGroupBox(QStringLiteral("Cameras found on your network"), this);
    auto* form = new QFormLayout(box1);
    cameras_ = new QComboBox(box1);
    addresses_ = new QComboBox(box1);
    singleAddress_ = new QLabel(box1);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(addresses_, 1);
    addressRow->addWidget(singleAddress_, 1);
    browser_ = new QPushButton(QStringLiteral("View in Browser"), box1);
    addressRow->addWidget(browser_);
    form->addRow(QStringLiteral("Name:"), cameras_);
    form->addRow(QStringLiteral("Address:"), addressRow);
    addDetected_ = new QPushButton(box1);
    form->addRow(addDetected_);
    auto* box2 = new QGroupBox(QStringLiteral("Another camera"), this);
    auto* otherLayout = new QVBoxLayout(box2);
    otherLayout->addWidget(
        new QLabel(QStringLiteral("Enter the address of a camera that was not found."), box2));
    addOther_ = new QPushButton(QStringLiteral("Add Other IP Camera"), box2);
    otherLayout->addWidget(addOther_);
    layout->addWidget(box1);
    layout->addWidget(box2);
    layout->addStretch();
    QVMacTheme::setSheetControlsColor({cameras_, addresses_, singleAddress_});

    if (page_ == nullptr) return;
    connect(cameras_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_ && index >= 0) page_->setSelectedCameraIndex(static_cast<std::uint64_t>(index));
    });
    connect(addresses_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_ && index >= 0) page_->setSelectedCameraAddress(static_cast<std::uint64_t>(index));
    });
    connect(addDetected_, &QPushButton::clicked, this, [this] { page_->onAddDetected(); });
    connect(addOther_, &QPushButton::clicked, this, [this] { page_->onAddOther(); });
    connect(browser_, &QPushButton::clicked, this, [this] { page_->onViewInBrowser(openUrl_); });
    page_->changed = [this] { refresh(); };
    refresh();
}

void DetectedCamerasView::refresh() {
    if (page_ == nullptr) return;
    filling_ = true;
    fillCombo(cameras_, page_->cameraNames(), static_cast<int>(page_->selectedCameraIndex()));
    fillCombo(addresses_, page_->cameraAddresses(), static_cast<int>(page_->selectedCameraAddress()));
    filling_ = false;
    addresses_->setVisible(!page_->hasSingleAddress());
    singleAddress_->setVisible(page_->hasSingleAddress());
    singleAddress_->setText(page_->selectedAddress().value_or(QString()));
    browser_->setEnabled(page_->selectedAddress().has_value());
    addDetected_->setText(page_->addDetectedName());
}

// ---- Credentials page ----

CredentialsView::CredentialsView(QVRecEnterCameraPassword& page, UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), page_(page), openUrl_(std::move(openUrl)) {
    setObjectName(QStringLiteral("QVRecEnterCameraPassword"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Enter the camera's user name and password."), this);
    intro->setWordWrap(true);
    auto* form = new QFormLayout;
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("address"));
    address_->setPlaceholderText(QStringLiteral("192.168.1.10 or http://camera.local:8080"));
    browser_ = new QPushButton(QStringLiteral("View in Browser"), this);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(address_, 1);
    addressRow->addWidget(browser_);
    addressLabel_ = new QLabel(QStringLiteral("Address:"), this);
    form->addRow(addressLabel_, addressRow);
    username_ = new QLineEdit(this);
    username_->setObjectName(QStringLiteral("username"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), username_);
    form->addRow(QStringLiteral("Password:"), password_);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addStretch();

    connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) { page_.address = text; });
    connect(username_, &QLineEdit::textChanged, this, [this](const QString& text) { page_.username = text; });
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { page_.password = text; });
    connect(browser_, &QPushButton::clicked, this, [this] { page_.onViewInBrowser(openUrl_); });
    refresh();
}

void CredentialsView::refresh() {
    addressLabel_->setVisible(page_.isAddressVisible);
    address_->setVisible(page_.isAddressVisible);
    browser_->setVisible(page_.isAddressVisible);
}

void CredentialsView::becomeActive() {
    refresh();
    if (page_.isAddressVisible)
        address_->setFocus();
    else
        username_->setFocus();
}

// ---- Camera type page ----

CameraTypeView::CameraTypeView(QVRecSelectCamTypeControl& page, std::shared_ptr<Bridge::QVMIServer> server,
                               Platform::ITimerService& timers, QWidget* parent)
    : QWidget(parent), page_(page), server_(std::move(server)), timers_(timers) {
    setObjectName(QStringLiteral("QVRecSelectCamTypeControl"));
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Choose the camera's brand and model, or let the Recorder detect a "
                                  "compatible driver."),
                   this);
    intro->setWordWrap(true);
    auto* form = new QFormLayout;
    brands_ = new QComboBox(this);
    brands_->setObjectName(QStringLiteral("brands"));
    models_ = new QComboBox(this);
    models_->setObjectName(QStringLiteral("models"));
    codecs_ = new QComboBox(this);
    codecs_->setObjectName(QStringLiteral("codecs"));
    modelLabel_ = new QLabel(QStringLiteral("Model:"), this);
    codecLabel_ = new QLabel(QStringLiteral("Stream:"), this);
    form->addRow(QStringLiteral("Brand:"), brands_);
    form->addRow(modelLabel_, models_);
    form->addRow(codecLabel_, codecs_);
    detect_ = new QPushButton(QStringLiteral("Detect Compatible Driver..."), this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(detect_, 0, Qt::AlignLeft);
    layout->addStretch();

    connect(brands_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_ && index >= 0) page_.setSelectedBrandIndex(index);
    });
    connect(models_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_ && index >= 0) page_.setSelectedModelIndex(index);
    });
    connect(codecs_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_ && index >= 0) page_.setSelectedCodecIndex(index);
    });
    connect(detect_, &QPushButton::clicked, this, &CameraTypeView::onDetectDriver);
    page_.changed = [this] { refresh(); };
    refresh();
}

void CameraTypeView::refresh() {
    filling_ = true;
    fillCombo(brands_, page_.brands(), page_.selectedBrandIndex());
    fillCombo(models_, page_.models(), page_.selectedModelIndex());
    fillCombo(codecs_, page_.codecs(), page_.selectedCodecIndex());
    filling_ = false;
    modelLabel_->setVisible(page_.hasManyModels());
    models_->setVisible(page_.hasManyModels());
    codecLabel_->setVisible(page_.hasManyCodecs());
    codecs_->setVisible(page_.hasManyCodecs());
}

void CameraTypeView::onDetectDriver() {
    if (sheet_ != nullptr) return;
    sheet_ = new QVDetectCompatibleDriverSheet(page_.camera(), server_, timers_, window());
    QVDetectCompatibleDriverSheet* sheet = sheet_;
    Platform::openSheet(sheet, [this, sheet](int result) {
        sheet_ = nullptr;
        if (result != QDialog::Accepted) return;
        if (const std::optional<QString> name = sheet->detection().choosenDriverFriendlyName())
            page_.setCurrentByDriverName(*name);
    });
}

// ---- Parameters page ----

ParametersView::ParametersView(ContainerSettings& settings, QWidget* parent, QString keptPasswordMark)
    : QWidget(parent), settings_(settings), keptPasswordMark_(std::move(keptPasswordMark)) {
    setObjectName(QStringLiteral("QVContainerSettingsControl"));
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("parameters"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Value")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table_);
    settings_.changed = [this] { rebuild(); };
    settings_.editFieldAtIndex = [this](int row) { editFieldAtIndex(row); };
    // Every editor writes its value as it changes: nothing is left to commit.
    settings_.stopEditing = [] {};
}

QWidget* ParametersView::editorAt(int row) const {
    return row >= 0 && row < table_->rowCount() ? table_->cellWidget(row, 1) : nullptr;
}

void ParametersView::rebuild() {
    QVLib::Container* camera = settings_.container();
    table_->setRowCount(0);
    if (camera == nullptr) return;
    const QVLib::CapabilityList& capabilities = camera->getCapabilities();
    table_->setRowCount(capabilities.getCount());
    QVLib::ParamName id{};
    const QVLib::Capability* capability = nullptr;
    for (int row = 0; capabilities.getAt(row, id, capability) == 0; ++row) {
        QString name = QString::fromStdString(QVLib::getParamDisplayName(id));
        if (capability->isRequired()) name += QStringLiteral(" *");
        table_->setItem(row, 0, new QTableWidgetItem(name));
        const QString value = QString::fromStdString(camera->getParam(id, true));
        QWidget* editor = nullptr;
        switch (capability->type) {
            case QVLib::Capability::Bool: {
                auto* check = new QCheckBox(table_);
                check->setChecked(value.toInt() != 0);
                connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
                    if (QVLib::Container* c = settings_.container()) c->setParamInt(id, on ? 1 : 0);
                });
                editor = check;
                break;
            }
            case QVLib::Capability::StringEnum: {
                auto* combo = new QComboBox(table_);
                for (int i = 0; i < capability->getValueCount(); ++i)
                    combo->addItem(QString::fromStdString(capability->getValueName(i)),
                                   QString::fromStdString(capability->getValue(i)));
                combo->setCurrentIndex(capability->indexOfValue(value.toStdString()));
                connect(combo, &QComboBox::currentIndexChanged, this, [this, id, combo](int index) {
                    if (QVLib::Container* c = settings_.container(); c && index >= 0)
                        c->setParam(id, combo->itemData(index).toString().toStdString());
                });
                editor = combo;
                break;
            }
            default: {
                auto* line = new QLineEdit(value, table_);
                if (capability->type == QVLib::Capability::Int) line->setValidator(new QIntValidator(line));
                if (id == QVLib::ParamName::Password) {
                    line->setEchoMode(QLineEdit::Password);
                    // The kept password shows as an empty field: typing
                    // starts a new password rather than adding to the mark.
                    if (!keptPasswordMark_.isEmpty() && value == keptPasswordMark_) {
                        line->clear();
                        line->setPlaceholderText(tr(kKeptPasswordText));
                    }
                }
                connect(line, &QLineEdit::textChanged, this, [this, id](const QString& text) {
                    if (QVLib::Container* c = settings_.container()) c->setParam(id, text.toStdString());
                });
                editor = line;
                break;
            }
        }
        editor->setEnabled(!settings_.isLocked() && !capability->getFlag1());
        table_->setCellWidget(row, 1, editor);
    }
}

void ParametersView::editFieldAtIndex(int row) {
    QWidget* editor = editorAt(row);
    if (editor == nullptr) return;
    table_->selectRow(row);
    table_->scrollToItem(table_->item(row, 0));
    editor->setFocus();
}

// ---- The wizard ----

QVRecAddCameraSheet::QVRecAddCameraSheet(std::shared_ptr<Bridge::QVMIServer> server,
                                         std::shared_ptr<Viewer::Logger> log, QVariantList detectedCameras,
                                         QVariantList detectedUnknown, Platform::ITimerService& timers,
                                         UrlOpener openUrl, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("QVRecAddCameraSheet"));
    setWindowTitle(QStringLiteral("Add Camera"));
    AddCameraWizard::Hooks hooks;
    hooks.log = std::move(log);
    hooks.changed = [this] { refresh(); };
    hooks.closeSheet = [this](int code) { done(code); };
    hooks.focusCredentials = [this] {
        if (credentials_) credentials_->becomeActive();
    };
    hooks.requiredAlert = [this](const QString& title, const QString& text) {
        Platform::showAlert(this, title, text, {QStringLiteral("Close")}, nullptr);
    };
    wizard_ = std::make_unique<AddCameraWizard>(server, std::move(detectedCameras),
                                                std::move(detectedUnknown), timers, std::move(hooks));

    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    pages_->setMinimumSize(kPageWidth, kPageHeight);
    detected_ = new DetectedCamerasView(wizard_->autodetectControl(), openUrl, pages_);
    credentials_ = new CredentialsView(wizard_->usernameControl(), openUrl, pages_);
    types_ = new CameraTypeView(wizard_->selectCamTypeControl(), server, timers, pages_);
    parameters_ = new ParametersView(wizard_->infoControl(), pages_);
    for (QWidget* page : {static_cast<QWidget*>(detected_), static_cast<QWidget*>(credentials_),
                          static_cast<QWidget*>(types_), static_cast<QWidget*>(parameters_)})
        pages_->addWidget(page);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    // The wizard goes forward only: a Back that changes nothing is not shown.
    back_->hide();
    next_ = new QPushButton(QStringLiteral("Next"), this);
    next_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { wizard_->onCancel(); });
    connect(back_, &QPushButton::clicked, this, [this] { wizard_->onPrev(); });
    connect(next_, &QPushButton::clicked, this, [this] { wizard_->onNext(); });
    QVMacTheme::setSheetBackColor(*this);
    wizard_->windowDidLoad();
    refresh();
}

QVRecAddCameraSheet::~QVRecAddCameraSheet() {
    // The pages show the wizard's data: they go before it, and it calls
    // none of them any more.
    delete pages_;
    pages_ = nullptr;
    wizard_->selectCamTypeControl().changed = nullptr;
    wizard_->infoControl().changed = nullptr;
    wizard_->infoControl().editFieldAtIndex = nullptr;
    if (QVRecAddAutodetectedCamera* page = wizard_->autodetectControl()) page->changed = nullptr;
}

void QVRecAddCameraSheet::reject() {
    if (!wizard_->isClosed())
        wizard_->onCancel();
    else
        QDialog::reject();
}

QWidget* QVRecAddCameraSheet::currentPage() const {
    return pages_->currentWidget();
}

void QVRecAddCameraSheet::refresh() {
    if (pages_ == nullptr) return;
    switch (wizard_->page()) {
        case WizardPage::Detected:
            pages_->setCurrentWidget(detected_);
            break;
        case WizardPage::Credentials:
            pages_->setCurrentWidget(credentials_);
            credentials_->refresh();
            break;
        case WizardPage::Types:
            pages_->setCurrentWidget(types_);
            break;
        case WizardPage::Parameters:
            pages_->setCurrentWidget(parameters_);
            break;
    }
    next_->setVisible(wizard_->isNextVisible());
    next_->setEnabled(wizard_->isNextEnabled());
}

}  // namespace Ui::AddCamera
