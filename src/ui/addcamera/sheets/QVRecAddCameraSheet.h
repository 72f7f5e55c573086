// The add-camera wizard's windows: the sheet with its four pages (detected
// cameras, credentials, camera type, parameters) and the driver detection
// sheet the type page opens. The logic lives in ui/addcamera; these classes
// show it and forward the user's input.
//
// Opening: make a QVRecAddCameraSheet over the recorder settings window and
// show it with Platform::openSheet; its result is the new camera's id, or 0
// after Cancel or a failure.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariant>

#include "ui/addcamera/AddCameraWizard.h"
#include "ui/addcamera/DriverDetection.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace Ui::AddCamera {

class DetectedCamerasView;
class CredentialsView;
class CameraTypeView;
class ParametersView;

// The driver detection sheet: status line, progress, the drivers found so
// far, Choose and Cancel. Its result is Accepted when a driver was chosen.
class QVDetectCompatibleDriverSheet final : public QDialog {
    Q_OBJECT
  public:
    QVDetectCompatibleDriverSheet(QVLib::Container* camera, std::shared_ptr<Bridge::QVMIServer> server,
                                  Platform::ITimerService& timers, QWidget* parent);
    ~QVDetectCompatibleDriverSheet() override;

    DriverDetection& detection() { return *detection_; }
    QTableWidget* driversTable() const { return table_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* cancelButton() const { return cancel_; }

    void reject() override;

  private:
    void refresh();

    std::unique_ptr<DriverDetection> detection_;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool filling_ = false;
};

class QVRecAddCameraSheet final : public QDialog {
    Q_OBJECT
  public:
    // The wizard's failures are alerts of `log` (the viewer context's).
    QVRecAddCameraSheet(std::shared_ptr<Bridge::QVMIServer> server, std::shared_ptr<Viewer::Logger> log,
                        QVariantList detectedCameras, QVariantList detectedUnknown,
                        Platform::ITimerService& timers, UrlOpener openUrl, QWidget* parent);
    ~QVRecAddCameraSheet() override;

    AddCameraWizard& wizard() { return *wizard_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* cancelButton() const { return cancel_; }
    DetectedCamerasView* detectedPage() const { return detected_; }
    CredentialsView* credentialsPage() const { return credentials_; }
    CameraTypeView* typePage() const { return types_; }
    ParametersView* parametersPage() const { return parameters_; }
    QWidget* currentPage() const;

    void reject() override;

  private:
    void refresh();

    std::unique_ptr<AddCameraWizard> wizard_;
    QStackedWidget* pages_ = nullptr;
    DetectedCamerasView* detected_ = nullptr;
    CredentialsView* credentials_ = nullptr;
    CameraTypeView* types_ = nullptr;
    ParametersView* parameters_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};

// The detected cameras, their addresses and the two ways on.
class DetectedCamerasView final : public QWidget {
    Q_OBJECT
  public:
    DetectedCamerasView(QVRecAddAutodetectedCamera* page, UrlOpener openUrl, QWidget* parent);
    QComboBox* cameras() const { return cameras_; }
    QComboBox* addresses() const { return addresses_; }
    QPushButton* addDetectedButton() const { return addDetected_; }
    QPushButton* addOtherButton() const { return addOther_; }
    QPushButton* browserButton() const { return browser_; }
    void refresh();

  private:
    QVRecAddAutodetectedCamera* page_;
    UrlOpener openUrl_;
    QComboBox* cameras_ = nullptr;
    QComboBox* addresses_ = nullptr;
    QLabel* singleAddress_ = nullptr;
    QPushButton* addDetected_ = nullptr;
    QPushButton* addOther_ = nullptr;
    QPushButton* browser_ = nullptr;
    bool filling_ = false;
};

// Address (for a camera entered by hand), user name and password.
class CredentialsView final : public QWidget {
    Q_OBJECT
  public:
    CredentialsView(QVRecEnterCameraPassword& page, UrlOpener openUrl, QWidget* parent);
    QLineEdit* addressField() const { return address_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* browserButton() const { return browser_; }
    void refresh();
    void becomeActive();

  private:
    QVRecEnterCameraPassword& page_;
    UrlOpener openUrl_;
    QLabel* addressLabel_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* browser_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// Brand, model and codec, and driver detection.
class CameraTypeView final : public QWidget {
    Q_OBJECT
  public:
    CameraTypeView(QVRecSelectCamTypeControl& page, std::shared_ptr<Bridge::QVMIServer> server,
                   Platform::ITimerService& timers, QWidget* parent);
    QComboBox* brands() const { return brands_; }
    QComboBox* models() const { return models_; }
    QComboBox* codecs() const { return codecs_; }
    QPushButton* detectButton() const { return detect_; }
    // The detection sheet while it is open.
    QVDetectCompatibleDriverSheet* detectionSheet() const { return sheet_; }
    void refresh();
    void onDetectDriver();

  private:
    QVRecSelectCamTypeControl& page_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    Platform::ITimerService& timers_;
    QComboBox* brands_ = nullptr;
    QLabel* modelLabel_ = nullptr;
    QComboBox* models_ = nullptr;
    QLabel* codecLabel_ = nullptr;
    QComboBox* codecs_ = nullptr;
    QPushButton* detect_ = nullptr;
    QVDetectCompatibleDriverSheet* sheet_ = nullptr;
    bool filling_ = false;
};

// The type's parameters in a two-column table over the page's copy of the
// camera; each value is written to the copy as it is edited.
//
// `keptPasswordMark`: a Password value that stands for the password the
// recorder keeps (which the copy never holds). While the copy holds it, the
// Password row is an empty field whose placeholder says the password stays;
// what the user types there becomes the password (a field the user emptied
// sends an empty one), never the mark with the typing added.
class ParametersView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kKeptPasswordText = "unchanged";

    ParametersView(ContainerSettings& settings, QWidget* parent, QString keptPasswordMark = {});
    QTableWidget* table() const { return table_; }
    // The editor of the row (capability index), or null.
    QWidget* editorAt(int row) const;
    void rebuild();
    void editFieldAtIndex(int row);

  private:
    ContainerSettings& settings_;
    const QString keptPasswordMark_;
    QTableWidget* table_ = nullptr;
};

}  // namespace Ui::AddCamera
