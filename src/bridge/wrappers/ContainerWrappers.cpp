#include "bridge/wrappers/ContainerWrappers.h"

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"

namespace Bridge {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// Named children are listed for a camera, or for anything whose device API
// is not the recorder's (a recorder's named children are its own business).
bool listsNamedChildren(const Container* container) {
    if (container->getNamedChildCount() == 0) return false;
    const QVLib::IHttpApi* api = container->getApi();
    if (api == nullptr) return false;
    return container->getParamInt(ParamName::IsCamera, Inherit::Yes) != 0 ||
           api->getKind() != QVLib::RecorderKind;
}

}  // namespace

QVObjCContainer::QVObjCContainer(Container* container) : container_(container) {
    if (!container_) return;
    if (listsNamedChildren(container)) {
        for (const auto& [type, child] : container->getNamedChildren())
            if (child != nullptr) children_.push_back(std::make_unique<QVObjCContainer>(child));
        return;
    }
    if (container->getParamInt(ParamName::IsCamera, Inherit::No) != 0) return;
    for (Container* child : container->getChildren())
        children_.push_back(std::make_unique<QVObjCContainer>(child));
}

QVObjCContainer* QVObjCContainer::childAt(int index) const {
    if (index < 0 || index >= childrenCount()) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "invalid index", index);
        return nullptr;
    }
    return children_[static_cast<std::size_t>(index)].get();
}

QString QVObjCContainer::name() const {
    return paramValue(container_.get(), ParamName::Name);
}

bool QVObjCContainer::hasChild(const QVObjCContainer* wrapper) const {
    if (wrapper == this) return true;
    for (const auto& child : children_)
        if (child->hasChild(wrapper)) return true;
    return false;
}

QVObjCContainer* QVObjCContainer::entryForParam(ParamName id, const std::string& value) {
    if (container_ && container_->getParam(id, Inherit::No) == value) return this;
    for (const auto& child : children_)
        if (QVObjCContainer* found = child->entryForParam(id, value)) return found;
    return nullptr;
}

QString QVObjCContainer::paramValue(const Container* container, ParamName id) {
    if (container == nullptr) return {};
    return textFromUtf8(container->getParam(id, Inherit::Yes).c_str()).value_or(QString());
}

std::unique_ptr<QVOContainer> QVOContainer::wrap(Container* container) {
    if (container == nullptr) return nullptr;
    return std::unique_ptr<QVOContainer>(new QVOContainer(container));
}

QVOContainer::QVOContainer(Container* container) : container_(container) {}

QString QVOContainer::text(ParamName id) const {
    return QVObjCContainer::paramValue(container_.get(), id);
}

int QVOContainer::number(ParamName id) const {
    return container_->getParamInt(id, Inherit::Yes);
}

void QVOContainer::setString(const QString& value, ParamName id) {
    container_->setParam(id, value.toStdString());
}

void QVOContainer::setNumber(int value, ParamName id) {
    container_->setParamInt(id, value);
}

void QVOContainer::setFlag(bool value, ParamName id) {
    container_->setParam(id, value ? "1" : "0");
}

bool QVOContainer::setNilValueForKey(const QString& key) {
    if (key == QLatin1String("Port")) {
        setPort(0);
        return true;
    }
    return false;
}

}  // namespace Bridge
