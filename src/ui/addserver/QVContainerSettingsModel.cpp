#include "ui/addserver/QVContainerSettingsModel.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"

namespace Ui {

using QVLib::Capability;
using QVLib::CapabilityList;
using QVLib::Container;
using QVLib::ParamName;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of stored times.
constexpr qint64 kReferenceDateOffsetS = 978307200;
// A Bool's value is its low byte.
constexpr int kBoolMask = 0xff;
// What a secret text shows in place of each of its characters.
constexpr char16_t kSecretMark = u'\u2022';

const CapabilityList* driverList(const Container* c, bool hidden) {
    if (hidden || !c) return nullptr;
    const QVLib::IHttpApi* api = c->getApi();
    return api ? api->getCapabilities() : nullptr;
}

bool isDateParam(ParamName id) {
    return id == ParamName::StartTime || id == ParamName::EndTime;
}

}  // namespace

QVContainerSettingsModel::QVContainerSettingsModel(QObject* parent) : QAbstractTableModel(parent) {}

void QVContainerSettingsModel::setContainer(Container* container) {
    if (container && container == container_.get()) {
        reload();
        return;
    }
    if (container) {
        QVLib::AutoContainer copy = Container::create();
        copy->copyParams(container);
        copy->setCapabilities(CapabilityList(container->getCapabilities()));
        if (QVLib::IHttpApi* api = container->getApi()) copy->setApi(api);
        container_ = std::move(copy);
    }
    locked_ = true;
    reload();
}

void QVContainerSettingsModel::setLocked(bool locked) {
    locked_ = locked;
    reload();
}

void QVContainerSettingsModel::reload() {
    beginResetModel();
    driverRowsHidden_ = hideApiCaps_;
    loggedRows_.clear();
    endResetModel();
}

int QVContainerSettingsModel::capsCount() const {
    if (!container_) return 0;
    const CapabilityList* driver = driverList(container_.get(), driverRowsHidden_);
    return (driver ? driver->getCount() : 0) + container_->getCapabilities().getCount();
}

int QVContainerSettingsModel::capabilityAtIndex(int row, ParamName& id, const Capability*& capability) const {
    if (!container_ || row < 0) return -1;
    const CapabilityList* driver = driverList(container_.get(), driverRowsHidden_);
    const int driverCount = driver ? driver->getCount() : 0;
    if (row < driverCount) return driver->getAt(row, id, capability);
    return container_->getCapabilities().getAt(row - driverCount, id, capability);
}

bool QVContainerSettingsModel::isTextCell(int row) const {
    ParamName id{};
    const Capability* capability = nullptr;
    if (capabilityAtIndex(row, id, capability) != 0) return false;
    if (capability->type == Capability::Int) return true;
    return capability->type == Capability::String && !capability->getFlag1() && !isDateParam(id);
}

int QVContainerSettingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : capsCount();
}

int QVContainerSettingsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

int QVContainerSettingsModel::enumIndex(ParamName id, const Capability& capability, std::string& text) const {
    text = container_->hasParam(id, false) ? container_->getParam(id, true) : capability.stringDefault;
    return capability.indexOfValue(text);
}

QVariant QVContainerSettingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    ParamName id{};
    const Capability* capability = nullptr;
    const int result = capabilityAtIndex(index.row(), id, capability);
    if (result != 0) {
        if (role == Qt::DisplayRole)
            QVLib::logError(__FILE__, __LINE__,
                            "infoC failed to get capability " + std::to_string(index.row()) + " -> " +
                                std::to_string(result),
                            "");
        return {};
    }
    if (index.column() == NameColumn) {
        if (role == Qt::DisplayRole)
            return QString("%1:").arg(QString::fromStdString(QVLib::getParamDisplayName(id)));
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (index.column() != ValueColumn) return {};
    switch (role) {
        case KindRole:
            return capability->type;
        case ParamRole:
            return static_cast<int>(id);
        case ChoicesRole: {
            QStringList names;
            for (const std::string& name : capability->names) names << QString::fromStdString(name);
            return names;
        }
        default:
            return valueData(index.row(), id, *capability, role);
    }
}

QVariant QVContainerSettingsModel::valueData(int row, ParamName id, const Capability& capability,
                                             int role) const {
    const Container& c = *container_;
    const bool present = c.hasParam(id, false);
    switch (capability.type) {
        case Capability::Bool: {
            if (role != Qt::CheckStateRole) return {};
            const int value = present ? c.getParamInt(id, true) : capability.intDefault;
            return (value & kBoolMask) != 0 ? Qt::Checked : Qt::Unchecked;
        }
        case Capability::Int:
            if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
            return present ? c.getParamInt(id, true) : capability.intDefault;
        case Capability::String: {
            if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
            if (isDateParam(id)) {
                const auto seconds = static_cast<qint64>(c.getParamDouble(id, true));
                return QLocale().toString(QDateTime::fromSecsSinceEpoch(kReferenceDateOffsetS + seconds),
                                          QLocale::ShortFormat);
            }
            const QString text =
                QString::fromStdString(present ? c.getParam(id, true) : capability.stringDefault);
            // A secret is only ever shown masked; the editor gets the text.
            if (id == ParamName::Password && role == Qt::DisplayRole)
                return QString(text.size(), kSecretMark);
            return text;
        }
        case Capability::StringEnum: {
            if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
            std::string text;
            const int index = enumIndex(id, capability, text);
            const bool inList = index >= 0 && index < capability.getValueCount() &&
                                index < static_cast<int>(capability.names.size());
            if (!locked_ && role == Qt::EditRole) return index;
            if (inList) return QString::fromStdString(capability.getValueName(index));
            if (locked_ && loggedRows_.insert(row).second)
                QVLib::logError(__FILE__, __LINE__, "value not among the choices: " + text,
                                std::to_string(index));
            return QString();
        }
        default:
            if (role == Qt::DisplayRole)
                QVLib::logError(__FILE__, __LINE__, "invalid capability kind", capability.type);
            return {};
    }
}

bool QVContainerSettingsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != ValueColumn || locked_ || !container_) return false;
    ParamName id{};
    const Capability* capability = nullptr;
    if (capabilityAtIndex(index.row(), id, capability) != 0) {
        QVLib::logError(__FILE__, __LINE__, "failed to get capability", index.row());
        return false;
    }
    switch (capability->type) {
        case Capability::Bool:
            if (role != Qt::CheckStateRole && role != Qt::EditRole) return false;
            if (role == Qt::CheckStateRole)
                container_->setParamInt(id, value.toInt() == Qt::Checked ? 1 : 0);
            else
                container_->setParamInt(id, value.toInt());
            break;
        case Capability::Int:
            if (role != Qt::EditRole) return false;
            container_->setParamInt(id, value.toInt());
            break;
        case Capability::String:
            if (role != Qt::EditRole || capability->getFlag1() || isDateParam(id)) return false;
            container_->setParam(id, value.toString().toStdString());
            break;
        case Capability::StringEnum: {
            if (role != Qt::EditRole) return false;
            bool ok = false;
            const int choice = value.toInt(&ok);
            if (!ok || choice < 0 || choice >= capability->getValueCount()) {
                QVLib::logError(__FILE__, __LINE__, "invalid string index", choice);
                return false;
            }
            container_->setParam(id, capability->getValue(choice));
            break;
        }
        default:
            QVLib::logError(__FILE__, __LINE__, "invalid capability kind", capability->type);
            return false;
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags QVContainerSettingsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags shown = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() != ValueColumn) return shown;
    ParamName id{};
    const Capability* capability = nullptr;
    if (capabilityAtIndex(index.row(), id, capability) != 0) return shown;
    if (locked_) return capability->type == Capability::StringEnum ? Qt::ItemIsSelectable : shown;
    switch (capability->type) {
        case Capability::Bool:
            return shown | Qt::ItemIsUserCheckable;
        case Capability::Int:
        case Capability::StringEnum:
            return shown | Qt::ItemIsEditable;
        case Capability::String:
            return isTextCell(index.row()) ? shown | Qt::ItemIsEditable : shown;
        default:
            return shown;
    }
}

}  // namespace Ui
