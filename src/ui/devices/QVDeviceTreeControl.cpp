#include "ui/devices/QVDeviceTreeControl.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/Launcher.h"
#include "platform/widgets/Sheets.h"
#include "ui/devices/CameraFile.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;

class QVMenuWithContainer final : public QMenu {
  public:
    explicit QVMenuWithContainer(Container* container) : container_(container) {}
    Container* container() const { return container_.get(); }

  private:
    // Held while the menu is open, so an action never reaches a Container
    // that went away.
    QVLib::AutoContainer container_;
};

namespace {

// Hands Delete and Backspace on the tree to the sidebar.
class DeleteKeyFilter final : public QObject {
  public:
    DeleteKeyFilter(QObject* parent, std::function<void()> onDelete)
        : QObject(parent), onDelete_(std::move(onDelete)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Delete && key != Qt::Key_Backspace) return false;
        onDelete_();
        return true;
    }

  private:
    std::function<void()> onDelete_;
};

}  // namespace

QVDeviceTreeControl::QVDeviceTreeControl(const QVLib::DriverRegistry* drivers,
                                         std::shared_ptr<QVDiscoveredDevices> discovery) {
    // The add menu first, then the tree (the order the sidebar is made in).
    if (drivers != nullptr) {
        addMenu_ = std::make_unique<QVAddServerMenu>(
            drivers, discovery ? std::move(discovery) : QVDiscoveredDevices::overBonjour(drivers));
    } else {
        addMenu_ = std::make_unique<QVAddServerMenu>(nullptr, nullptr);
        // No registry to ask: offer the item as the owner always could.
        QAction* item = addMenu_->menu()->addAction(kAddCameraTitle);
        item->setData(QVAddServerMenu::kAddCameraTag);
        QObject::connect(item, &QAction::triggered, addMenu_->menu(),
                         [this] { addMenu_->onServer(QVAddServerMenu::kAddCameraTag); });
    }
    addMenu_->setDelegate(
        {[this](QVAddServerMenu*, QVLib::IHttpApi* api, const std::string* name, const std::string* address,
                int port) { addMenuSelected(api, name, address, port); }});
    tree_.setDelegate({[this](QVDeviceTree*, Container* c) { treeItemSelected(c); },
                       [this](QVDeviceTree*, Container* c) { treeRequestsThumbImage(c); },
                       [this](QVDeviceTree*, Container* c) { openItem(c); },
                       [this](QVDeviceTree*, Container* c) { return menuForItem(c); }});
    tree_.setTitle(kTitle);

    view_ = new QWidget;
    view_->setObjectName("camerasSidebar");
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(tree_.view(), 1);

    // The toolbar's segments (edit, add, remove, search) on one row, the
    // other buttons below: the sidebar is too narrow for one row of all.
    auto* row = new QHBoxLayout;
    auto* more = new QHBoxLayout;
    for (QHBoxLayout* r : {row, more}) {
        r->setContentsMargins(2, 2, 2, 2);
        r->setSpacing(2);
    }
    const auto button = [&](QHBoxLayout* in, const char* text, const char* name, const char* tip) {
        auto* b = new QToolButton(view_);
        b->setText(text);
        b->setObjectName(name);
        b->setToolTip(tip);
        in->addWidget(b);
        return b;
    };
    edit_ = button(row, "Edit", "buttonEdit", "Edit");
    add_ = button(row, "+", "buttonAdd", "Add");
    remove_ = button(row, "-", "buttonRemove", "Remove");
    search_ = button(row, "Search", "buttonSearch", "Video Search");
    viewButton_ = button(more, "View", "buttonView", "View");
    browser_ = button(more, "Web", "buttonViewInBrowser", "Open in Browser");
    mainSettings_ = button(more, "Settings", "buttonMainSettings", "Camera Settings");
    row->addStretch(1);
    more->addStretch(1);
    column->addLayout(row);
    column->addLayout(more);

    add_->setMenu(addMenu_->menu());
    add_->setPopupMode(QToolButton::InstantPopup);

    QObject::connect(edit_, &QToolButton::clicked, view_, [this] { onEdit(); });
    QObject::connect(remove_, &QToolButton::clicked, view_, [this] { onRemove(); });
    QObject::connect(search_, &QToolButton::clicked, view_, [this] { onSearchDevice(); });
    QObject::connect(viewButton_, &QToolButton::clicked, view_, [this] { onView(); });
    QObject::connect(browser_, &QToolButton::clicked, view_, [this] { onViewInBrowser(); });
    QObject::connect(mainSettings_, &QToolButton::clicked, view_, [this] { onMainSettings(); });
    tree_.outline()->installEventFilter(new DeleteKeyFilter(view_, [this] { onRemove(); }));
    openUrl_ = [](const QUrl& url) { Platform::openUrl(url); };
    // Edit and remove stay off until the tree reports a selection.
    updateButtons(nullptr);
}

QVDeviceTreeControl::~QVDeviceTreeControl() {
    delegate_ = nullptr;
    tree_.setDelegate({});
    addMenu_->setDelegate({});
    if (view_) {
        // The window that took the view deletes it; the connections made
        // here end with the control.
        for (QToolButton* b : {edit_, remove_, search_, viewButton_, browser_, mainSettings_})
            QObject::disconnect(b, nullptr, view_, nullptr);
        // The add menu goes with the control: the button must not keep it.
        add_->setMenu(nullptr);
        for (QObject* filter : view_->findChildren<DeleteKeyFilter*>(Qt::FindDirectChildrenOnly))
            delete filter;
        if (view_->parent() == nullptr) delete view_.data();
    }
}

void QVDeviceTreeControl::setTreeOnly() {
    treeOnly_ = true;
    for (QToolButton* b : {edit_, add_, remove_, search_, viewButton_, browser_, mainSettings_}) b->hide();
}

QWidget* QVDeviceTreeControl::view() {
    return view_;
}

QMenu* QVDeviceTreeControl::addMenu() {
    return addMenu_->menu();
}

void QVDeviceTreeControl::addKnownService(const std::string& bonjourName) {
    addMenu_->addKnownService(bonjourName);
}

void QVDeviceTreeControl::removeKnownService(const std::string& bonjourName) {
    addMenu_->removeKnownService(bonjourName);
}

bool QVDeviceTreeControl::isKnownService(const std::string& bonjourName) const {
    const auto& known = addMenu_->knownServices();
    return std::find(known.begin(), known.end(), bonjourName) != known.end();
}

QModelIndex QVDeviceTreeControl::indexFor(const Container* container) const {
    QVDeviceTreeModel* model = tree_.model();
    if (container == nullptr || model == nullptr) return {};
    // The very Container first; a rebuilt one by its identity.
    const std::function<QModelIndex(const QModelIndex&)> find =
        [&](const QModelIndex& parent) -> QModelIndex {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (model->containerAt(index) == container) return index;
            if (const QModelIndex below = find(index); below.isValid()) return below;
        }
        return {};
    };
    return find({});
}

QModelIndex QVDeviceTreeControl::rowOf(const Container* container) const {
    if (const QModelIndex same = indexFor(container); same.isValid()) return same;
    return tree_.model() ? tree_.model()->indexForContainer(container) : QModelIndex();
}

Container* QVDeviceTreeControl::containerOf(const QModelIndex& index) const {
    return tree_.model() ? tree_.model()->containerAt(index) : nullptr;
}

void QVDeviceTreeControl::setRootContainer(Container* root) {
    // The viewer's root is listed as it is, never re-parented: the clients'
    // own parent links stay as the manager made them.
    edit_->setEnabled(false);
    remove_->setEnabled(false);
    tree_.setContainer(root);
}

void QVDeviceTreeControl::showItem(Container* container) {
    const QModelIndex index = rowOf(container);
    if (!index.isValid()) return;
    tree_.showItem(containerOf(index));
}

void QVDeviceTreeControl::selectContainer(Container* container) {
    const QModelIndex index = rowOf(container);
    tree_.selectContainer(index.isValid() ? containerOf(index) : container);
}

void QVDeviceTreeControl::updateContainer(Container* container) {
    // The row and those below it: a server's state shows on its cameras.
    if (const QModelIndex index = rowOf(container); index.isValid()) tree_.model()->refresh(index);
    updateButtons(selectedContainer());
    if (container && isTopLevelContainer(container)) offerCertificate(container);
}

Container* QVDeviceTreeControl::selectedContainer() const {
    return tree_.selectedContainer();
}

bool QVDeviceTreeControl::isTopLevelContainer(const Container* container) const {
    return tree_.isRecorder(container);
}

bool QVDeviceTreeControl::canEditContainer(Container* container) const {
    return DeviceRules::canEdit(container, isTopLevelContainer(container));
}

bool QVDeviceTreeControl::canRemoveContainer(Container* container) const {
    return DeviceRules::canRemove(container, isTopLevelContainer(container));
}

bool QVDeviceTreeControl::canSearchContainer(Container* container) const {
    return DeviceRules::canSearch(container);
}

bool QVDeviceTreeControl::canViewContainer(Container* container) const {
    return DeviceRules::canView(container);
}

bool QVDeviceTreeControl::canExportContainer(Container* container) const {
    const QVLib::IHttpApi* api = container ? container->getApi() : nullptr;
    return api != nullptr && api->getKind() != QVLib::RecorderKind && isTopLevelContainer(container);
}

void QVDeviceTreeControl::updateButtons(Container* selected) {
    edit_->setEnabled(canEditContainer(selected));
    remove_->setEnabled(canRemoveContainer(selected));
    search_->setEnabled(canSearchContainer(selected));
    viewButton_->setEnabled(canViewContainer(selected));
    browser_->setEnabled(isTopLevelContainer(selected));
    mainSettings_->setEnabled(DeviceRules::canShowMainSettings(selected));
}

// --- the tree's reports --------------------------------------------------------

void QVDeviceTreeControl::treeItemSelected(Container* container) {
    updateButtons(container);
    if (delegate_) delegate_->deviceControlSelectedContainer(this, container);
}

void QVDeviceTreeControl::treeRequestsThumbImage(Container* container) {
    if (delegate_) delegate_->deviceControlRequestThumbImage(this, container);
}

QMenu* QVDeviceTreeControl::menuForItem(Container* container) {
    if (treeOnly_) return nullptr;
    auto* menu = new QVMenuWithContainer(container);
    const auto item = [&](const char* title, const char* name, bool enabled,
                          void (QVDeviceTreeControl::*action)(Container*)) {
        QAction* a = menu->addAction(title);
        a->setObjectName(name);
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu,
                         [this, menu, action] { (this->*action)(menu->container()); });
    };
    item("Edit", "menuEdit", canEditContainer(container), &QVDeviceTreeControl::editContainer);
    item("Remove", "menuRemove", canRemoveContainer(container), &QVDeviceTreeControl::deleteItem);
    if (canSearchContainer(container))
        item("Video Search", "menuSearch", true, &QVDeviceTreeControl::searchFrom);
    return menu;
}

// --- actions -----------------------------------------------------------------

void QVDeviceTreeControl::editContainer(Container* container) {
    if (delegate_) delegate_->deviceControlShowPreferences(this, container);
}

void QVDeviceTreeControl::onEdit() {
    editContainer(selectedContainer());
}

void QVDeviceTreeControl::onRemove() {
    deleteItem(selectedContainer());
}

void QVDeviceTreeControl::onView() {
    if (delegate_) delegate_->deviceControlViewContainer(this, selectedContainer());
}

void QVDeviceTreeControl::onAdd() {
    if (delegate_) delegate_->deviceControlAddDevice(this, nullptr, nullptr, nullptr, 0, false);
}

void QVDeviceTreeControl::onMainSettings() {
    Container* c = selectedContainer();
    if (DeviceRules::canShowMainSettings(c) && delegate_) delegate_->deviceControlShowMainSettings(this, c);
}

QUrl QVDeviceTreeControl::webInterfaceUrl(const Container* server) {
    if (server == nullptr) return {};
    return Platform::webPageUrl(QString::fromStdString(server->getParam(ParamName::Protocol, true)),
                                QString::fromStdString(server->getParam(ParamName::Address, true)),
                                server->getParamInt(ParamName::Port, true),
                                QString::fromLatin1(kWebInterfacePath));
}

void QVDeviceTreeControl::onViewInBrowser() {
    Container* c = selectedContainer();
    if (!isTopLevelContainer(c)) return;
    const QUrl url = webInterfaceUrl(c);
    if (url.isEmpty()) {
        QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__, "no web address for server",
                          c->getParam(ParamName::Name, false));
        return;
    }
    if (openUrl_) openUrl_(url);
}

void QVDeviceTreeControl::searchFrom(Container* c) {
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

void QVDeviceTreeControl::onSearchDevice() {
    searchFrom(selectedContainer());
}

void QVDeviceTreeControl::openItem(Container* c) {
    if (!c || !delegate_ || treeOnly_) return;
    // An entry that offers a certificate asks about it again.
    if (isTopLevelContainer(c) && !c->getParam(DeviceRules::kOfferedCertificate, false).empty()) {
        askToTrustCertificate(c);
        return;
    }
    if (canViewContainer(c))
        delegate_->deviceControlViewContainer(this, c);
    else if (canEditContainer(c))
        delegate_->deviceControlShowPreferences(this, c);
}

void QVDeviceTreeControl::deleteItem(Container* c) {
    if (!c || !delegate_ || treeOnly_ || !canRemoveContainer(c)) return;
    delegate_->deviceControlDeleteContainer(this, c);
}

void QVDeviceTreeControl::addMenuSelected(QVLib::IHttpApi* api, const std::string* name,
                                          const std::string* address, int port) {
    if (delegate_) delegate_->deviceControlAddDevice(this, api, name, address, port, false);
}

// --- camera files ----------------------------------------------------------------

void QVDeviceTreeControl::onMenuExport() {
    Container* camera = selectedContainer();
    if (!canExportContainer(camera) || !view_) return;
    auto* dialog = new QFileDialog(view_->window(), "Export Camera");
    // Before the other properties, as Qt asks of this option.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter("Camera files (*.cam)");
    dialog->setDefaultSuffix(CameraFile::kExtension);
    dialog->selectFile(CameraFile::proposedFileName(camera));
    const QVLib::AutoContainer held(camera);
    QPointer<QWidget> view = view_;
    Platform::openSheet(dialog, [this, view, dialog, held](int result) {
        if (!view || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
        exportCamera(held.get(), dialog->selectedFiles().front());
    });
}

void QVDeviceTreeControl::exportCamera(Container* camera, const QString& path,
                                       std::function<void(bool, const QString&)> done) {
    if (camera == nullptr) return;
    // A copy of the parameters only: no children, capabilities, resolutions
    // or picture.
    const QVLib::AutoContainer copy = Container::create();
    copy->copyParams(camera);
    const QByteArray bytes = CameraFile::encode(copy.get(), QString::fromLatin1(CameraFile::kCameraKey),
                                                CameraFile::Content::ParametersOnly);
    QPointer<QWidget> view = view_;
    QThreadPool::globalInstance()->start([view, path, bytes, done = std::move(done)] {
        QString error;
        const bool ok = CameraFile::writeFile(path, bytes, &error);
        QMetaObject::invokeMethod(
            qApp,
            [view, ok, error, path, done] {
                if (!ok && view)
                    Platform::showAlert(view->window(), "The camera could not be exported.",
                                        QString("%1: %2").arg(QDir::toNativeSeparators(path), error), {"OK"},
                                        [](int) {});
                if (done) done(ok, error);
            },
            Qt::QueuedConnection);
    });
}

// --- certificates --------------------------------------------------------------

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
                            if (chosen != 0 || !indexFor(held.get()).isValid() ||
                                held->getParam(DeviceRules::kOfferedCertificate, false) != offered)
                                return;
                            held->setParam(ParamName::CertificatePin, offered);
                            held->setParam(DeviceRules::kOfferedCertificate, "");
                            updateContainer(held.get());
                            if (delegate_) delegate_->deviceControlUpdateContainer(this, held.get());
                        });
}

}  // namespace Ui
