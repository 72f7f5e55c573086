// What the pages of the add-camera wizard hold and decide, without widgets:
// the detected-cameras page, the credentials page and the type page. The
// sheets (ui/addcamera/sheets) show them and write the user's choices back.
// Each page calls `changed` after a change its view shows.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "QVLib/Container/Container.h"
#include "devices/Catalogue/CameraTypeCatalogue.h"

namespace Ui::AddCamera {

// Opens a URL in the desktop's web browser.
using UrlOpener = std::function<void(const QUrl& url)>;

// The cameras the recorder's autodetection found, and the user's choice.
class QVRecAddAutodetectedCamera {
  public:
    // The choice: a detected camera, or none for a camera entered by hand,
    // and the index of the chosen address.
    using Delegate =
        std::function<void(const std::optional<QVariantMap>& camera, std::uint64_t addressIndex)>;

    // Both lists empty is a programming error: the wizard makes this page
    // only when something was detected.
    QVRecAddAutodetectedCamera(QVariantList detectedCameras, QVariantList detectedUnknown, Delegate delegate);

    // The names of the recognised cameras, then of the others; empty when
    // there are none.
    QStringList cameraNames() const;
    int cameraCount() const { return static_cast<int>(detected_.size() + unknown_.size()); }
    QVariantMap cameraAtIndex(std::uint64_t index) const;
    QVariantMap selectedCamera() const { return cameraAtIndex(selectedCameraIndex_); }

    void setSelectedCameraIndex(std::uint64_t index);
    std::uint64_t selectedCameraIndex() const { return selectedCameraIndex_; }
    void setSelectedCameraAddress(std::uint64_t index);
    std::uint64_t selectedCameraAddress() const { return selectedCameraAddress_; }
    const QStringList& cameraAddresses() const { return cameraAddresses_; }
    bool hasSingleAddress() const { return hasSingleAddress_; }
    // None when the selected camera has no friendly address there.
    const std::optional<QString>& selectedAddress() const { return selectedAddress_; }
    const QString& addDetectedName() const { return addDetectedName_; }

    void onAddDetected();
    void onAddOther();
    // Opens the selected friendly address when it is an http or https URL.
    void onViewInBrowser(const UrlOpener& opener) const;

    std::function<void()> changed;

  private:
    QVariantList detected_;
    QVariantList unknown_;
    Delegate delegate_;
    std::uint64_t selectedCameraIndex_ = 0;
    std::uint64_t selectedCameraAddress_ = 0;
    QStringList cameraAddresses_;
    bool hasSingleAddress_ = false;
    std::optional<QString> selectedAddress_;
    QString addDetectedName_;
};

// The camera's address (for a camera entered by hand), user name and
// password. A text is none until its field set it.
class QVRecEnterCameraPassword {
  public:
    std::optional<QString> address;
    std::optional<QString> username;
    std::optional<QString> password;
    bool isAddressVisible = false;

    // Opens scheme://host:port of the typed address (http or https only).
    void onViewInBrowser(const UrlOpener& opener) const;
};

// The type page: brand, model and codec over the recorder's camera types,
// either the older flat list or the catalogue by brands.
class QVRecSelectCamTypeControl {
  public:
    static constexpr const char* kPlaceholderName = " Choose Camera Model ";
    static constexpr const char* kInitialBrand = "ONVIF-Compatible IP Camera";

    // The camera is the wizard's own Container (not a copy).
    explicit QVRecSelectCamTypeControl(QVLib::Container* camera);

    void setCameraTypes(const QVariantList& types);
    // The catalogue reply's bytes; a reply that does not read is logged and
    // changes nothing.
    void setCameraTypesByBrands(const QByteArray& json);

    void setSelectedBrandIndex(int index);
    void setSelectedModelIndex(int index);
    void setSelectedCodecIndex(int index) { selectedCodecIndex_ = index; }
    int selectedBrandIndex() const { return selectedBrandIndex_; }
    int selectedModelIndex() const { return selectedModelIndex_; }
    int selectedCodecIndex() const { return selectedCodecIndex_; }
    const QStringList& brands() const { return brands_; }
    const QStringList& models() const { return models_; }
    const QStringList& codecs() const { return codecs_; }
    bool hasManyModels() const { return models_.size() > 1; }
    bool hasManyCodecs() const { return codecs_.size() > 1; }
    const QString& initialBrand() const { return initialBrand_; }
    bool isCatalogue() const { return !flat_.has_value(); }

    // The selected type's id and display name; none when nothing can be
    // selected (no types, or a selection outside the lists).
    struct Selected {
        QString id;
        QString name;
    };
    std::optional<Selected> selectedModel() const;

    void selectBrand(const QString& brand);
    // Selects brand, model and codec from a driver's display name (the
    // catalogue form only).
    void setCurrentByDriverName(const QString& driverName);

    QVLib::Container* camera() const { return camera_.get(); }

    std::function<void()> changed;

  private:
    void notify() const {
        if (changed) changed();
    }
    const QVLib::CameraTypeCatalogue::ModelMap* selectedBrandModels() const;

    QVLib::AutoContainer camera_;
    // Flat-list form: the brand groups. None in the catalogue form.
    std::optional<QVariantList> flat_;
    QVLib::CameraTypeCatalogue catalogue_;
    QStringList brands_;
    QStringList models_;
    QStringList codecs_;
    int selectedBrandIndex_ = 0;
    int selectedModelIndex_ = 0;
    int selectedCodecIndex_ = 0;
    QString initialBrand_ = QString::fromLatin1(kInitialBrand);
};

}  // namespace Ui::AddCamera
