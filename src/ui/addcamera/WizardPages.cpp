#include "ui/addcamera/WizardPages.h"

#include <exception>
#include <stdexcept>

#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/CameraTypesTools.h"
#include "ui/addcamera/AddCameraRules.h"

namespace Ui::AddCamera {

// ---- Detected cameras ----

QVRecAddAutodetectedCamera::QVRecAddAutodetectedCamera(QVariantList detectedCameras,
                                                       QVariantList detectedUnknown, Delegate delegate)
    : detected_(std::move(detectedCameras)),
      unknown_(std::move(detectedUnknown)),
      delegate_(std::move(delegate)) {
    if (detected_.isEmpty() && unknown_.isEmpty()) throw std::logic_error("missing detected cameras");
    setSelectedCameraIndex(0);
}

QStringList QVRecAddAutodetectedCamera::cameraNames() const {
    QStringList names;
    for (const QVariant& camera : detected_) names.append(cameraDisplayName(camera.toMap()));
    for (const QVariant& camera : unknown_) names.append(cameraDisplayName(camera.toMap()));
    return names;
}

QVariantMap QVRecAddAutodetectedCamera::cameraAtIndex(std::uint64_t index) const {
    const auto known = static_cast<std::uint64_t>(detected_.size());
    if (index < known) return detected_.at(static_cast<qsizetype>(index)).toMap();
    const std::uint64_t other = index - known;
    if (other < static_cast<std::uint64_t>(unknown_.size()))
        return unknown_.at(static_cast<qsizetype>(other)).toMap();
    return {};
}

void QVRecAddAutodetectedCamera::setSelectedCameraIndex(std::uint64_t index) {
    selectedCameraIndex_ = index;
    const QVariantMap camera = selectedCamera();
    const QVariantList entries = addressEntries(camera);
    cameraAddresses_.clear();
    for (const QVariant& entry : entries) {
        const QVariantMap address = entry.toMap();
        if (address.contains(QStringLiteral("friendlyAddress")))
            cameraAddresses_.append(text(address.value(QStringLiteral("friendlyAddress"))));
    }
    hasSingleAddress_ = entries.size() == 1;
    addDetectedName_ = QStringLiteral("Add IP Camera: ") + cameraDisplayName(camera);
    setSelectedCameraAddress(0);
}

void QVRecAddAutodetectedCamera::setSelectedCameraAddress(std::uint64_t index) {
    selectedCameraAddress_ = index;
    if (index < static_cast<std::uint64_t>(cameraAddresses_.size()))
        selectedAddress_ = cameraAddresses_.at(static_cast<qsizetype>(index));
    else
        selectedAddress_.reset();
    if (changed) changed();
}

void QVRecAddAutodetectedCamera::onAddDetected() {
    if (delegate_) delegate_(selectedCamera(), selectedCameraAddress_);
}

void QVRecAddAutodetectedCamera::onAddOther() {
    if (delegate_) delegate_(std::nullopt, 0);
}

void QVRecAddAutodetectedCamera::onViewInBrowser(const UrlOpener& opener) const {
    const QVariantList entries = addressEntries(selectedCamera());
    if (selectedCameraAddress_ >= static_cast<std::uint64_t>(entries.size())) return;
    const QVariantMap entry = entries.at(static_cast<qsizetype>(selectedCameraAddress_)).toMap();
    if (!entry.contains(QStringLiteral("friendlyAddress"))) return;
    const std::optional<QUrl> url = friendlyAddressUrl(text(entry.value(QStringLiteral("friendlyAddress"))));
    if (url && opener) opener(*url);
}

// ---- Credentials ----

void QVRecEnterCameraPassword::onViewInBrowser(const UrlOpener& opener) const {
    if (!address || address->isEmpty()) return;
    const std::optional<QUrl> url = typedAddressUrl(*address);
    if (url && opener) opener(*url);
}

// ---- Camera types ----

QVRecSelectCamTypeControl::QVRecSelectCamTypeControl(QVLib::Container* camera) : camera_(camera) {}

void QVRecSelectCamTypeControl::setCameraTypes(const QVariantList& types) {
    flat_ = Bridge::QVCameraTypesTools::brandsFromTypes(types);
    catalogue_ = {};
    QStringList brands;
    int onvif = 0;
    for (const QVariant& group : *flat_) {
        const QVariantList entries = group.toList();
        const QString brand =
            entries.isEmpty() ? QString() : text(entries.first().toMap().value(QStringLiteral("brand")));
        if (brand.startsWith(QStringLiteral("ONVIF"))) onvif = static_cast<int>(brands.size());
        brands.append(brand);
    }
    brands_ = brands;
    setSelectedBrandIndex(onvif);
}

void QVRecSelectCamTypeControl::setCameraTypesByBrands(const QByteArray& json) {
    QVLib::CameraTypeCatalogue catalogue;
    try {
        catalogue.setFromJson(json.constData(), static_cast<std::size_t>(json.size()));
    } catch (const std::exception& ex) {
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "camera type catalogue", ex.what());
        return;
    }
    catalogue.addCameraType("", kPlaceholderName);
    flat_.reset();
    catalogue_ = std::move(catalogue);
    brands_.clear();
    for (const auto& brand : catalogue_.brands()) brands_.append(QString::fromStdString(brand.first));
    setSelectedBrandIndex(
        std::max(0, QVLib::CameraTypeCatalogue::indexOfBrand(catalogue_.brands(), kPlaceholderName)));
}

const QVLib::CameraTypeCatalogue::ModelMap* QVRecSelectCamTypeControl::selectedBrandModels() const {
    const auto& brands = catalogue_.brands();
    if (selectedBrandIndex_ < 0 || static_cast<std::size_t>(selectedBrandIndex_) >= brands.size())
        return nullptr;
    return &QVLib::CameraTypeCatalogue::brandAt(brands, selectedBrandIndex_).second;
}

void QVRecSelectCamTypeControl::setSelectedBrandIndex(int index) {
    selectedBrandIndex_ = index;
    QStringList models;
    if (flat_) {
        if (index >= 0 && index < flat_->size()) {
            for (const QVariant& entry : flat_->at(index).toList())
                models.append(text(entry.toMap().value(QStringLiteral("model"))));
        }
    } else {
        if (catalogue_.brands().empty()) {
            notify();
            return;
        }
        if (const auto* brandModels = selectedBrandModels()) {
            for (const auto& model : *brandModels) models.append(QString::fromStdString(model.first));
        }
    }
    models_ = models;
    setSelectedModelIndex(0);
}

void QVRecSelectCamTypeControl::setSelectedModelIndex(int index) {
    selectedModelIndex_ = index;
    if (!flat_) {
        QStringList codecs;
        const auto* brandModels = selectedBrandModels();
        if (brandModels && index >= 0 && static_cast<std::size_t>(index) < brandModels->size()) {
            for (const auto& mode : QVLib::CameraTypeCatalogue::modelAt(*brandModels, index).second)
                codecs.append(QString::fromStdString(mode.first));
        }
        codecs_ = codecs;
        selectedCodecIndex_ = 0;
    }
    notify();
}

std::optional<QVRecSelectCamTypeControl::Selected> QVRecSelectCamTypeControl::selectedModel() const {
    if (flat_) {
        if (selectedBrandIndex_ < 0 || selectedBrandIndex_ >= flat_->size()) return std::nullopt;
        const QVariantList group = flat_->at(selectedBrandIndex_).toList();
        if (selectedModelIndex_ < 0 || selectedModelIndex_ >= group.size()) return std::nullopt;
        const QVariantMap entry = group.at(selectedModelIndex_).toMap();
        return Selected{text(entry.value(QStringLiteral("id"))), text(entry.value(QStringLiteral("name")))};
    }
    const auto* brandModels = selectedBrandModels();
    if (!brandModels || selectedModelIndex_ < 0 ||
        static_cast<std::size_t>(selectedModelIndex_) >= brandModels->size())
        return std::nullopt;
    const auto& model = QVLib::CameraTypeCatalogue::modelAt(*brandModels, selectedModelIndex_);
    if (selectedCodecIndex_ < 0 || static_cast<std::size_t>(selectedCodecIndex_) >= model.second.size())
        return std::nullopt;
    const auto& mode = QVLib::CameraTypeCatalogue::modeAt(model.second, selectedCodecIndex_);
    const auto& brand = QVLib::CameraTypeCatalogue::brandAt(catalogue_.brands(), selectedBrandIndex_);
    return Selected{QString::fromStdString(mode.second),
                    QString::fromStdString(brand.first + " | " + model.first + " (" + mode.first + ")")};
}

void QVRecSelectCamTypeControl::selectBrand(const QString& brand) {
    if (flat_) {
        for (qsizetype i = 0; i < flat_->size(); ++i) {
            const QVariantList group = flat_->at(i).toList();
            if (!group.isEmpty() && text(group.first().toMap().value(QStringLiteral("brand"))) == brand) {
                setSelectedBrandIndex(static_cast<int>(i));
                return;
            }
        }
        return;
    }
    initialBrand_ = brand;
    const int index = QVLib::CameraTypeCatalogue::indexOfBrand(catalogue_.brands(), brand.toStdString());
    if (index >= 0) setSelectedBrandIndex(index);
}

void QVRecSelectCamTypeControl::setCurrentByDriverName(const QString& driverName) {
    if (flat_) return;
    QVLib::CameraTypeCatalogue::Selection selection;
    QVLib::CameraTypeCatalogue::setCurrentByDriverName(selection, driverName.toStdString());
    if (QVLib::CameraTypeCatalogue::indexOfBrand(catalogue_.brands(), selection.brand) < 0) return;
    selectBrand(QString::fromStdString(selection.brand));
    const auto* brandModels = selectedBrandModels();
    if (!brandModels) return;
    const int model = QVLib::CameraTypeCatalogue::indexOfModel(*brandModels, selection.model);
    if (model < 0) return;
    setSelectedModelIndex(model);
    const auto& modes = QVLib::CameraTypeCatalogue::modelAt(*brandModels, model).second;
    const int codec =
        QVLib::CameraTypeCatalogue::indexOfMode(modes, QVLib::CameraTypeCatalogue::streamKindName(selection));
    if (codec >= 0) {
        selectedCodecIndex_ = codec;
        notify();
    }
}

}  // namespace Ui::AddCamera
