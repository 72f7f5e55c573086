#include "viewer/display/Display.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"

namespace Viewer {

namespace {

const QString kDisplayVer = QStringLiteral("DisplayVer");
const QString kScreenIndex = QStringLiteral("screenIndex");
const QString kScreens = QStringLiteral("screens");
const QString kLayout = QStringLiteral("layout");
const QString kLayoutColl = QStringLiteral("layoutColl");
const QString kImageControls = QStringLiteral("imageControls");
const QString kCamId = QStringLiteral("camId");
const QString kRecId = QStringLiteral("recId");
const QString kClientId = QStringLiteral("clientId");
const QString kClientUUID = QStringLiteral("clientUUID");
const QString kRectX = QStringLiteral("1rx");
const QString kRectY = QStringLiteral("1ry");
const QString kRectW = QStringLiteral("1rw");
const QString kRectH = QStringLiteral("1rh");
const QString kSnapshot = QStringLiteral("snapshot");

constexpr int kLayoutCount = 4;
constexpr int kExtendedLayoutCount = 11;

bool isMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

bool isNullEntry(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

std::string text(const QVariant& value) {
    return value.toString().toStdString();
}

void logFailure(int line, const std::exception& ex, const QString& comment = {}) {
    Logger::logException(QVLib::LogTag::Viewer, __FILE__, line, ex, comment);
}

// A saved display that the display itself could have written: screens a
// non-empty list of saved screens or null entries, the index one of them.
bool isWellFormedDisplay(const QVariantMap& dict) {
    const QVariant screens = dict.value(kScreens);
    if (screens.typeId() != QMetaType::QVariantList) return false;
    const QVariantList list = screens.toList();
    if (list.isEmpty()) return false;
    for (const QVariant& entry : list)
        if (!isNullEntry(entry) && !isMap(entry)) return false;
    bool isNumber = false;
    const int index = dict.value(kScreenIndex).toInt(&isNumber);
    return isNumber && index >= 0 && index < list.size();
}

void placeTile(QVDisplay& display, const TilePtr& tile, const GridRect& rect) {
    display.moveImageControl(tile, rect, false);
    tile->start();
    tile->hide(false);
}

}  // namespace

QVDisplay::QVDisplay(QVBaseGridDelegate* control, QVDisplayClients* manager, TileFactory makeTile,
                     const ViewerSettings* settings)
    : QVBaseGrid(control),
      manager_(manager),
      makeTile_(std::move(makeTile)),
      settings_(settings),
      layouts_(QVLib::getDefaultLayouts()),
      screens_{QVariant()} {
    insertControlsInFront_ = true;
}

// --- persistence -----------------------------------------------------------

int QVDisplay::loadFromDict(const QVariantMap& dict) {
    try {
        if (!dict.contains(kDisplayVer)) {
            // The older single-screen form: one saved screen.
            loadCurrectScreen(dict);
            return 0;
        }
        if (!isWellFormedDisplay(dict)) {
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                              "damaged saved display, using the default", "");
            resetToDefault();
            return 0;
        }
        screens_ = dict.value(kScreens).toList();
        screenIndex_ = dict.value(kScreenIndex).toInt();
        if (screens_.size() == 1) screens_.append(QVariant());
        const QVariant current = screens_.at(screenIndex_);
        loadCurrectScreen(current);
    } catch (const std::exception& ex) {
        // A saved tile that no longer names a camera: the tiles restored so
        // far stay, the rest of that screen is skipped.
        logFailure(__LINE__, ex);
    }
    return 0;
}

QVariantMap QVDisplay::saveToDict() {
    if (screenIndex_ >= 0 && screenIndex_ < screens_.size()) screens_[screenIndex_] = saveCurrentScreen();
    QVariantMap dict;
    dict.insert(kDisplayVer, kDisplayVersion);
    dict.insert(kScreenIndex, screenIndex_);
    dict.insert(kScreens, screens_);
    return dict;
}

QVariantMap QVDisplay::saveCurrentScreen() {
    QVariantMap screen;
    screen.insert(kLayout, layout_);
    screen.insert(kLayoutColl, QString::fromStdString(QVLib::layoutsToJson(layouts_)));
    if (imageControls_.empty()) return screen;
    QVariantList tiles;
    for (const TilePtr& tile : imageControls_) {
        try {
            QVariantMap saved;
            QVLib::Container* camera = tile->camera();
            if (camera && camera->getParent()) {
                saved.insert(kCamId, QString::fromStdString(
                                         camera->getParam(QVLib::ParamName::Id, QVLib::Inherit::Yes)));
                saved.insert(kRecId, QString::fromStdString(camera->getParent()->getParam(
                                         QVLib::ParamName::Id, QVLib::Inherit::No)));
                std::shared_ptr<QVIClient> client = manager_ ? manager_->getClientForCamera(camera) : nullptr;
                if (!client) throw std::runtime_error("no client for the tile's camera");
                saved.insert(kClientId, QString::fromStdString(client->getParamValue(QVLib::ParamName::Id)));
                saved.insert(kClientUUID,
                             QString::fromStdString(client->getParamValue(QVLib::ParamName::UUID)));
                const GridRect region = tile->oneRect();
                saved.insert(kRectX, static_cast<float>(region.x));
                saved.insert(kRectY, static_cast<float>(region.y));
                saved.insert(kRectW, static_cast<float>(region.width));
                saved.insert(kRectH, static_cast<float>(region.height));
                saved.insert(kSnapshot, tile->isSnapshotMode());
            }
            tiles.append(saved);
        } catch (const std::exception& ex) {
            logFailure(__LINE__, ex);
        }
    }
    screen.insert(kImageControls, tiles);
    return screen;
}

int QVDisplay::loadCurrectScreen(const QVariant& screen) {
    if (isNullEntry(screen) || !isMap(screen)) {
        // A new screen starts empty: no camera and no tile chosen on it.
        for (const TilePtr& tile : imageControls_) {
            tile->clearCamera();
            tile->setIsSelected(false);
        }
        return 0;
    }
    const QVariantMap dict = screen.toMap();
    removeAllControls();

    if (dict.contains(kLayoutColl)) {
        for (const QVLib::Layout& read : QVLib::layoutsFromJson(text(dict.value(kLayoutColl)))) {
            bool known = false;
            for (const QVLib::Layout& have : layouts_) known = known || have.isEqual(read);
            if (!known) layouts_.push_back(read);
        }
    } else {
        layouts_ = QVLib::getDefaultLayouts();
    }

    if (dict.contains(kImageControls)) {
        insertControlsInFront_ = false;
        // The display never saves more tiles than the grid holds; entries
        // past that are ignored. The tiles go in together, so the grid stops
        // and hides its tiles once rather than once per entry.
        const QVariantList saved = dict.value(kImageControls).toList();
        if (saved.size() > static_cast<qsizetype>(kMaxTiles))
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                              "saved screen lists more tiles than the grid holds; ignored",
                              std::to_string(saved.size() - static_cast<qsizetype>(kMaxTiles)));
        const qsizetype count = std::min(saved.size(), static_cast<qsizetype>(kMaxTiles));
        std::vector<TilePtr> tiles;
        tiles.reserve(static_cast<std::size_t>(count));
        try {
            for (qsizetype i = 0; i < count; ++i)
                if (TilePtr tile = loadTile(saved.at(i).toMap())) tiles.push_back(std::move(tile));
        } catch (const std::exception&) {
            // "expected camera": the tiles made so far stay, the flag stays
            // off and the layout is skipped.
            appendImageControls(tiles);
            throw;
        }
        appendImageControls(tiles);
        insertControlsInFront_ = true;
    }
    if (dict.contains(kLayout)) setLayout(dict.value(kLayout).toInt());
    return 0;
}

TilePtr QVDisplay::loadTile(const QVariantMap& saved) {
    TilePtr tile = createImageControl();
    if (!tile || !saved.contains(kClientId)) return tile;
    std::shared_ptr<QVIClient> client;
    if (manager_ && saved.contains(kClientUUID))
        client = manager_->getClientForParam(QVLib::ParamName::UUID, text(saved.value(kClientUUID)));
    if (!client && manager_) client = manager_->getClientForId(text(saved.value(kClientId)));
    if (!client || !client->container()) return nullptr;  // the client is gone: the tile is dropped

    auto setRegion = [&] {
        if (!saved.contains(kRectX)) return;
        tile->setOneRect({saved.value(kRectX).toDouble(), saved.value(kRectY).toDouble(),
                          saved.value(kRectW).toDouble(), saved.value(kRectH).toDouble()});
    };
    QVLib::Container* own = client->container();
    if (own->getParamInt(QVLib::ParamName::IsCamera, QVLib::Inherit::Yes) == 1) {
        tile->setClient(client, own);
        setRegion();
    } else {
        QVLib::Container* recorder = client->getRecorderById(text(saved.value(kRecId)));
        QVLib::Container* camera = nullptr;
        if (recorder) {
            const std::string camId = text(saved.value(kCamId));
            for (QVLib::Container* child : recorder->getChildren()) {
                if (child->getParam(QVLib::ParamName::Id, QVLib::Inherit::No) == camId) {
                    camera = child;
                    break;
                }
            }
        }
        if (camera) {
            if (camera->getParamInt(QVLib::ParamName::IsCamera, QVLib::Inherit::Yes) == 0)
                throw std::runtime_error("expected camera");
            if (saved.value(kSnapshot).toBool()) tile->setIsSnapshotMode(true);
            tile->setClient(client, camera);
            setRegion();
        }
    }
    return tile;
}

void QVDisplay::resetToDefault() {
    layouts_ = QVLib::getDefaultLayouts();
    layout_ = kDefaultLayout;
    screens_ = QVariantList{QVariant()};
    screenIndex_ = 0;
    loadCurrectScreen(QVariant());
}

void QVDisplay::setParentControl(QVBaseGridDelegate* control) {
    try {
        const QVariantMap saved = saveToDict();
        control_ = control;
        for (const TilePtr& tile : imageControls_) {
            tile->stop();
            tile->clearCamera();
            tile->removeViewFromSuperview();
        }
        imageControls_.clear();
        fullScreenControl_.reset();
        loadFromDict(saved);
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
    }
}

// --- screens ---------------------------------------------------------------

void QVDisplay::setScreenIndex(int index) {
    try {
        if (index == screenIndex_) return;
        if (index < 0) throw std::out_of_range("negative screen index");
        while (screens_.size() <= index) screens_.append(QVariant());
        if (screenIndex_ >= 0 && screenIndex_ < screens_.size()) screens_[screenIndex_] = saveCurrentScreen();
        const QVariant next = screens_.at(index);
        try {
            loadCurrectScreen(next);
        } catch (const std::exception&) {
            // The index stays on the old screen, so its tiles come back too:
            // the half-loaded new screen would be saved over the old one.
            const QVariant current = screens_.at(screenIndex_);
            loadCurrectScreen(current);
            throw;
        }
        screenIndex_ = index;
        updateScreenCount();
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex, QString::number(index));
    }
}

void QVDisplay::updateScreenCount() {
    try {
        if (screenIndex_ <= kLastScreenWithSpare && screenIndex_ == screens_.size() - 1 && hasCameras())
            screens_.append(QVariant());
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
    }
}

void QVDisplay::removeScreenAtIndex(unsigned index) {
    try {
        if (index >= static_cast<unsigned>(screens_.size())) return;
        const int removed = static_cast<int>(index);
        screens_.removeAt(removed);
        if (removed == screenIndex_) {
            if (removed >= screens_.size()) screens_.append(QVariant());
            const QVariant next = screens_.at(removed);
            loadCurrectScreen(next);
        } else if (removed < screenIndex_) {
            --screenIndex_;
        }
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex, QString::number(index));
    }
}

// --- layouts ---------------------------------------------------------------

void QVDisplay::setLayout(int index) {
    try {
        if (index < 0 || index >= static_cast<int>(layouts_.size())) index = 0;
        layout_ = index;
        while (imageControls_.size() < kMaxTiles) {
            const bool inFront = insertControlsInFront_;
            insertControlsInFront_ = false;
            TilePtr tile = createImageControl();
            if (!tile) throw std::runtime_error("no tile made");
            addImageControl(tile);
            insertControlsInFront_ = inFront;
        }
        const GridRect area = control_ ? control_->clientArea() : GridRect{};
        const std::string line = "display 0x0 " + std::to_string(static_cast<int>(area.width)) + "x" +
                                 std::to_string(static_cast<int>(area.height)) + ", ori 0";
        QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__, line, "");

        // With no layout at all, or one without columns or rows, there are no
        // cells: the tiles beyond the items are hidden as usual.
        const QVLib::Layout* current = layout_ < static_cast<int>(layouts_.size())
                                           ? &layouts_[static_cast<std::size_t>(layout_)]
                                           : nullptr;
        const double cellWidth = current && current->cols > 0 ? std::trunc(area.width / current->cols) : 0;
        const double cellHeight = current && current->rows > 0 ? std::trunc(area.height / current->rows) : 0;
        std::size_t item = 0;
        const std::vector<TilePtr> tiles = imageControls_;
        for (std::size_t p = 0; p < tiles.size(); ++p) {
            const TilePtr& tile = tiles[p];
            tile->setIndex(static_cast<int>(p) + 1);
            if (fullScreenControl_) {
                if (tile == fullScreenControl_) {
                    placeTile(*this, tile, {0, 0, area.width, area.height});
                } else {
                    tile->stop();
                    tile->hide(true);
                }
            } else if (current && item < current->items.size()) {
                const QVLib::LayoutItem& cell = current->items[item++];
                GridRect rect{cell.c * cellWidth, cell.r * cellHeight, cell.w * cellWidth,
                              cell.h * cellHeight};
                // The rounding remainder goes to the rightmost column and the top row.
                // Summed wide: a layout added by hand is not range-checked as
                // a loaded one is.
                if (static_cast<long long>(cell.c) + cell.w == current->cols)
                    rect.width = area.width - rect.x;
                if (static_cast<long long>(cell.r) + cell.h == current->rows)
                    rect.height = area.height - rect.y;
                placeTile(*this, tile, rect);
            } else {
                tile->stop();
                tile->hide(true);
            }
        }
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
    }
}

void QVDisplay::updateLayout() {
    setLayout(layout_);
}

void QVDisplay::addLayout(const QVLib::Layout& layout) {
    layouts_.push_back(layout);
}

void QVDisplay::removeLayoutAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(layouts_.size())) return;
    const QVLib::Layout removed = layouts_[static_cast<std::size_t>(index)];
    layouts_.erase(layouts_.begin() + index);
    // The other screens keep their own copies of the layouts: without the
    // removed one there too, switching to one of them would bring it back,
    // and a screen's layout number would name another layout.
    for (qsizetype s = 0; s < screens_.size(); ++s) {
        if (s == screenIndex_ || !isMap(screens_.at(s))) continue;
        QVariantMap screen = screens_.at(s).toMap();
        if (!screen.contains(kLayoutColl)) continue;
        std::vector<QVLib::Layout> saved = QVLib::layoutsFromJson(text(screen.value(kLayoutColl)));
        const auto gone = std::find_if(saved.begin(), saved.end(),
                                       [&](const QVLib::Layout& layout) { return layout.isEqual(removed); });
        if (gone == saved.end()) continue;
        const int at = static_cast<int>(gone - saved.begin());
        saved.erase(gone);
        screen.insert(kLayoutColl, QString::fromStdString(QVLib::layoutsToJson(saved)));
        // As for the screen shown: a later layout moves down one, the removed
        // one gives way to the one before it.
        const int used = screen.value(kLayout).toInt();
        if (used >= at) screen.insert(kLayout, std::max(0, used - 1));
        screens_[s] = screen;
    }
    if (layout_ >= index) setLayout(layout_ - 1);
}

int QVDisplay::layoutCount() const {
    const bool extended = settings_ != nullptr && settings_->getExtendedLayouts();
    return extended ? kExtendedLayoutCount : kLayoutCount;
}

QString QVDisplay::layoutName(int index) {
    static const char* const kNames[] = {"1 x 1", "1 x 2",   "2 x 2", "2 x 3", "2 x 4",
                                         "3 x 3", "1 + 2x2", "4 x 4", "5 x 5", "6 x 6"};
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) return {};
    return QString::fromUtf8(kNames[index]);
}

// --- tiles -----------------------------------------------------------------

TilePtr QVDisplay::addCamera(QVLib::Container* camera, const std::shared_ptr<QVIClient>& client) {
    try {
        for (const TilePtr& tile : imageControls_) {
            if (tile->camera() != nullptr || tile->isViewHidden()) continue;
            const TilePtr found = tile;
            found->setClient(client, camera);
            if (fullScreenControl_) setFullScreenControl(found);
            found->start();
            return found;
        }
        TilePtr tile = createImageControl();
        if (!tile) throw std::runtime_error("no tile made");
        tile->setClient(client, camera);
        addImageControl(tile);
        if (fullScreenControl_) setFullScreenControl(tile);
        updateLayout();
        return tile;
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
        return nullptr;
    }
}

TilePtr QVDisplay::createImageControl() {
    if (!removedControls_.empty()) {
        TilePtr tile = removedControls_.front();
        removedControls_.erase(removedControls_.begin());
        return tile;
    }
    return makeTile_ ? makeTile_() : nullptr;
}

TilePtr QVDisplay::getImageControl(int index) const {
    if (index < 0 || index >= static_cast<int>(imageControls_.size())) return nullptr;
    return imageControls_[static_cast<std::size_t>(index)];
}

int QVDisplay::indexOfControl(const TilePtr& tile) const {
    for (std::size_t i = 0; i < imageControls_.size(); ++i)
        if (imageControls_[i] == tile) return static_cast<int>(i);
    return -1;
}

TilePtr QVDisplay::getImageControlForPoint(GridPoint point) const {
    for (const TilePtr& tile : imageControls_)
        if (!tile->isViewHidden() && tile->viewFrame().contains(point)) return tile;
    return nullptr;
}

TilePtr QVDisplay::imageControlForCamera(const QVLib::Container* camera) const {
    if (!camera) return nullptr;
    for (const TilePtr& tile : imageControls_)
        if (!tile->isViewHidden() && tile->camera() == camera) return tile;
    return nullptr;
}

void QVDisplay::markImageControlAsDropTarget(const TilePtr& tile) {
    for (const TilePtr& each : imageControls_) each->setIsDropTarget(each == tile);
}

void QVDisplay::swapControl(unsigned long first, unsigned long second) {
    try {
        QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                       "swap " + std::to_string(first) + " - " + std::to_string(second), "");
        std::swap(imageControls_.at(first), imageControls_.at(second));
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
    }
}

bool QVDisplay::hasCameras() const {
    for (const TilePtr& tile : imageControls_)
        if (tile->camera()) return true;
    return false;
}

bool QVDisplay::hasFreeTile() const {
    for (const TilePtr& tile : imageControls_)
        if (tile->camera() == nullptr && !tile->isViewHidden()) return true;
    return false;
}

int QVDisplay::getStreamsCountForCamera(QVLib::Container* camera) {
    if (!manager_) return 0;
    const std::shared_ptr<QVIClient> client = manager_->getClientForCamera(camera);
    // A camera that no client owns shares a client with no tile.
    if (!client) return 0;
    int count = 0;
    for (const TilePtr& tile : imageControls_)
        if (tile->camera() && manager_->getClientForCamera(tile->camera()) == client) ++count;
    return count;
}

void QVDisplay::setCamerasToSnapshot(QVLib::Container* camera) {
    if (!manager_) return;
    const std::shared_ptr<QVIClient> client = manager_->getClientForCamera(camera);
    if (!client) return;
    for (const TilePtr& tile : imageControls_)
        if (tile->camera() && manager_->getClientForCamera(tile->camera()) == client)
            tile->setIsSnapshotMode(true);
}

void QVDisplay::removeDeletedCameras() {
    try {
        for (const TilePtr& tile : imageControls_)
            if (tile->camera() && (!manager_ || !manager_->getClientForCamera(tile->camera())))
                tile->clearCamera();
        updateLayout();
    } catch (const std::exception& ex) {
        logFailure(__LINE__, ex);
    }
}

void QVDisplay::moveImageControl(const TilePtr& tile, const GridRect& rect, bool isLandscape) {
    if (tile) tile->moveTo(rect, isLandscape);
}

}  // namespace Viewer
