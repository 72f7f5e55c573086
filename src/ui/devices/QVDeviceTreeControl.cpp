#include "ui/devices/QVDeviceTreeControl.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "devices/PseudoDrivers.h"
#include "platform/widgets/Sheets.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;

namespace DeviceRules {

bool isOnline(const Container* c) {
    if (c == nullptr || c->getParamInt(kOnlineState, true) == 0) return false;
    // The nearest state says online; a level above may still say offline
    // (a camera that was online before its recorder went away).
    for (const Container* level = c; level; level = level->getParent())
        if (level->hasParam(kOnlineState, false) && level->getParamInt(kOnlineState, false) == 0)
            return false;
    return true;
}

bool isLocal(const Container* c) {
    return c != nullptr && c->getParam(ParamName::L, false) == "local";
}

bool isSavedEntry(const Container* c) {
    const QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    return api != nullptr &&
           (api == QVLib::SnapshotApi::getInstance() || api == QVLib::MovieApi::getInstance());
}

bool isSavedItem(const Container* c) {
    const QVLib::IHttpApi* api = c ? c->getApi() : nullptr;
    return isSavedEntry(c) || (api != nullptr && (api == QVLib::SnapshotGroupApi::getInstance() ||
                                                  api == QVLib::MovieGroupApi::getInstance()));
}

namespace {
bool isOnlineCamera(const Container* c) {
    return isOnline(c) && c->getParamInt(ParamName::IsCamera, false) != 0;
}
}  // namespace

bool canRemove(const Container* c, bool topLevel) {
    if (c == nullptr) return false;
    // A server whose client says it cannot be reached can be let go (this
    // computer's own recorder stays); reachable servers are disconnected
    // elsewhere.
    if (topLevel) return !isLocal(c) && c->hasParam(kOnlineState, false) && !isOnline(c);
    if (isSavedItem(c)) return true;
    return isOnlineCamera(c);
}

bool canEdit(const Container* c, bool topLevel) {
    if (c == nullptr || c->getParamInt(ParamName::Role, true) == kViewOnlyRole) return false;
    if (isOnlineCamera(c)) return true;
    return topLevel;
}

bool canView(const Container* c) {
    if (c == nullptr) return false;
    if (isSavedEntry(c)) return true;
    return isOnlineCamera(c);
}

bool canSearch(const Container* c) {
    return c != nullptr && c->getParamInt(ParamName::IsRecording, true) != 0 && isOnline(c);
}

}  // namespace DeviceRules

namespace {

constexpr int kContainerRole = Qt::UserRole + 1;
const QColor kOnlineColor(40, 170, 60);
const QColor kOfflineColor(150, 150, 150);

bool isCamera(const Container* c) {
    return c != nullptr && c->getParamInt(ParamName::IsCamera, false) != 0;
}

}  // namespace

// The tree view: drags camera rows out, and hands Delete and double clicks to
// its control.
class DeviceTreeWidget final : public QTreeWidget {
  public:
    explicit DeviceTreeWidget(QVDeviceTreeControl* control) : control_(control) {}
    void detach() { control_ = nullptr; }

  protected:
    QStringList mimeTypes() const override {
        return {QStringLiteral("text/plain"), QString::fromLatin1(QVDeviceTreeControl::kCameraMimeType)};
    }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (control_ == nullptr || items.size() != 1) return nullptr;
        const Container* camera = control_->containerOf(items.front());
        if (!isCamera(camera)) return nullptr;
        auto* data = new QMimeData;
        data->setText(QString::fromStdString(camera->getParam(ParamName::Name, true)));
        data->setData(QString::fromLatin1(QVDeviceTreeControl::kCameraMimeType),
                      QByteArray::fromStdString(camera->getParam(ParamName::CurrentUUID, true)));
        return data;
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (control_ != nullptr && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
            control_->deleteItem(currentItem());
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

  private:
    QVDeviceTreeControl* control_;
};

QVDeviceTreeControl::QVDeviceTreeControl() {
    view_ = new QWidget;
    view_->setObjectName("camerasSidebar");
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tree_ = new DeviceTreeWidget(this);
    tree_->setObjectName("deviceTree");
    tree_->setColumnCount(1);
    tree_->setHeaderLabels({kTitle});
    tree_->header()->setStretchLastSection(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setDragEnabled(true);
    tree_->setDragDropMode(QAbstractItemView::DragOnly);
    tree_->setDefaultDropAction(Qt::CopyAction);
    column->addWidget(tree_, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    const auto button = [&](const char* text, const char* name) {
        auto* b = new QToolButton(view_);
        b->setText(text);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };
    edit_ = button("Edit", "buttonEdit");
    add_ = button("+", "buttonAdd");
    remove_ = button("-", "buttonRemove");
    search_ = button("Search", "buttonSearch");
    row->addStretch(1);
    column->addLayout(row);

    addMenu_ = new QMenu(view_);
    addMenu_->setObjectName("addMenu");
    QAction* addCamera = addMenu_->addAction(kAddCameraTitle);
    QObject::connect(addCamera, &QAction::triggered, view_, [this] {
        if (delegate_) delegate_->deviceControlAddDevice(this, nullptr, nullptr, nullptr, 0, false);
    });
    add_->setMenu(addMenu_);
    add_->setPopupMode(QToolButton::InstantPopup);

    QObject::connect(edit_, &QToolButton::clicked, view_, [this] {
        if (delegate_) delegate_->deviceControlShowPreferences(this, selectedContainer());
    });
    QObject::connect(remove_, &QToolButton::clicked, view_, [this] { deleteItem(tree_->currentItem()); });
    QObject::connect(search_, &QToolButton::clicked, view_, [this] { onSearchDevice(); });
    QObject::connect(tree_, &QTreeWidget::itemSelectionChanged, view_, [this] { onSelectionChanged(); });
    QObject::connect(tree_, &QTreeWidget::itemDoubleClicked, view_,
                     [this](QTreeWidgetItem* item, int) { openItem(item); });
    updateButtons(nullptr);
}

QVDeviceTreeControl::~QVDeviceTreeControl() {
    if (tree_) tree_->detach();
    delegate_ = nullptr;
    if (view_) {
        // The window that took the view deletes it; the connections made
        // here end with the control.
        QObject::disconnect(tree_, nullptr, view_, nullptr);
        for (QToolButton* b : {edit_, remove_, search_}) QObject::disconnect(b, nullptr, view_, nullptr);
        for (QAction* a : addMenu_->actions()) QObject::disconnect(a, nullptr, view_, nullptr);
        if (view_->parent() == nullptr) delete view_.data();
    }
}

QWidget* QVDeviceTreeControl::view() {
    return view_;
}

QMenu* QVDeviceTreeControl::addMenu() {
    return addMenu_;
}

QTreeWidget* QVDeviceTreeControl::tree() const {
    return tree_;
}

void QVDeviceTreeControl::addKnownService(const std::string& bonjourName) {
    knownServices_.insert(bonjourName);
}

void QVDeviceTreeControl::removeKnownService(const std::string& bonjourName) {
    knownServices_.erase(bonjourName);
}

QTreeWidgetItem* QVDeviceTreeControl::itemFor(const Container* container) const {
    const auto found = rows_.find(container);
    return found == rows_.end() ? nullptr : found->second;
}

Container* QVDeviceTreeControl::containerOf(const QTreeWidgetItem* item) const {
    if (item == nullptr) return nullptr;
    return reinterpret_cast<Container*>(item->data(0, kContainerRole).value<quintptr>());
}

void QVDeviceTreeControl::fillRow(QTreeWidgetItem* item, Container* container) const {
    std::string name = container->getParam(ParamName::Name, false);
    if (name.empty()) {
        if (const QVLib::IHttpApi* api = container->getApi()) name = api->getFriendlyName();
    }
    const std::string error = container->getParam(DeviceRules::kConnectionError, false);
    // A server's failure to connect shows on its entry, under its name.
    item->setText(0,
                  error.empty() ? QString::fromStdString(name) : QString::fromStdString(name + "\n" + error));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isCamera(container)) flags |= Qt::ItemIsDragEnabled;
    item->setFlags(flags);
    // The online mark: servers and cameras only.
    if (!DeviceRules::isSavedItem(container)) {
        const bool online = DeviceRules::isOnline(container);
        item->setData(0, Qt::DecorationRole, online ? kOnlineColor : kOfflineColor);
        item->setToolTip(0, !error.empty() ? QString::fromStdString(error)
                            : online       ? QStringLiteral("Online")
                                           : QStringLiteral("Offline"));
    }
}

void QVDeviceTreeControl::fillRows(QTreeWidgetItem* item) {
    if (Container* container = containerOf(item)) fillRow(item, container);
    for (int i = 0; i < item->childCount(); ++i) fillRows(item->child(i));
}

void QVDeviceTreeControl::addRows(QTreeWidgetItem* parent, Container* container) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, kContainerRole, QVariant::fromValue(reinterpret_cast<quintptr>(container)));
    fillRow(item, container);
    if (parent)
        parent->addChild(item);
    else
        tree_->addTopLevelItem(item);
    held_.emplace_back(container);
    rows_[container] = item;
    // A camera's own children are its PTZ presets, not rows of the tree.
    if (!isCamera(container))
        for (Container* child : container->getChildren()) addRows(item, child);
    for (const QVLib::ContainerType type : {QVLib::ContainerType::Snapshots, QVLib::ContainerType::Movies})
        if (Container* group = container->findNamedChild(type)) addRows(item, group);
}

void QVDeviceTreeControl::setRootContainer(Container* root) {
    Container* wasSelected = selectedContainer();
    // Holds the old rows' Containers until the new rows are in place.
    std::vector<QVLib::AutoContainer> old;
    old.swap(held_);
    rebuilding_ = true;
    tree_->clear();
    rows_.clear();
    // The viewer's root is listed, never re-parented: the clients' own
    // parent links stay as the manager made them.
    root_ = QVLib::AutoContainer(root);
    if (root)
        for (Container* child : root->getChildren()) addRows(nullptr, child);
    tree_->expandAll();
    QTreeWidgetItem* select = itemFor(wasSelected);
    if (!select && tree_->topLevelItemCount() > 0) select = tree_->topLevelItem(0);
    if (select) tree_->setCurrentItem(select);
    rebuilding_ = false;
    onSelectionChanged();
}

void QVDeviceTreeControl::showItem(Container* container) {
    QTreeWidgetItem* item = itemFor(container);
    if (!item) return;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
}

void QVDeviceTreeControl::selectContainer(Container* container) {
    QTreeWidgetItem* item = itemFor(container);
    if (!item) {
        tree_->clearSelection();
        tree_->setCurrentItem(nullptr);
        return;
    }
    tree_->setCurrentItem(item);
}

void QVDeviceTreeControl::updateContainer(Container* container) {
    // The row and those below it: a server's state shows on its cameras.
    if (QTreeWidgetItem* item = itemFor(container)) fillRows(item);
    if (Container* selected = selectedContainer()) updateButtons(selected);
    if (container && isTopLevel(container)) offerCertificate(container);
}

void QVDeviceTreeControl::offerCertificate(Container* container) {
    const std::string offered = container->getParam(DeviceRules::kOfferedCertificate, false);
    if (offered.empty() || asking_) return;
    if (!askedCertificates_.emplace(container->getParam(ParamName::CurrentUUID, false), offered).second)
        return;
    askToTrustCertificate(container);
}

void QVDeviceTreeControl::askToTrustCertificate(Container* server) {
    if (server == nullptr || !view_) return;
    const std::string offered = server->getParam(DeviceRules::kOfferedCertificate, false);
    if (offered.empty() || asking_) return;
    asking_ = true;
    const QString message = QString::fromStdString(server->getParam(DeviceRules::kConnectionError, false));
    const QString title = QString("Trust the certificate of \"%1\"?")
                              .arg(QString::fromStdString(server->getParam(ParamName::Name, false)));
    // Held until answered; the entry may be gone by then.
    const QVLib::AutoContainer held(server);
    QPointer<QWidget> view = view_;
    Platform::showAlert(view_->window(), title, message, {kTrustTitle, "Cancel"},
                        [this, view, held, offered](int chosen) {
                            if (!view) return;
                            asking_ = false;
                            // Only the certificate that was shown, and only
                            // while the entry is still listed.
                            if (chosen != 0 || !itemFor(held.get()) ||
                                held->getParam(DeviceRules::kOfferedCertificate, false) != offered)
                                return;
                            held->setParam(ParamName::CertificatePin, offered);
                            held->setParam(DeviceRules::kOfferedCertificate, "");
                            updateContainer(held.get());
                            if (delegate_) delegate_->deviceControlUpdateContainer(this, held.get());
                        });
}

Container* QVDeviceTreeControl::selectedContainer() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    return selected.isEmpty() ? nullptr : containerOf(selected.front());
}

bool QVDeviceTreeControl::isTopLevel(const Container* container) const {
    return container != nullptr && root_ && container->getParent() == root_.get() &&
           root_->hasChild(container);
}

bool QVDeviceTreeControl::canEditContainer(Container* container) const {
    return DeviceRules::canEdit(container, isTopLevel(container));
}

bool QVDeviceTreeControl::canRemoveContainer(Container* container) const {
    return DeviceRules::canRemove(container, isTopLevel(container));
}

bool QVDeviceTreeControl::canSearchContainer(Container* container) const {
    return DeviceRules::canSearch(container);
}

bool QVDeviceTreeControl::canViewContainer(Container* container) const {
    return DeviceRules::canView(container);
}

void QVDeviceTreeControl::onSearchDevice() {
    Container* c = selectedContainer();
    if (!c || c->getParamInt(ParamName::IsRecording, true) == 0) return;
    // The recording camera is the nearest one that records itself.
    for (; c; c = c->getParent()) {
        if (c->getParamInt(ParamName::IsRecording, false) != 0) {
            if (delegate_) delegate_->deviceControlSearchCamera(this, c);
            return;
        }
    }
    QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__,
                      "unexpected container in QVDeviceControl:onSearchDevice", "");
}

void QVDeviceTreeControl::openItem(QTreeWidgetItem* item) {
    Container* c = containerOf(item);
    if (!c || !delegate_) return;
    // An entry that offers a certificate asks about it again.
    if (isTopLevel(c) && !c->getParam(DeviceRules::kOfferedCertificate, false).empty()) {
        askToTrustCertificate(c);
        return;
    }
    if (canViewContainer(c))
        delegate_->deviceControlViewContainer(this, c);
    else if (canEditContainer(c))
        delegate_->deviceControlShowPreferences(this, c);
}

void QVDeviceTreeControl::deleteItem(QTreeWidgetItem* item) {
    Container* c = containerOf(item);
    if (!c || !delegate_ || !canRemoveContainer(c)) return;
    delegate_->deviceControlDeleteContainer(this, c);
}

void QVDeviceTreeControl::updateButtons(Container* selected) {
    edit_->setEnabled(canEditContainer(selected));
    remove_->setEnabled(canRemoveContainer(selected));
    search_->setEnabled(canSearchContainer(selected));
}

void QVDeviceTreeControl::onSelectionChanged() {
    if (rebuilding_) return;
    Container* selected = selectedContainer();
    updateButtons(selected);
    if (delegate_) delegate_->deviceControlSelectedContainer(this, selected);
}

}  // namespace Ui
