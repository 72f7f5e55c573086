#include "ui/addcamera/AddCameraWizard.h"

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/requests/QVMHServer.h"
#include "ui/addcamera/AddCameraRules.h"
#include "viewer/log/Logger.h"

namespace Ui::AddCamera {

namespace {
constexpr const char* kReentry = "reentry in QVRecAddCameraSheet";
}  // namespace

// ---- The parameters page's data ----

void ContainerSettings::setContainer(const QVLib::Container* camera) {
    copy_ = QVLib::Container::create();
    if (camera) {
        copy_->copyParams(camera);
        copy_->setCapabilities(camera->getCapabilities());
        copy_->setApi(camera->getApi());
    }
    locked_ = true;
    if (changed) changed();
}

void ContainerSettings::setIsLocked(bool locked) {
    locked_ = locked;
    if (changed) changed();
}

// ---- The wizard ----

AddCameraWizard::AddCameraWizard(std::shared_ptr<Bridge::QVMIServer> server, QVariantList detectedCameras,
                                 QVariantList detectedUnknown, Platform::ITimerService& timers, Hooks hooks)
    : server_(std::move(server)),
      hooks_(std::move(hooks)),
      newCamera_(QVLib::Container::create()),
      types_(newCamera_.get()),
      firstEdit_(timers) {
    if (!detectedCameras.isEmpty() || !detectedUnknown.isEmpty()) {
        autodetect_ = std::make_unique<QVRecAddAutodetectedCamera>(
            std::move(detectedCameras), std::move(detectedUnknown),
            [this](const std::optional<QVariantMap>& camera, std::uint64_t addressIndex) {
                onDetectedChoice(camera, addressIndex);
            });
    }
}

AddCameraWizard::~AddCameraWizard() {
    firstEdit_.cancel();
    closeRequests();
}

void AddCameraWizard::closeRequests() {
    listCamTypesRequest_.reset();
    getCameraTypeRequest_.reset();
    addCameraRequest_.reset();
}

void AddCameraWizard::windowDidLoad() {
    if (hasDetectedPage()) {
        page_ = WizardPage::Detected;
        nextVisible_ = false;
    } else {
        credentials_.isAddressVisible = true;
        showCredentials();
    }
    notify();

    listCamTypesRequest_ = server_->job(Bridge::RecorderOps::ListCameraTypes);
    listCamTypesRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listCamTypesRequest_);
        if (!reply.ok()) {
            fail(kRecorderFailedTitle, QString::fromStdString(*reply.error));
            return;
        }
        if (reply.byBrands && reply.bytes) {
            types_.setCameraTypesByBrands(QByteArray(reinterpret_cast<const char*>(reply.bytes->data()),
                                                     static_cast<qsizetype>(reply.bytes->size())));
        } else if (reply.value) {
            types_.setCameraTypes(reply.value->toList());
        }
        if (page_ == WizardPage::Types) state_ = WizardState::Types;
        nextEnabled_ = true;
        notify();
    });
}

void AddCameraWizard::onDetectedChoice(const std::optional<QVariantMap>& camera, std::uint64_t addressIndex) {
    nextVisible_ = true;
    addressIndex_ = addressIndex;
    cameraDictionary_ = camera;
    if (!camera) credentials_.isAddressVisible = true;
    showCredentials();
    notify();
}

void AddCameraWizard::showCredentials() {
    state_ = WizardState::Credentials;
    page_ = WizardPage::Credentials;
    if (hooks_.focusCredentials) hooks_.focusCredentials();
}

void AddCameraWizard::onNext() {
    switch (state_) {
        case WizardState::Types: {
            const std::optional<QVRecSelectCamTypeControl::Selected> selected = types_.selectedModel();
            QString id = selected ? selected->id : QString();
            if (id.isEmpty()) id = QString::fromLatin1(kGenericType);
            loadDeviceType(id);
            break;
        }
        case WizardState::Credentials:
            chooseType();
            break;
        case WizardState::Parameters:
            addCamera();
            break;
        default:
            break;
    }
}

void AddCameraWizard::chooseType() {
    state_ = WizardState::Types;
    if (credentials_.username && !credentials_.username->isEmpty())
        newCamera_->setParam(QVLib::ParamName::UserName, credentials_.username->toStdString());
    if (credentials_.password && !credentials_.password->isEmpty())
        newCamera_->setParam(QVLib::ParamName::Password, credentials_.password->toStdString());
    if (credentials_.address && !credentials_.address->isEmpty())
        applyTypedAddress(*newCamera_, *credentials_.address);

    if (cameraDictionary_) {
        const QVariantMap& camera = *cameraDictionary_;
        const QVariantMap values = camera.value(QStringLiteral("values")).toMap();
        if (values.contains(QStringLiteral("Name")))
            newCamera_->setParam(QVLib::ParamName::Name,
                                 text(values.value(QStringLiteral("Name"))).toStdString());
        const QVariantList entries = addressEntries(camera);
        if (addressIndex_ < static_cast<std::uint64_t>(entries.size())) {
            const QVariantMap entry = entries.at(static_cast<qsizetype>(addressIndex_)).toMap();
            const auto copy = [&](const char* key, QVLib::ParamName id) {
                if (entry.contains(QLatin1String(key)))
                    newCamera_->setParam(id, text(entry.value(QLatin1String(key))).toStdString());
            };
            copy("Address", QVLib::ParamName::Address);
            copy("Port", QVLib::ParamName::Port);
            copy("Protocol", QVLib::ParamName::Protocol);
        }
        if (camera.contains(QStringLiteral("DeviceType"))) {
            loadDeviceType(text(camera.value(QStringLiteral("DeviceType"))));
            return;
        }
        if (camera.contains(QStringLiteral("Brand")))
            types_.selectBrand(text(camera.value(QStringLiteral("Brand"))));
    }
    page_ = WizardPage::Types;
    notify();
}

void AddCameraWizard::loadDeviceType(const QString& typeId) {
    newCamera_->setParam(QVLib::ParamName::DeviceType, typeId.toStdString());
    state_ = WizardState::LoadingType;
    if (getCameraTypeRequest_) {
        // The states never allow a second one; refuse rather than lose it.
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, kReentry, "type");
        return;
    }
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetCameraType};
    request.resourceId = typeId.toStdString();
    getCameraTypeRequest_ = server_->job(std::move(request));
    nextEnabled_ = false;
    notify();
    getCameraTypeRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(getCameraTypeRequest_);
        if (!reply.ok() || !reply.settings) {
            fail(kRecorderFailedTitle, reply.error ? QString::fromStdString(*reply.error) : QString());
            return;
        }
        newCamera_->setCapabilities(*reply.settings);
        // A type that reads the whole stream URL takes the address the user
        // typed, path included, rather than its example.
        const QVLib::Capability* streamUri = nullptr;
        if (credentials_.address && !newCamera_->hasParam(QVLib::ParamName::StreamUri, false) &&
            reply.settings->getCapability(QVLib::ParamName::StreamUri, streamUri) == 0 && streamUri) {
            if (const std::optional<std::string> uri =
                    typedStreamUri(*credentials_.address, streamUri->stringDefault))
                newCamera_->setParam(QVLib::ParamName::StreamUri, *uri);
        }
        newCamera_->applyCapabilityDefaults(*reply.settings);
        parameters_.setContainer(newCamera_.get());
        parameters_.setIsLocked(false);
        firstEdit_.start(kFirstEditDelay, [this] {
            if (parameters_.editFieldAtIndex) parameters_.editFieldAtIndex(1);
        });
        page_ = WizardPage::Parameters;
        state_ = WizardState::Parameters;
        nextEnabled_ = true;
        notify();
    });
}

void AddCameraWizard::addCamera() {
    if (parameters_.stopEditing) parameters_.stopEditing();
    if (QVLib::Container* edited = parameters_.container()) newCamera_->copyParams(edited);
    newCamera_->normalizeAddress();

    if (const std::optional<int> missing = firstMissingRequired(*newCamera_)) {
        QVLib::ParamName id{};
        const QVLib::Capability* capability = nullptr;
        newCamera_->getCapabilities().getAt(*missing, id, capability);
        const QString title =
            QStringLiteral("%1 is required!").arg(QString::fromStdString(QVLib::getParamDisplayName(id)));
        if (hooks_.requiredAlert)
            hooks_.requiredAlert(title, QStringLiteral("Enter the value of the parameter to continue."));
        if (parameters_.editFieldAtIndex) parameters_.editFieldAtIndex(*missing);
        return;
    }

    nextEnabled_ = true;
    state_ = WizardState::Adding;
    parameters_.setIsLocked(true);
    if (addCameraRequest_) {
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, kReentry, "add");
        return;
    }
    addCameraRequest_ = server_->job(
        {Bridge::RecorderOps::AddCamera, Bridge::RecorderRequest::containerBody(newCamera_.get())});
    notify();
    addCameraRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(addCameraRequest_);
        if (!reply.ok()) {
            fail(kAddFailedTitle, QString::fromStdString(*reply.error));
            return;
        }
        closeSheet(reply.id);
    });
}

void AddCameraWizard::fail(const char* title, const QString& message) {
    state_ = WizardState::Failed;
    Viewer::raiseAlert(hooks_.log.get(), __FILE__, __LINE__, server_->container(), QString::fromLatin1(title),
                       message, QString(), QString());
    closeSheet(0);
}

void AddCameraWizard::closeSheet(int code) {
    if (closed_) return;
    closed_ = true;
    firstEdit_.cancel();
    closeRequests();
    if (hooks_.closeSheet) hooks_.closeSheet(code);
}

}  // namespace Ui::AddCamera
