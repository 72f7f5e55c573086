// The device tree of the cameras sidebar: an item model over the viewer's
// Containers (servers, their cameras, the cameras' snapshot and movie groups
// and the saved items) and the outline that shows it, with the look-ups by
// identity (CurrentUUID) that keep expansion and selection across rebuilds.
//
// The tree does not act on what it shows: selection, opening, thumbnails
// and context menus go to its delegate (the sidebar).
//
// Threads: main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"

class QLabel;
class QMenu;
class QWidget;

namespace Ui {

// The item model: one row per shown Container, two columns (the icon or
// thumbnail first, then the title). Rows are built once per setRoot and hold
// a reference to their Container until the next one.
class QVDeviceTreeModel final : public QAbstractItemModel {
  public:
    static constexpr int kIconColumn = 0;
    static constexpr int kNameColumn = 1;
    enum Roles {
        ContainerRole = Qt::UserRole + 1,  // the row's Container (quintptr)
        TitleRole,                         // the title alone
        SubtitleRole,                      // the free-space line, when there is one
        SubtitleColorRole,                 // its colour
        IconNameRole,                      // "online", "offline", "thumbnail", "emptyCell", or none;
                                           // a camera's two with " offline" while it is offline
        GroupRole,                         // true for a group row
    };
    // Thumbnails: composed at this size (pixels).
    static constexpr int kThumbWidth = 80;
    static constexpr int kThumbHeight = 60;
    // Row heights (pixels).
    static constexpr int kServerRowHeight = 36;
    static constexpr int kSmallRowHeight = 16;
    static constexpr int kCameraRowHeight = 45;
    // What a dragged camera carries besides its name: its CurrentUUID. The
    // tiles and the map editor accept drops of this type.
    static constexpr const char* kCameraMimeType = "qv_dnd_camera_type";

    explicit QVDeviceTreeModel(QObject* parent = nullptr);
    ~QVDeviceTreeModel() override;

    // Rebuilds every row from the root's ordered children (a model reset).
    void setRoot(QVLib::Container* root);
    QVLib::Container* root() const { return rootContainer_.get(); }

    // Called (later, from the event loop, never from inside data()) for a
    // row whose thumbnail has no picture yet; at most once per Container and
    // rebuild.
    void setThumbnailRequest(std::function<void(QVLib::Container*)> request) {
        requestThumb_ = std::move(request);
    }

    QVLib::Container* containerAt(const QModelIndex& index) const;
    // The first row, depth first (a row before its children), whose own
    // Container holds this CurrentUUID; invalid when none or uuid is empty.
    QModelIndex indexForUuid(const std::string& uuid) const;
    // The row of the Container's identity (its CurrentUUID, inherited).
    QModelIndex indexForContainer(const QVLib::Container* container) const;
    // Redraws the row and every row below it.
    void refresh(const QModelIndex& index);

    // A direct child of the root.
    bool isRecorder(const QVLib::Container* container) const;
    // Top-level rows, cameras and saved snapshots and movies.
    bool canHaveIcon(const QVLib::Container* container) const;
    // Top-level rows and a camera's snapshot and movie groups, when the
    // theme shows groups.
    bool isGroupRow(const QModelIndex& index) const;

    // The free-space line of a recorder and its colour: the percentage of
    // Available over Capacity, truncated; "Disk is full!" for none.
    struct FreeSpace {
        int percent = 0;
        QString text;
        QColor color;
    };
    static FreeSpace freeSpace(double available, double capacity);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const Node* node, int column = 0) const;
    QVariant titleData(const Node& node, int role) const;
    QVariant iconData(const Node& node, int role) const;
    void askForThumbnail(QVLib::Container* container) const;

    std::unique_ptr<Node> rootNode_;
    QVLib::AutoContainer rootContainer_;
    std::function<void(QVLib::Container*)> requestThumb_;
    // Containers whose thumbnail was asked for since the last rebuild.
    mutable std::vector<const QVLib::Container*> asked_;
};

class QVDeviceTree;

// What the tree tells its owner: the owner's handlers, each of which may be
// empty. Held by value, so the tree reaches its owner only through them.
struct QVDeviceTreeDelegate {
    std::function<void(QVDeviceTree* tree, QVLib::Container* container)> deviceTreeItemSelected;
    std::function<void(QVDeviceTree* tree, QVLib::Container* container)> deviceTreeRequestThumbImage;
    std::function<void(QVDeviceTree* tree, QVLib::Container* container)> deviceTreeDoubleAction;
    // The context menu for a row (null container: no row); the tree shows
    // it and deletes it when it closes. Null: no menu.
    std::function<QMenu*(QVDeviceTree* tree, QVLib::Container* container)> deviceTreeMenuForItem;
};

class DeviceOutlineView;

// The tree's view (a header label over the outline) and its operations.
class QVDeviceTree {
  public:
    static constexpr int kNotInTree = -100;

    QVDeviceTree();
    ~QVDeviceTree();
    QVDeviceTree(const QVDeviceTree&) = delete;
    QVDeviceTree& operator=(const QVDeviceTree&) = delete;

    void setDelegate(QVDeviceTreeDelegate delegate) { delegate_ = std::move(delegate); }
    // The view (a parent takes it; otherwise deleted with the tree).
    QWidget* view() const { return view_; }
    QTreeView* outline() const;
    QVDeviceTreeModel* model() const { return model_; }
    QLabel* titleLabel() const { return titleLabel_; }

    void setTitle(const QString& title);
    QVLib::Container* container() const { return model_->root(); }
    // Rebuilds from a new root and restores, by CurrentUUID, the rows that
    // were expanded and the selection (else the first row), which it
    // reports to the delegate.
    void setContainer(QVLib::Container* root);
    QVLib::Container* selectedContainer() const;
    // The first visible row, in row order, whose Container holds `value` for
    // `param` (inherited), or invalid.
    QModelIndex itemForParam(QVLib::ParamName param, const std::string& value) const;
    void updateContainer(QVLib::Container* container);
    // Expands the Container's ancestors and itself, selects it and scrolls
    // to it: 0, or kNotInTree.
    int showItem(QVLib::Container* container);
    // Selects a visible row; otherwise clears the selection and reports
    // the Container (which may be null) to the delegate.
    void selectContainer(QVLib::Container* container);
    void deselectAll();
    void reload();
    bool isRecorder(const QVLib::Container* container) const { return model_->isRecorder(container); }
    bool canHaveIcon(const QVLib::Container* container) const { return model_->canHaveIcon(container); }

    // The visible rows in row order (expanded parents only).
    std::vector<QModelIndex> visibleRows() const;

    // Mouse handling, also called by tests: a click on a row's column, a
    // double click, and the context menu for a point in the outline's
    // viewport (the menu is returned, not shown).
    void onClick(const QModelIndex& index);
    void onDoubleClick();
    QMenu* menuForPosition(const QPoint& viewportPos);

  private:
    friend class DeviceOutlineView;
    void onSelectionChanged();

    QVDeviceTreeDelegate delegate_;
    QPointer<QWidget> view_;
    QLabel* titleLabel_ = nullptr;
    // Children of the view, which a window may delete first.
    QPointer<DeviceOutlineView> outline_;
    QPointer<QVDeviceTreeModel> model_;
    bool rebuilding_ = false;
};

}  // namespace Ui
