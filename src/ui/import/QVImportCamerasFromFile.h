// Page 5 of the import wizard: a drop target for the older viewer's
// preferences file. The file is read off the GUI thread (it is bounded to
// OlderViewerSettings::kMaxFileBytes), and the cameras of its clients whose
// drivers this program knows become the page's camera list. The reading
// thread is one of the viewer's background work.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "viewer/context/work/BackgroundWork.h"

class QLabel;

namespace QVLib {
class DriverRegistry;
}

namespace Ui::Import {

class QVImportCamerasFromFile final : public QWidget {
    Q_OBJECT

  public:
    // The older viewer's preferences folder, put on the clipboard for the
    // user to find the file with.
    static constexpr const char* kPreferencesFolder =
        "~/Library/Containers/com.velmora.mac.pellion2/Data/Library/Preferences";

    // `background` none: the page's own.
    QVImportCamerasFromFile(const QVLib::DriverRegistry& drivers,
                            std::shared_ptr<Viewer::BackgroundWork> background = {},
                            QWidget* parent = nullptr);
    ~QVImportCamerasFromFile() override;

    // Prepares the page: the folder on the clipboard, an empty status.
    void setup();
    // Reads the file (as a drop does) and replaces the camera list.
    void readFile(const QString& path);

    // A Container whose children are the cameras read; empty before a drop.
    QVLib::Container* cameras() const { return cameras_.get(); }
    QString status() const { return status_; }

  signals:
    // A dropped file has been read (or refused).
    void fileRead();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void setStatus(const QString& status);

    const QVLib::DriverRegistry& drivers_;
    std::shared_ptr<Viewer::BackgroundWork> background_;
    QVLib::AutoContainer cameras_;
    QString status_;
    QLabel* statusLabel_;
    std::shared_ptr<QVImportCamerasFromFile*> self_;
};

}  // namespace Ui::Import
