#include "ui/settings/RecorderSheet.h"

#include <stdexcept>

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/widgets/Sheets.h"
#include "ui/maps/MapEditSheet.h"
#include "ui/settings/SchedulesPane.h"
#include "ui/theme/Theme.h"
#include "viewer/clients/ClientInterfaces.h"

namespace Ui::Settings {

QVRecMaintenanceControl2::QVRecMaintenanceControl2(QDialog* parentSheet, QWidget* parent)
    : QWidget(parent),
      parentSheet_(parentSheet),
      resetButton_(new QPushButton(tr("Reset All Settings"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(resetButton_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    connect(resetButton_, &QPushButton::clicked, this, &QVRecMaintenanceControl2::onReset);
}

void QVRecMaintenanceControl2::onReset() {
    QPointer<QVRecMaintenanceControl2> self(this);
    Platform::showAlert(window(), tr(kQuestion), tr(kWarning), {tr("Reset All"), tr("Cancel")},
                        [self](int chosen) {
                            if (self == nullptr || chosen != 0) return;
                            // Told first: ending the sheet may delete this pane.
                            QPointer<QDialog> sheet(self->parentSheet_);
                            emit self->resetAll();
                            if (sheet != nullptr) sheet->done(0);
                        });
}

namespace {

// The sheet needs a recorder with a device API; it refuses anything else
// before it makes any of its parts.
std::shared_ptr<Bridge::QVMIServer> requireRecorder(std::shared_ptr<Bridge::QVMIServer> server) {
    if (!server || server->container() == nullptr || server->container()->getApi() == nullptr)
        throw std::logic_error("null in QVRecorderSheet");
    return server;
}

}  // namespace

const std::vector<QVRecorderSheet::Page>& QVRecorderSheet::segmentPages() {
    static const std::vector<Page> pages{Page::Cameras, Page::Schedules, Page::Email, Page::Ftp, Page::Maps};
    return pages;
}

QVRecorderSheet::QVRecorderSheet(Viewer::QVIClient* client, std::shared_ptr<Bridge::QVMIServer> server,
                                 std::shared_ptr<Viewer::Logger> log, Platform::ITimerService& timers,
                                 CameraSheets sheets, Options options, QWidget* parent)
    : QDialog(parent),
      server_(requireRecorder(std::move(server))),
      options_(options),
      toolbar_(new QTabBar(this)),
      pages_(new QStackedLayout),
      closeButton_(new QPushButton(tr("Close"), this)),
      postInit_(timers) {
    setWindowTitle(tr("Recorder Settings"));

    for (const char* label : {"Cameras", "Schedules", "Email", "FTP", "Maps"}) toolbar_->addTab(tr(label));
    toolbar_->setExpanding(false);

    const UrlOpener openUrl = sheets.openUrl;
    cameras_ = new QVRecCamerasListControl(client, server_, log, timers, std::move(sheets), this);
    schedules_ = new QVRecSchedulesListControl(server_, log, this,
                                               client != nullptr ? client->recorderModel() : nullptr);
    email_ = new QVEmailAccountControl(server_, openUrl, this);
    ftp_ = new QVFtpAccountControl(server_, openUrl, this);
    ftp_->setAppSite(options_.appSite);
    MapEditor editMap = options_.editMap;
    if (!editMap) {
        // The map edit sheet over the sheet; Save hands its copy back.
        editMap = [this, &timers](QWidget* window, QVLib::Container* map,
                                  std::function<void(int, QVLib::Container*)> ended) {
            auto* sheet = new Maps::QVRecMapEditControl(server_->container(), map, timers, window);
            QPointer<Maps::QVRecMapEditControl> edit(sheet);
            Platform::openSheet(sheet, [edit, ended = std::move(ended)](int code) {
                ended(code, code == 1 && edit ? edit->editingMap() : nullptr);
            });
        };
    }
    maps_ = new QVRecMapsListControl(server_, log, std::move(editMap), this,
                                     client != nullptr ? client->recorderModel() : nullptr);
    maintenance_ = new QVRecMaintenanceControl2(this, this);
    connect(maintenance_, &QVRecMaintenanceControl2::resetAll, this, &QVRecorderSheet::resetAllRequested);
    cameras_->setIsAddCameraOnLaunch(options_.addCameraOnLaunch);
    for (QWidget* pane :
         {static_cast<QWidget*>(cameras_), static_cast<QWidget*>(schedules_), static_cast<QWidget*>(email_),
          static_cast<QWidget*>(ftp_), static_cast<QWidget*>(maps_), static_cast<QWidget*>(maintenance_)})
        pages_->addWidget(pane);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(toolbar_, 0, Qt::AlignHCenter);
    layout->addLayout(pages_, 1);
    layout->addLayout(bottom);

    connect(toolbar_, &QTabBar::currentChanged, this, [this](int segment) {
        if (segment >= 0 && segment < static_cast<int>(segmentPages().size()))
            setPage(segmentPages()[segment]);
    });
    connect(closeButton_, &QPushButton::clicked, this, &QVRecorderSheet::onClose);

    setPage(paneFor(options_.firstPage) != nullptr ? options_.firstPage : Page::Cameras);
    if (options_.removeCameraId != 0 || options_.editCameraId != 0)
        postInit_.start(kPostInitDelay, [this] { postInit(); });
    QVMacTheme::setSheetBackColor(*this);
    resize(820, 520);
}

QVRecorderSheet::~QVRecorderSheet() = default;

QWidget* QVRecorderSheet::paneFor(Page page) const {
    switch (page) {
        case Page::Cameras:
            return cameras_;
        case Page::Schedules:
            return schedules_;
        case Page::Email:
            return email_;
        case Page::Ftp:
            return ftp_;
        case Page::Maintenance:
            return maintenance_;
        case Page::Maps:
            return maps_;
    }
    return nullptr;
}

QWidget* QVRecorderSheet::currentPane() const {
    return pages_->currentWidget();
}

void QVRecorderSheet::setPage(Page page) {
    QWidget* pane = paneFor(page);
    if (pane == nullptr) throw std::logic_error("invalid page");
    if (page == Page::Cameras) cameras_->refresh();
    if (page == Page::Schedules) schedules_->refresh();
    if (page == Page::Maps) maps_->refresh();
    pages_->setCurrentWidget(pane);
    page_ = page;
    // Keep the toolbar in step when the page was chosen from code.
    for (std::size_t i = 0; i < segmentPages().size(); ++i)
        if (segmentPages()[i] == page && toolbar_->currentIndex() != static_cast<int>(i)) {
            const QSignalBlocker quiet(toolbar_);
            toolbar_->setCurrentIndex(static_cast<int>(i));
        }
}

void QVRecorderSheet::postInit() {
    if (options_.removeCameraId != 0)
        cameras_->removeCameraWithId(options_.removeCameraId);
    else if (options_.editCameraId != 0)
        cameras_->editCameraWithId(options_.editCameraId);
}

void QVRecorderSheet::onClose() {
    postInit_.cancel();
    done(0);
}

}  // namespace Ui::Settings
