#include "ui/devices/QVDeviceTree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/drawing/Drawing.h"
#include "ui/devices/DeviceRules.h"
#include "ui/theme/Theme.h"

namespace Ui {

using QVLib::Container;
using QVLib::ParamName;

namespace {

constexpr auto kOnlineState = static_cast<ParamName>(10007);

bool ownCamera(const Container* c) {
    return c != nullptr && c->getParamInt(ParamName::IsCamera, false) != 0;
}

// Which children a Container shows: a camera's (or a directly added
// device's) snapshot and movie groups, a non-camera's ordered children, and
// nothing for any other camera (its ordered children are PTZ presets).
std::vector<Container*> shownChildren(Container* c) {
    std::vector<Container*> out;
    const QVLib::IHttpApi* api = c->getApi();
    if (c->getNamedChildCount() > 0 && api != nullptr &&
        (ownCamera(c) || api->getKind() != QVLib::RecorderKind)) {
        for (const auto& [type, child] : c->getNamedChildren())
            if (child != nullptr) out.push_back(child);
    } else if (!ownCamera(c)) {
        out = c->getChildren();
    }
    return out;
}

bool isSavedEntry(const Container* c) {
    const Container* parent = c ? c->getParent() : nullptr;
    const Container* grand = parent ? parent->getParent() : nullptr;
    if (grand == nullptr) return false;
    return grand->findNamedChild(QVLib::ContainerType::Snapshots) == parent ||
           grand->findNamedChild(QVLib::ContainerType::Movies) == parent;
}

void reportOutOfSync() {
    QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__, "container is out of sync", "");
}

QPixmap statusIcon(bool online) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(online ? QColor(40, 170, 60) : QColor(150, 150, 150));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return pixmap;
}

// The picture of a camera without one yet; made once and kept.
const QImage& emptyCell() {
    static const QImage image = [] {
        QImage made(QVDeviceTreeModel::kThumbWidth, QVDeviceTreeModel::kThumbHeight,
                    QImage::Format_ARGB32_Premultiplied);
        made.fill(QColor(60, 60, 60));
        return made;
    }();
    return image;
}

// The picture clipped to a rounded rectangle with the play button over it.
enum class CameraShown { Online, Offline };
// A camera row (45 high) shows the middle of the 60-high thumbnail.
constexpr double kOfflineBandTop = 36;
constexpr double kOfflineBandHeight = 16;

// An offline camera's last picture is shown in grey under a band that says
// so, so the row tells it apart from a live one at a glance.
QImage composeThumbnail(const QImage& source, CameraShown shown = CameraShown::Online) {
    QImage out(QVDeviceTreeModel::kThumbWidth, QVDeviceTreeModel::kThumbHeight,
               QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return source;
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF all(0, 0, out.width(), out.height());
    QPainterPath clip;
    clip.addRoundedRect(all, 6, 6);
    painter.setClipPath(clip);
    painter.drawImage(
        all, shown == CameraShown::Offline ? source.convertToFormat(QImage::Format_Grayscale8) : source);
    painter.setClipping(false);
    QVLib::drawPlayButton(painter, all);
    if (shown == CameraShown::Offline) {
        // Inside the part of the picture that a camera row's height shows.
        const QRectF band(0, kOfflineBandTop, all.width(), kOfflineBandHeight);
        painter.setClipPath(clip);
        painter.fillRect(band, QColor(0, 0, 0, 190));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.drawText(band, Qt::AlignCenter, QStringLiteral("Offline"));
    }
    return out;
}

}  // namespace

struct QVDeviceTreeModel::Node {
    QVLib::AutoContainer container;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {
// Bounds the depth of the node tree: Containers nest a few levels, a cycle
// or a runaway model must not exhaust the stack.
constexpr int kMaxDepth = 32;
}  // namespace

QVDeviceTreeModel::QVDeviceTreeModel(QObject* parent)
    : QAbstractItemModel(parent), rootNode_(std::make_unique<Node>()) {}

QVDeviceTreeModel::~QVDeviceTreeModel() = default;

void QVDeviceTreeModel::setRoot(Container* root) {
    beginResetModel();
    auto fresh = std::make_unique<Node>();
    fresh->container = QVLib::AutoContainer(root);
    const std::function<void(Node&, int)> build = [&build](Node& node, int depth) {
        if (!node.container || depth >= kMaxDepth) return;
        for (Container* child : shownChildren(node.container.get())) {
            auto made = std::make_unique<Node>();
            made->container = QVLib::AutoContainer(child);
            made->parent = &node;
            made->row = static_cast<int>(node.children.size());
            build(*made, depth + 1);
            node.children.push_back(std::move(made));
        }
    };
    if (root) {
        // The root's ordered children are the top-level rows, whatever it is.
        for (Container* child : root->getChildren()) {
            auto made = std::make_unique<Node>();
            made->container = QVLib::AutoContainer(child);
            made->parent = fresh.get();
            made->row = static_cast<int>(fresh->children.size());
            build(*made, 1);
            fresh->children.push_back(std::move(made));
        }
    }
    // The old rows (and the references they hold) go only after the new ones
    // are in place.
    std::swap(rootNode_, fresh);
    rootContainer_ = QVLib::AutoContainer(root);
    asked_.clear();
    endResetModel();
}

QVDeviceTreeModel::Node* QVDeviceTreeModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return rootNode_.get();
    if (index.model() != this) {
        reportOutOfSync();
        return nullptr;
    }
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex QVDeviceTreeModel::indexOfNode(const Node* node, int column) const {
    if (node == nullptr || node == rootNode_.get()) return {};
    return createIndex(node->row, column, const_cast<Node*>(node));
}

Container* QVDeviceTreeModel::containerAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Node* node = nodeOf(index);
    return node ? node->container.get() : nullptr;
}

QModelIndex QVDeviceTreeModel::indexForUuid(const std::string& uuid) const {
    if (uuid.empty()) return {};
    const std::function<const Node*(const Node&)> find = [&](const Node& node) -> const Node* {
        for (const auto& child : node.children) {
            if (child->container && child->container->getParam(ParamName::CurrentUUID, false) == uuid)
                return child.get();
            if (const Node* below = find(*child)) return below;
        }
        return nullptr;
    };
    return indexOfNode(find(*rootNode_));
}

QModelIndex QVDeviceTreeModel::indexForContainer(const Container* container) const {
    if (container == nullptr) return {};
    return indexForUuid(container->getParam(ParamName::CurrentUUID, true));
}

void QVDeviceTreeModel::refresh(const QModelIndex& index) {
    if (!index.isValid()) return;
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(kNameColumn));
    for (int row = 0; row < rowCount(index); ++row) refresh(this->index(row, 0, index));
}

bool QVDeviceTreeModel::isRecorder(const Container* container) const {
    if (container == nullptr) return false;
    for (const auto& child : rootNode_->children)
        if (child->container.get() == container) return true;
    return false;
}

bool QVDeviceTreeModel::canHaveIcon(const Container* container) const {
    if (container == nullptr) return false;
    return isRecorder(container) || ownCamera(container) || isSavedEntry(container);
}

bool QVDeviceTreeModel::isGroupRow(const QModelIndex& index) const {
    if (!QVMacTheme::currentTheme().listViewIsGroupShown()) return false;
    const Node* node = index.isValid() ? nodeOf(index) : nullptr;
    if (node == nullptr || !node->container) return false;
    if (node->parent == rootNode_.get()) return true;
    const Container* parent = node->parent ? node->parent->container.get() : nullptr;
    return parent != nullptr && parent->containsNamedChild(node->container.get());
}

QVDeviceTreeModel::FreeSpace QVDeviceTreeModel::freeSpace(double available, double capacity) {
    FreeSpace out;
    if (capacity != 0 && std::isfinite(capacity) && std::isfinite(available)) {
        // Truncated toward zero; kept within a percentage so that a bad
        // report cannot overflow the conversion.
        out.percent = static_cast<int>(std::clamp(available / capacity * 100.0, 0.0, 100.0));
    }
    out.text =
        out.percent != 0 ? QString("%1% free space ").arg(out.percent) : QStringLiteral("Disk is full!");
    if (out.percent <= 10)
        out.color = QColor(Qt::red);
    else if (out.percent <= 49)
        out.color = QColor(Qt::black);
    else
        out.color = QColor::fromRgbF(0, 0.6f, 0, 1);
    return out;
}

QModelIndex QVDeviceTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= 2 || row < 0) return {};
    const Node* node = nodeOf(parent);
    if (node == nullptr || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex QVDeviceTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Node* node = nodeOf(child);
    if (node == nullptr) return {};
    return indexOfNode(node->parent);
}

int QVDeviceTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const Node* node = nodeOf(parent);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int QVDeviceTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

bool QVDeviceTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

Qt::ItemFlags QVDeviceTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (ownCamera(containerAt(index))) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QVariant QVDeviceTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    if (node == nullptr || !node->container) return {};
    const Container* c = node->container.get();
    switch (role) {
        case ContainerRole:
            return QVariant::fromValue(reinterpret_cast<quintptr>(c));
        case GroupRole:
            return isGroupRow(index);
        case Qt::SizeHintRole: {
            int height = -1;
            if (node->parent == rootNode_.get())
                height = kServerRowHeight;
            else if (!canHaveIcon(c) || isSavedEntry(c))
                height = kSmallRowHeight;
            else if (c->getParamInt(ParamName::IsCamera, true) != 0)
                height = kCameraRowHeight;
            if (height < 0) return {};
            return QSize(index.column() == kIconColumn && canHaveIcon(c) && !isRecorder(c) ? kThumbWidth : -1,
                         height);
        }
        default:
            break;
    }
    return index.column() == kNameColumn ? titleData(*node, role) : iconData(*node, role);
}

QVariant QVDeviceTreeModel::titleData(const Node& node, int role) const {
    const Container* c = node.container.get();
    const bool local = c->getParam(ParamName::L, false) == "local";
    QString title =
        local ? QStringLiteral("This Computer") : QString::fromStdString(c->getParam(ParamName::Name, false));
    if (title.isEmpty() && !local && c->getApi() != nullptr)
        title = QString::fromStdString(c->getApi()->getFriendlyName());
    const bool topLevel = node.parent == rootNode_.get();
    // A server that cannot connect says why under its name; an online one
    // shows its free space.
    const QString error = QString::fromStdString(c->getParam(DeviceRules::kConnectionError, false));
    std::optional<FreeSpace> free;
    // Not before the recorder has reported its disk: an unknown capacity is
    // not a full disk.
    if (topLevel && error.isEmpty() && c->getParamInt(kOnlineState, true) != 0 &&
        c->hasParam(ParamName::Capacity, true))
        free = freeSpace(c->getParamDouble(ParamName::Available, true),
                         c->getParamDouble(ParamName::Capacity, true));
    const QString subtitle = !error.isEmpty() ? error : free ? free->text : QString();
    switch (role) {
        case Qt::DisplayRole:
            return subtitle.isEmpty() ? title : title + "\n" + subtitle;
        case TitleRole:
            return title;
        case SubtitleRole:
            return subtitle.isEmpty() ? QVariant() : QVariant(subtitle);
        case SubtitleColorRole:
            return !error.isEmpty() ? QVariant(QColor(Qt::red)) : free ? QVariant(free->color) : QVariant();
        case Qt::ForegroundRole:
            return QVMacTheme::currentTheme().listViewTextColor();
        case Qt::ToolTipRole:
            if (DeviceRules::isSavedItem(c)) return {};
            if (!error.isEmpty()) return error;
            return DeviceRules::isOnline(c) ? QStringLiteral("Online") : QStringLiteral("Offline");
        default:
            return {};
    }
}

QVariant QVDeviceTreeModel::iconData(const Node& node, int role) const {
    if (role != Qt::DecorationRole && role != IconNameRole) return {};
    Container* c = node.container.get();
    if (!canHaveIcon(c)) return {};
    if (node.parent == rootNode_.get()) {
        const bool online = c->getParamInt(kOnlineState, true) != 0;
        if (role == IconNameRole) return online ? QStringLiteral("online") : QStringLiteral("offline");
        return statusIcon(online);
    }
    const QVLib::AutoVideoSample sample = c->getSample();
    QImage source = sample ? Bridge::imageFromSample(sample.get()) : QImage();
    // Not before a state is known: a camera whose client has not reported
    // yet is not called offline.
    const CameraShown shown = ownCamera(c) && c->hasParam(kOnlineState, true) && !DeviceRules::isOnline(c)
                                  ? CameraShown::Offline
                                  : CameraShown::Online;
    const QString suffix = shown == CameraShown::Offline ? QStringLiteral(" offline") : QString();
    if (source.isNull()) {
        askForThumbnail(c);
        if (role == IconNameRole) return QStringLiteral("emptyCell") + suffix;
        return QPixmap::fromImage(composeThumbnail(emptyCell(), shown));
    }
    if (role == IconNameRole) return QStringLiteral("thumbnail") + suffix;
    return QPixmap::fromImage(composeThumbnail(source, shown));
}

void QVDeviceTreeModel::askForThumbnail(Container* container) const {
    if (!requestThumb_ || std::find(asked_.begin(), asked_.end(), container) != asked_.end()) return;
    asked_.push_back(container);
    // Not from inside data(): the owner may rebuild the model in answer.
    QPointer<const QVDeviceTreeModel> self(this);
    QVLib::AutoContainer held(container);
    QTimer::singleShot(0, const_cast<QVDeviceTreeModel*>(this), [self, held] {
        if (self && self->requestThumb_ && self->indexForContainer(held.get()).isValid())
            self->requestThumb_(held.get());
    });
}

QStringList QVDeviceTreeModel::mimeTypes() const {
    return {QStringLiteral("text/plain"), QString::fromLatin1(kCameraMimeType)};
}

QMimeData* QVDeviceTreeModel::mimeData(const QModelIndexList& indexes) const {
    // Only the first dragged row counts, and only a camera.
    if (indexes.isEmpty()) return nullptr;
    const Container* camera = containerAt(indexes.front());
    if (!ownCamera(camera)) return nullptr;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(camera->getParam(ParamName::Name, true)));
    data->setData(QString::fromLatin1(kCameraMimeType),
                  QByteArray::fromStdString(camera->getParam(ParamName::CurrentUUID, true)));
    return data;
}

// Paints a row's title in bold with its free-space line below, smaller and
// in its colour. A recorder's row spans both columns: its small status mark
// stands at the left and its title takes the rest of the row, where a
// camera's thumbnail would stand, so "This Computer" fits the sidebar.
class DeviceTitleDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool spanned = index.column() == QVDeviceTreeModel::kIconColumn && !index.parent().isValid();
        if (index.column() != QVDeviceTreeModel::kNameColumn && !spanned) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QRect rect = option.rect.adjusted(4, 0, -2, 0);
        if (spanned) {
            const QPixmap mark = index.data(Qt::DecorationRole).value<QPixmap>();
            if (!mark.isNull()) {
                const QSize size = mark.deviceIndependentSize().toSize();
                painter->drawPixmap(QRect(QPoint(rect.left(), rect.center().y() - size.height() / 2), size),
                                    mark);
                rect.setLeft(rect.left() + size.width() + 4);
            }
        }
        paintTitle(painter, option, index.siblingAtColumn(QVDeviceTreeModel::kNameColumn), rect);
    }

    static void paintTitle(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                           const QRect& rect) {
        const QVariant subtitle = index.data(QVDeviceTreeModel::SubtitleRole);
        painter->save();
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        // Cut in the middle: names that begin alike ("Remote office",
        // "Remote warehouse") still differ in a narrow sidebar.
        const QString title = painter->fontMetrics().elidedText(
            index.data(QVDeviceTreeModel::TitleRole).toString(), Qt::ElideMiddle, rect.width());
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->setPen(selected ? option.palette.highlightedText().color()
                                 : index.data(Qt::ForegroundRole).value<QColor>());
        if (!subtitle.isValid()) {
            painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, title);
        } else {
            const int half = rect.height() / 2;
            painter->drawText(QRect(rect.left(), rect.top(), rect.width(), half),
                              Qt::AlignBottom | Qt::AlignLeft, title);
            QFont small = option.font;
            small.setPointSizeF(std::max(6.0, small.pointSizeF() - 3));
            painter->setFont(small);
            painter->setPen(index.data(QVDeviceTreeModel::SubtitleColorRole).value<QColor>());
            painter->drawText(QRect(rect.left(), rect.top() + half, rect.width(), rect.height() - half),
                              Qt::AlignTop | Qt::AlignLeft, subtitle.toString());
        }
        painter->restore();
    }
};

// The outline: hands clicks and context-menu requests to the tree.
class DeviceOutlineView final : public QTreeView {
  public:
    explicit DeviceOutlineView(QVDeviceTree* tree) : tree_(tree) {}
    void detach() { tree_ = nullptr; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (tree_ == nullptr) return;
        if (QMenu* menu = tree_->menuForPosition(event->pos())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
        }
        event->accept();
    }

  private:
    QVDeviceTree* tree_;
};

QVDeviceTree::QVDeviceTree() {
    view_ = new QWidget;
    view_->setObjectName("deviceTreeView");
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    titleLabel_ = new QLabel(view_);
    titleLabel_->setObjectName("titleLabel");
    column->addWidget(titleLabel_);

    model_ = new QVDeviceTreeModel(view_);
    model_->setThumbnailRequest([this](Container* c) {
        if (delegate_.deviceTreeRequestThumbImage) delegate_.deviceTreeRequestThumbImage(this, c);
    });
    outline_ = new DeviceOutlineView(this);
    outline_->setObjectName("deviceTree");
    outline_->setModel(model_);
    outline_->setItemDelegate(new DeviceTitleDelegate(outline_));
    outline_->setHeaderHidden(true);
    // The sidebar is narrow: the thumbnails take most of it.
    outline_->setIndentation(10);
    outline_->header()->setStretchLastSection(true);
    outline_->header()->setSectionResizeMode(QVDeviceTreeModel::kIconColumn, QHeaderView::ResizeToContents);
    outline_->setIconSize(QSize(QVDeviceTreeModel::kThumbWidth, QVDeviceTreeModel::kThumbHeight));
    outline_->setSelectionMode(QAbstractItemView::SingleSelection);
    outline_->setSelectionBehavior(QAbstractItemView::SelectRows);
    outline_->setDragEnabled(true);
    outline_->setDragDropMode(QAbstractItemView::DragOnly);
    outline_->setDefaultDropAction(Qt::CopyAction);
    outline_->setExpandsOnDoubleClick(false);
    outline_->setUniformRowHeights(false);
    outline_->setAlternatingRowColors(QVMacTheme::currentTheme().listViewUsesAlternateColor());
    column->addWidget(outline_, 1);

    QObject::connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, view_,
                     [this] { onSelectionChanged(); });
    QObject::connect(outline_, &QTreeView::clicked, view_,
                     [this](const QModelIndex& index) { onClick(index); });
    QObject::connect(outline_, &QTreeView::doubleClicked, view_, [this] { onDoubleClick(); });
}

QVDeviceTree::~QVDeviceTree() {
    delegate_ = {};
    if (outline_) outline_->detach();
    if (model_) model_->setThumbnailRequest({});
    if (view_ && outline_) {
        QObject::disconnect(outline_->selectionModel(), nullptr, view_, nullptr);
        QObject::disconnect(outline_, nullptr, view_, nullptr);
    }
    if (view_ && view_->parent() == nullptr) delete view_.data();
}

QTreeView* QVDeviceTree::outline() const {
    return outline_;
}

void QVDeviceTree::setTitle(const QString& title) {
    titleLabel_->setText(title);
}

std::vector<QModelIndex> QVDeviceTree::visibleRows() const {
    std::vector<QModelIndex> rows;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            rows.push_back(index);
            if (outline_->isExpanded(index)) walk(index);
        }
    };
    walk({});
    return rows;
}

QModelIndex QVDeviceTree::itemForParam(ParamName param, const std::string& value) const {
    for (const QModelIndex& index : visibleRows())
        if (const Container* c = model_->containerAt(index); c && c->getParam(param, true) == value)
            return index;
    return {};
}

void QVDeviceTree::setContainer(Container* root) {
    const QVLib::AutoContainer wasSelected(selectedContainer());
    std::vector<std::string> expanded;
    for (const QModelIndex& index : visibleRows()) {
        const Container* c = model_->containerAt(index);
        if (c == nullptr || !outline_->isExpanded(index)) continue;
        const std::string uuid = c->getParam(ParamName::CurrentUUID, true);
        if (!uuid.empty()) expanded.push_back(uuid);
    }
    rebuilding_ = true;
    model_->setRoot(root);
    for (int row = 0; row < model_->rowCount(); ++row) outline_->setFirstColumnSpanned(row, {}, true);
    for (const std::string& uuid : expanded)
        if (const QModelIndex index = itemForParam(ParamName::CurrentUUID, uuid); index.isValid())
            outline_->expand(index);
    if (model_->rowCount() == 0) {
        rebuilding_ = false;
        return;
    }
    const QModelIndex first = model_->index(0, 0);
    if (!ownCamera(model_->containerAt(first))) outline_->expand(first);
    QModelIndex select = first;
    if (wasSelected) {
        const QModelIndex again = model_->indexForContainer(wasSelected.get());
        const std::vector<QModelIndex> visible = visibleRows();
        if (again.isValid() && std::find(visible.begin(), visible.end(), again) != visible.end())
            select = again;
    }
    outline_->selectionModel()->select(select,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline_->selectionModel()->setCurrentIndex(select, QItemSelectionModel::NoUpdate);
    rebuilding_ = false;
    if (delegate_.deviceTreeItemSelected) delegate_.deviceTreeItemSelected(this, model_->containerAt(select));
}

Container* QVDeviceTree::selectedContainer() const {
    const QModelIndexList rows = outline_->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : model_->containerAt(rows.front());
}

void QVDeviceTree::updateContainer(Container* container) {
    model_->refresh(model_->indexForContainer(container));
}

int QVDeviceTree::showItem(Container* container) {
    const QModelIndex index = model_->indexForContainer(container);
    if (!index.isValid()) return kNotInTree;
    // Ancestors first, from the top down.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) outline_->expand(up);
    outline_->expand(index);
    outline_->selectionModel()->select(index,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    outline_->scrollTo(index);
    return 0;
}

void QVDeviceTree::selectContainer(Container* container) {
    const QModelIndex index = model_->indexForContainer(container);
    const std::vector<QModelIndex> visible = visibleRows();
    if (index.isValid() && std::find(visible.begin(), visible.end(), index) != visible.end()) {
        outline_->selectionModel()->select(index,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        outline_->scrollTo(index);
        return;
    }
    rebuilding_ = true;
    outline_->selectionModel()->clearSelection();
    rebuilding_ = false;
    if (delegate_.deviceTreeItemSelected) delegate_.deviceTreeItemSelected(this, container);
}

void QVDeviceTree::deselectAll() {
    outline_->selectionModel()->clearSelection();
}

void QVDeviceTree::reload() {
    for (int row = 0; row < model_->rowCount(); ++row) model_->refresh(model_->index(row, 0));
}

void QVDeviceTree::onSelectionChanged() {
    if (rebuilding_) return;
    if (delegate_.deviceTreeItemSelected) delegate_.deviceTreeItemSelected(this, selectedContainer());
}

void QVDeviceTree::onClick(const QModelIndex& index) {
    Container* selected = selectedContainer();
    if (selected == nullptr) return;
    const QModelIndex row = model_->indexForContainer(selected);
    if (index.column() == QVDeviceTreeModel::kIconColumn && !model_->isRecorder(selected)) {
        if (delegate_.deviceTreeDoubleAction) delegate_.deviceTreeDoubleAction(this, selected);
    } else if (model_->isGroupRow(row) && !outline_->isExpanded(row)) {
        outline_->expand(row);
    }
}

void QVDeviceTree::onDoubleClick() {
    if (Container* selected = selectedContainer(); selected && delegate_.deviceTreeDoubleAction)
        delegate_.deviceTreeDoubleAction(this, selected);
}

QMenu* QVDeviceTree::menuForPosition(const QPoint& viewportPos) {
    const QModelIndex index = outline_->indexAt(viewportPos);
    if (index.isValid())
        outline_->selectionModel()->select(index,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        outline_->selectionModel()->clearSelection();
    if (!delegate_.deviceTreeMenuForItem) return nullptr;
    return delegate_.deviceTreeMenuForItem(this, index.isValid() ? model_->containerAt(index) : nullptr);
}

}  // namespace Ui
