// The maps page of the recorder settings: the recorder's maps (a name and a
// JPEG picture each, with cameras placed on it) with Add, Edit and Remove,
// and the sheet in which a new map gets its name and picture file.
//
// The list and every change (add with the picture upload 148, update of a
// map's placements, remove) go through the recorder model's map store, which
// outlives the settings window: a change saved just before the window
// closes still reaches the recorder, and the list read after it still
// reaches the viewer's own maps (the recorder Container's named child
// "Maps", which the Maps menu reads). The page fetches the pictures (147)
// itself, only for maps that have none yet, and keeps them on those maps.
// After every change the list is read again, whether the change worked or
// not.
//
// A picture file is checked before anything is sent: it must hold a JPEG
// picture no larger than the recorder takes.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "viewer/recorder/RecorderModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Viewer {
class Logger;
}

namespace Ui::Settings {

// Ends with 1 for Add, 0 for Cancel.
class QVAddMapSheet final : public QDialog {
    Q_OBJECT

  public:
    explicit QVAddMapSheet(QWidget* parent = nullptr);

    QString name() const;
    QString filename() const { return filename_; }
    void setFilename(const QString& path);
    // Lets the user choose a .jpg file.
    void onBrowse();

    QLineEdit* nameField() const { return name_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

  private:
    QString filename_;
    QLineEdit* name_;
    QLabel* file_;
    QPushButton* browseButton_;
    QPushButton* addButton_;
    QPushButton* cancelButton_;
};

// Opens the map edit sheet over `window` on the map; `ended` receives the
// sheet's return code and, for 1 (Save), the edited copy of the map.
using MapEditor = std::function<void(QWidget* window, QVLib::Container* map,
                                     std::function<void(int code, QVLib::Container* edited)> ended)>;

class QVRecMapsListControl final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kOpenFailed = "Could not open the image file";
    static constexpr const char* kNotJpeg = "This is not a JPEG image file";
    static constexpr const char* kTooLarge = "The image is larger than the Recorder accepts (2 MB)";
    static constexpr const char* kAddFailed = "Could not add the map";
    static constexpr const char* kUpdateFailed = "Could not update the map";
    // The largest picture the recorder stores.
    static constexpr std::size_t kMaxPictureBytes = 2 * 1024 * 1024;
    static constexpr const char* kBoundary = "BoundaryMacClient";

    // Reads and changes the model's map store (the recorder client's);
    // without a model, one of the pane's own over `server`, whose lists are
    // merged into the server's maps. Throws std::logic_error("zero server")
    // without a server Container.
    explicit QVRecMapsListControl(std::shared_ptr<Bridge::QVMIServer> server,
                                  std::shared_ptr<Viewer::Logger> log, MapEditor editor = {},
                                  QWidget* parent = nullptr,
                                  Viewer::Recorder::RecorderModel* model = nullptr);
    ~QVRecMapsListControl() override;

    // The picture upload's body: one form part named "file" holding the
    // JPEG bytes.
    static std::vector<uint8_t> createJPEGBody(const QVLib::AutoVideoSample& jpeg);

    void refresh();
    void onAdd();
    void onEdit();
    void onRemove();
    // Adds the map with that picture file (the add sheet's Add).
    void addMap(const QString& name, const QString& path);

    // The recorder Container's "Maps" child (made when missing).
    QVLib::Container* mapsGroup() const;
    bool canEdit() const;
    // The add sheet now open; null when none.
    QVAddMapSheet* openAddSheet() const { return addSheet_; }

    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* removeButton() const { return removeButton_; }

  private:
    void reload();
    void requestMissingImages();
    void updateButtons();
    void requestImage(int mapId);
    // The selected row's map: its record, and the viewer's own map with
    // that Id (its picture and placements, for the edit sheet).
    const Viewer::Recorder::MapRecord* selectedRecord() const;
    QVLib::Container* selectedMap() const;
    void sendUpdate(const QVLib::Container& edited);
    void removeMap(int mapId);
    void failed(const char* message, const std::string& error, const QString& comment = {});
    // A change's outcome as the page tells it; shown even when the page has
    // gone by then (the store outlives it). A failure reads the list again.
    Viewer::Recorder::ResourceStore::Done tellFailure(const char* message) const;

    std::shared_ptr<Bridge::QVMIServer> server_;
    std::shared_ptr<Viewer::Logger> log_;
    MapEditor editor_;
    std::unique_ptr<Viewer::Recorder::RecorderModel> ownModel_;
    QPointer<Viewer::Recorder::MapStore> store_;
    QTableWidget* table_;
    QPushButton* addButton_;
    QPushButton* editButton_;
    QPushButton* removeButton_;
    QVAddMapSheet* addSheet_ = nullptr;
    // The maps being removed: out of the list before the recorder answers.
    std::set<int> removing_;
    // The ids of the rows, in the table's order.
    std::vector<int> rowIds_;
    std::map<int, std::unique_ptr<Bridge::RecorderJob>> imageRequests_;
};

}  // namespace Ui::Settings
