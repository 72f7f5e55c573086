#include "devices/PseudoDrivers.h"

#include "QVLib/Container/Container.h"
#include "devices/CameraCapabilities.h"

namespace QVLib {

namespace {

Capability stringCapability(const std::string& defaultText, bool readOnly) {
    Capability c;
    c.type = Capability::String;
    c.stringDefault = defaultText;
    c.setFlag1(readOnly);
    return c;
}

const CapabilityList* emptyCapabilities() {
    static const CapabilityList empty;
    return &empty;
}

// The group of `type` under the camera, made with the group driver and
// category when the camera has none yet; then a new item in it.
Container* addItem(Container* camera, ContainerType type, IHttpApi* groupApi, int groupKind,
                   IHttpApi* itemApi, int itemKind) {
    if (!camera) return nullptr;
    Container* group = camera->findNamedChild(type);
    if (!group) {
        AutoContainer made = Container::create(camera);
        made->setApi(groupApi);
        made->setParamInt(ParamName::Category, groupKind);
        camera->setNamedChild(type, made.get());  // the camera takes its own reference
        group = made.get();
    }
    Container* item = group->createChild();
    item->setApi(itemApi);
    item->setParamInt(ParamName::Category, itemKind);
    return item;
}

}  // namespace

// --- Saved pictures and movies --------------------------------------------------------

SnapshotApi* SnapshotApi::getInstance() {
    static SnapshotApi instance;
    return &instance;
}

const CapabilityList* SnapshotApi::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        l.setCapability(ParamName::Comment, stringCapability("", false));
        return l;
    }();
    return &list;
}

SnapshotGroupApi* SnapshotGroupApi::getInstance() {
    static SnapshotGroupApi instance;
    return &instance;
}

const CapabilityList* SnapshotGroupApi::getCapabilities() const {
    return emptyCapabilities();
}

MovieApi* MovieApi::getInstance() {
    static MovieApi instance;
    return &instance;
}

const CapabilityList* MovieApi::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        l.setCapability(ParamName::Comment, stringCapability("", false));
        l.setCapability(ParamName::SavedMoviePath, stringCapability("", true));
        l.setCapability(ParamName::StartTime, stringCapability("", true));
        l.setCapability(ParamName::EndTime, stringCapability("", true));
        return l;
    }();
    return &list;
}

MovieGroupApi* MovieGroupApi::getInstance() {
    static MovieGroupApi instance;
    return &instance;
}

const CapabilityList* MovieGroupApi::getCapabilities() const {
    return emptyCapabilities();
}

Container* addSnapshotContainer(Container* camera) {
    return addItem(camera, ContainerType::Snapshots, SnapshotGroupApi::getInstance(), SnapshotGroupKind,
                   SnapshotApi::getInstance(), SnapshotKind);
}

Container* addMovieContainer(Container* camera) {
    return addItem(camera, ContainerType::Movies, MovieGroupApi::getInstance(), MovieGroupKind,
                   MovieApi::getInstance(), MovieKind);
}

// --- Unregistered local sources -------------------------------------------------------

JpegFileApi::JpegFileApi() {
    addRequest(arGetJpeg,
               Request("{41}", std::string(), nullptr, 0, Request::ModeFile, Request::MethodByBody, 0));
}

JpegFileApi* JpegFileApi::getInstance() {
    static JpegFileApi* const instance = new JpegFileApi();
    return instance;
}

const CapabilityList* JpegFileApi::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        addFishEyeCapability(l);
        l.setCapability(ParamName::StreamUri, stringCapability("file.jpg", false));
        return l;
    }();
    return &list;
}

MacLocalCamApi::MacLocalCamApi() {
    // The first video capture device of the computer (Video4Linux).
    addRequest(arGetJpeg, Request("/dev/video0", std::string(), nullptr, 0, Request::ModeFile,
                                  Request::MethodByBody, 0));
}

MacLocalCamApi* MacLocalCamApi::getInstance() {
    static MacLocalCamApi* const instance = new MacLocalCamApi();
    return instance;
}

const CapabilityList* MacLocalCamApi::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addNameCapability(l);
        Capability quality;
        quality.type = Capability::StringEnum;
        quality.addValue("Good", "0");
        quality.addValue("Better", "1");
        quality.addValue("Best", "2");
        quality.stringDefault = std::string("1");
        l.setCapability(ParamName::Quality, quality);
        return l;
    }();
    return &list;
}

}  // namespace QVLib
