// The import wizard: copies camera definitions from another recorder service
// on this computer (found by the port scan) or from the older viewer's
// preferences file into the local recorder, one camera at a time.
//
// Six pages, moved through with Back and Next:
//   0 choose source, 1 choose app (port scan), 2 choose cameras,
//   3 review camera (k of n added), 4 finished, 5 drop file.
//
// The other recorder is asked for its cameras with the user name and the
// password (or local access token) given on page 1, or with the access text
// that application published for its port; recorders of this system answer
// nothing without a login.
//
// Threads: main thread only; requests answer on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"
#include "ui/import/QVImportPortPicker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace QVLib {
class DriverRegistry;
}

namespace Viewer {
class BackgroundWork;
}

namespace Ui::Import {

class QVImportCamerasFromFile;

class QVImportCamerasWizardSheet final : public QWidget {
    Q_OBJECT

  public:
    enum Page { kSourcePage, kPortsPage, kCamerasPage, kReviewPage, kFinishedPage, kDropPage };

    // The recorder server object for another recorder's Container (address,
    // port, protocol, credentials and the recorder driver set).
    using SourceServerMaker = std::function<std::shared_ptr<Bridge::QVMIServer>(QVLib::AutoContainer server)>;
    // Servers that send through the loaders.
    static SourceServerMaker sourceServers(Bridge::LoaderFactoryPtr loaders);

    struct Options {
        QVImportPortPicker::Options scan;
        // Where the dropped file is read; none: the file page's own.
        std::shared_ptr<Viewer::BackgroundWork> background;
    };

    // `localServer` receives the cameras. The window deletes itself when closed.
    QVImportCamerasWizardSheet(std::shared_ptr<Bridge::QVMIServer> localServer,
                               SourceServerMaker sourceServers, const QVLib::DriverRegistry& drivers,
                               Platform::ITimerService& timers, Options options = {},
                               QWidget* parent = nullptr);
    ~QVImportCamerasWizardSheet() override;

    // The buttons.
    void onNext();
    void onBack();
    // Page 0's choice, by application name ("Brevanto" when empty).
    void onChooseSource(const QString& appName);
    // Page 0's way to the drop page.
    void importFromFile();

    int state() const { return state_; }
    int currentPage() const;
    bool canGoBack() const;
    bool canGoNext() const;
    int source() const { return source_; }
    QString sourceStatus() const { return sourceStatus_; }
    QString appName() const { return appName_; }
    QString localAccessName() const { return localAccessName_; }
    QString camerasStatus() const { return camerasStatus_; }
    QString cameraName() const { return cameraName_; }
    QString address() const;
    QString password() const;
    void setPassword(const QString& password);
    bool isPasswordVisible() const { return passwordVisible_; }
    int importedCount() const { return importedCount_; }
    int totalCount() const { return totalCount_; }
    // "k of n cameras added" as page 3 shows it.
    QString countText() const;

    QVImportPortPicker* portView() const { return portView_; }
    QVImportCamerasFromFile* importFileView() const { return importFileView_; }
    QTableWidget* camerasTable() const { return camerasTable_; }
    QLineEdit* userNameField() const { return userName_; }
    QLineEdit* loginPasswordField() const { return loginPassword_; }
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* backButton() const { return backButton_; }
    // The listed cameras (page 2).
    QVLib::Container* loadedCameras() const { return loadedCameras_.get(); }

    static const QStringList& applicationNames();

  signals:
    void stateChanged(int state);
    // Page 2's list has been loaded (or failed to load).
    void camerasLoaded();
    // An add-camera request has been answered.
    void cameraAdded(bool ok);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void enter(int state, int page);
    void setButtons(bool back, bool next);
    void listSharedMemory();
    void nextAfterScanning();
    void getCamerasFromPort(int port);
    void setAllCameras(QVLib::AutoContainer cameras);
    void nextAfterLoadingCameras();
    void importPreviewNextCamera();
    void importNextCamera();
    void completeImport();
    void nextAfterImportFromFile();
    void backToSource();
    void alert(const QString& title, const QString& message);
    void setCamerasStatus(const QString& status);

    std::shared_ptr<Bridge::QVMIServer> localServer_;
    SourceServerMaker sourceServers_;
    const QVLib::DriverRegistry& drivers_;
    Platform::ITimerService& timers_;
    int state_ = 0;
    int source_ = 2;
    QString sourceStatus_;
    QString appName_;
    QString localAccessName_;
    QString camerasStatus_;
    QString cameraName_;
    bool passwordVisible_ = true;
    int importedCount_ = 0;
    int totalCount_ = 0;
    QVLib::AutoContainer loadedCameras_;
    std::vector<QVLib::AutoContainer> camerasToImport_;
    std::shared_ptr<Bridge::QVMIServer> sourceServer_;
    std::unique_ptr<Bridge::RecorderJob> listJob_;
    std::unique_ptr<Bridge::RecorderJob> addJob_;

    QStackedWidget* pages_;
    QComboBox* sourcePicker_;
    QLabel* sourceStatusLabel_;
    QVImportPortPicker* portView_;
    QLineEdit* userName_;
    QLineEdit* loginPassword_;
    QTableWidget* camerasTable_;
    QLabel* camerasStatusLabel_;
    QLabel* reviewName_;
    QLabel* reviewAddress_;
    QLineEdit* reviewPassword_;
    QLabel* reviewCount_;
    QVImportCamerasFromFile* importFileView_;
    QPushButton* backButton_;
    QPushButton* nextButton_;
};

}  // namespace Ui::Import
