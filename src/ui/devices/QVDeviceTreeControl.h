// The cameras sidebar of the document window: a tree of the viewer's clients
// with their cameras and their saved pictures and movies, a row of edit, add,
// remove and search buttons, and the add menu.
//
// The tree keeps a reference to every Container it lists, so a row never
// points at a Container that went away before the next rebuild.
//
// Threads: main thread only.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "ui/devices/QVDeviceControl.h"

class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace Ui {

// The predicates behind the sidebar's buttons and menu items.
namespace DeviceRules {
// Parameter of a recorder client (and, inherited, its cameras): non-zero
// while the recorder is reachable.
inline constexpr QVLib::ParamName kOnlineState = static_cast<QVLib::ParamName>(10007);
// Parameters of a recorder client's entry: why it cannot connect (empty
// while it can), and the fingerprint of a certificate offered for trust.
inline constexpr QVLib::ParamName kConnectionError = static_cast<QVLib::ParamName>(10031);
inline constexpr QVLib::ParamName kOfferedCertificate = static_cast<QVLib::ParamName>(10032);
// Role (inherited) of a user who may only watch.
inline constexpr int kViewOnlyRole = 1;

// Online when no level from the Container up to its server says otherwise:
// a camera's own state (the recorder lost it) and its recorder's both count.
bool isOnline(const QVLib::Container* c);
// The recorder service of this computer's entry.
bool isLocal(const QVLib::Container* c);
// A saved picture or movie, or a camera's group of them.
bool isSavedItem(const QVLib::Container* c);
bool isSavedEntry(const QVLib::Container* c);
bool canRemove(const QVLib::Container* c, bool topLevel);
bool canEdit(const QVLib::Container* c, bool topLevel);
bool canView(const QVLib::Container* c);
bool canSearch(const QVLib::Container* c);
}  // namespace DeviceRules

class DeviceTreeWidget;

class QVDeviceTreeControl final : public QVDeviceControl {
  public:
    // The title of the tree's one column and of its add menu entry.
    static constexpr const char* kTitle = "Cameras";
    static constexpr const char* kAddCameraTitle = "Add Camera...";
    // What a dragged camera carries besides its name (its CurrentUUID); the
    // tiles accept drops of this type.
    static constexpr const char* kCameraMimeType = "qv_dnd_camera_type";

    QVDeviceTreeControl();
    ~QVDeviceTreeControl() override;

    void setDelegate(QVDeviceControlDelegate* delegate) override { delegate_ = delegate; }
    QWidget* view() override;
    QMenu* addMenu() override;
    void addKnownService(const std::string& bonjourName) override;
    void removeKnownService(const std::string& bonjourName) override;
    bool isKnownService(const std::string& bonjourName) const {
        return knownServices_.count(bonjourName) != 0;
    }
    void showItem(QVLib::Container* container) override;
    void selectContainer(QVLib::Container* container) override;
    void updateContainer(QVLib::Container* container) override;
    void setRootContainer(QVLib::Container* root) override;
    QVLib::Container* selectedContainer() const override;
    bool canEditContainer(QVLib::Container* container) const override;
    bool canRemoveContainer(QVLib::Container* container) const override;
    bool canSearchContainer(QVLib::Container* container) const override;
    bool canViewContainer(QVLib::Container* container) const override;
    void onSearchDevice() override;

    // The tree and its buttons (edit, add, remove, search), for the window
    // and for tests.
    QTreeWidget* tree() const;
    QToolButton* editButton() const { return edit_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QToolButton* searchButton() const { return search_; }
    // The row of a listed Container, or null.
    QTreeWidgetItem* itemFor(const QVLib::Container* container) const;
    QVLib::Container* containerOf(const QTreeWidgetItem* item) const;

    // Open (double click): view what can be viewed, else edit what can be
    // edited. Delete: remove what can be removed.
    void openItem(QTreeWidgetItem* item);
    void deleteItem(QTreeWidgetItem* item);

    // Asks the user, in an alert modal to the sidebar's window and answered
    // later, whether to trust the certificate a server entry offers; on
    // "Trust" pins it (CertificatePin) and has the delegate connect again.
    // Done by itself the first time an entry offers a certificate.
    void askToTrustCertificate(QVLib::Container* server);
    static constexpr const char* kTrustTitle = "Trust";

  private:
    void addRows(QTreeWidgetItem* parent, QVLib::Container* container);
    void fillRow(QTreeWidgetItem* item, QVLib::Container* container) const;
    void fillRows(QTreeWidgetItem* item);
    // Asks about an offered certificate once per entry and fingerprint.
    void offerCertificate(QVLib::Container* container);
    bool isTopLevel(const QVLib::Container* container) const;
    void onSelectionChanged();
    void updateButtons(QVLib::Container* selected);

    QVDeviceControlDelegate* delegate_ = nullptr;
    // Deleted with the control unless a parent took it.
    QPointer<QWidget> view_;
    DeviceTreeWidget* tree_ = nullptr;
    QMenu* addMenu_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* remove_ = nullptr;
    QToolButton* search_ = nullptr;
    std::set<std::string> knownServices_;
    QVLib::AutoContainer root_;
    // Every listed Container, held until the next rebuild.
    std::vector<QVLib::AutoContainer> held_;
    std::unordered_map<const QVLib::Container*, QTreeWidgetItem*> rows_;
    bool rebuilding_ = false;
    // The fingerprints already asked about, by entry (CurrentUUID), and
    // whether an alert is open.
    std::set<std::pair<std::string, std::string>> askedCertificates_;
    bool asking_ = false;
};

}  // namespace Ui
