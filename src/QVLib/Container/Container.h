#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Container/VideoSample.h"

namespace boost::serialization {
class access;
}

namespace QVLib {

class IHttpApi;
class Container;

// Kinds of named children. A named child created or stored under a type gets
// the type's name as its Name.
enum class ContainerType : int32_t {
    Snapshots = 0,
    Movies = 1,
    Triggers = 2,
    Maps = 3,
    ObjectClasses = 4,
    Cameras = 5,
    Users = 6,
    Schedules = 7,
    Identities = 8,
    Doors = 9,
    Areas = 10,
    Appliances = 11,
    Panels = 12,
    Roles = 13,
    Storages = 15,
    MailAccounts = 16,
    FtpAccounts = 17,
    System = 18,
    Recorders = 19,
    Account = 20,
    Views = 21,
    Layouts = 22,
};

// The name that a named child of the type gets; empty for any other value.
std::string getContainerTypeName(ContainerType type);

using ParamPair = std::pair<ParamName, std::string>;

// The six connection parameters: Name, Address, Port, UserName, Password, Protocol.
std::vector<ParamName> getConnectionParamNames();

// Holds one reference to a Container (or none). Assignment takes the new
// reference before giving back the old one, so self-assignment is safe.
class AutoContainer {
  public:
    AutoContainer() noexcept = default;
    // Takes a reference to the Container.
    explicit AutoContainer(Container* container);
    AutoContainer(const AutoContainer& other);
    AutoContainer(AutoContainer&& other) noexcept : container_(std::exchange(other.container_, nullptr)) {}
    ~AutoContainer();
    AutoContainer& operator=(const AutoContainer& other);
    AutoContainer& operator=(AutoContainer&& other) noexcept;
    AutoContainer& operator=(Container* container);

    // Holds the Container with the reference the caller already owns (no retain).
    static AutoContainer adopt(Container* container) noexcept;

    // Gives back the reference and holds nothing.
    void reset();
    Container* get() const noexcept { return container_; }
    Container* operator->() const noexcept { return container_; }
    Container& operator*() const noexcept { return *container_; }
    explicit operator bool() const noexcept { return container_ != nullptr; }

    Container* container_ = nullptr;
};

// Whether a parameter read from a Container falls back to its ancestors'
// values when the Container lacks it.
enum class Inherit : bool { No = false, Yes = true };

constexpr Inherit inheritFrom(bool inherit) {
    return inherit ? Inherit::Yes : Inherit::No;
}

// The one record type of the system: cameras, users, schedules, storages,
// events and whole configurations are Containers. A map of text parameters by
// ParamName, an ordered children list, named children by ContainerType, an
// uncounted parent link from which parameters can be inherited, a snapshot
// sample, resolutions, capabilities and an uncounted pointer to a device API.
//
// Only the reference count is atomic; a tree is read and changed by one
// thread at a time.
class Container {
  public:
    // Count 1, owned by the caller. The pairs are stored in order (a later pair
    // for the same id wins); then a fresh UUID is stored under CurrentUUID and
    // UUID. A parent given here is only linked, not made the parent's child.
    explicit Container(Container* parent = nullptr, const ParamPair* pairs = nullptr, int count = 0);
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // A new Container whose only owner is the returned holder.
    static AutoContainer create(Container* parent = nullptr, const ParamPair* pairs = nullptr, int count = 0);

    void retain();
    // Destroys the Container when the count goes from 1 to 0.
    void release();
    int32_t getRefCount() const { return refCount_.load(); }

    // A new child appended to the list; the list holds its only reference.
    Container* createChild();

    // Parameters. With Inherit::Yes, a parameter this Container lacks is read
    // from the nearest ancestor that holds it.
    std::string getParam(ParamName id, Inherit inherit) const;
    bool hasParam(ParamName id, Inherit inherit) const;
    int getParamInt(ParamName id, Inherit inherit) const;
    double getParamDouble(ParamName id, Inherit inherit) const;
    // The same with the choice as a bare flag (true: Inherit::Yes), for the
    // callers that still pass one.
    std::string getParam(ParamName id, bool inherit) const { return getParam(id, inheritFrom(inherit)); }
    bool hasParam(ParamName id, bool inherit) const { return hasParam(id, inheritFrom(inherit)); }
    int getParamInt(ParamName id, bool inherit) const { return getParamInt(id, inheritFrom(inherit)); }
    double getParamDouble(ParamName id, bool inherit) const {
        return getParamDouble(id, inheritFrom(inherit));
    }
    void setParam(ParamName id, const std::string& value);
    void setParamInt(ParamName id, int value);
    void setParamDouble(ParamName id, double value);
    void removeParam(ParamName id);
    void clearParams();
    int getParamCount() const;
    // 0 and the entry at the index in ascending id order; -1 when out of range.
    int getParamAt(int index, ParamName& id, std::string& value) const;
    // Every parameter the other Container holds itself overwrites the same id here.
    void copyParams(const Container* other);
    // The same, only for the ids in the list.
    void copyParams(const Container* other, const std::vector<ParamName>& ids);
    void copyParamFrom(const Container* other, ParamName id);
    // One more than the largest value of the id here and among the direct
    // children; stored here and returned, so a number is never handed out twice.
    int generateChildId(ParamName id);
    // Stores a URL that a device reported, with the host and port replaced by
    // this Container's Address and Port (see the .cpp for the rules). False,
    // with nothing stored, for a URL that does not parse or that holds a
    // control character.
    bool setReportedUrl(ParamName id, const std::string& url, const char* scheme);
    // Cleans Address: trims it, drops an http:// or https:// prefix, a path and a port.
    void normalizeAddress();

    ParamValueMap& getParamMap() { return params_; }
    const ParamValueMap& getParamMap() const { return params_; }

    // Children list.
    void addChild(Container* child);
    void removeChild(Container* child);
    void removeAllChildren();
    void clearChildren(bool deep);
    int getChildCount() const { return static_cast<int>(children_.size()); }
    Container* getChild(int index) const;
    int indexOfChild(const Container* child) const;
    bool hasChild(const Container* child) const;
    bool containsChild(const Container* container) const;
    bool containsContainer(const Container* container) const;
    Container* findChild(ParamName id, const std::string& value) const;
    Container* findChild(ParamName id, int value) const;
    Container* findGrandchild(ParamName id, const std::string& value) const;
    Container* findDescendant(ParamName id, const std::string& value) const;
    Container* findWithParam(ParamName id) const;
    int indexOfDescendant(ParamName id, const std::string& value, const Container* target, bool& found) const;
    void sortChildren();
    const std::vector<Container*>& getChildren() const { return children_; }
    Container* getParent() const { return parent_; }
    // Sets the uncounted parent link alone. For readers that rebuild a stored
    // tree (the archive form); everyone else links through addChild.
    void setParentLink(Container* parent) { parent_ = parent; }
    Container* getRoot() const;

    // Named children.
    Container* getNamedChild(ContainerType type);
    Container* findNamedChild(ContainerType type) const;
    bool hasNamedChild(ContainerType type) const;
    void setNamedChild(ContainerType type, Container* child);
    int getNamedChildCount() const { return static_cast<int>(namedChildren_.size()); }
    int namedChildByIndex(int index, ContainerType& type, Container*& child) const;
    bool containsNamedChild(const Container* container) const;
    const std::map<ContainerType, Container*>& getNamedChildren() const { return namedChildren_; }

    // Sample and device API.
    AutoVideoSample getSample();
    void setSample(const AutoVideoSample& sample);
    IHttpApi* getApi() const;
    void setApi(IHttpApi* api);

    // Resolutions and capabilities.
    void insertResolution(const Resolution& resolution);
    void addResolution(int32_t width, int32_t height);
    void addResolution(int32_t width, int32_t height, const std::string& command);
    int getResolutionCount() const { return static_cast<int>(resolutions_.size()); }
    Resolution getResolutionAt(int index) const;
    void clearResolutions() { resolutions_.clear(); }
    const ResolutionSet& getResolutions() const { return resolutions_; }
    void chooseNearestResolution();
    void resetResolutionAndDefaults();
    void setCapabilities(const CapabilityList& capabilities);
    const CapabilityList& getCapabilities() const { return capabilities_; }
    CapabilityList& getCapabilities() { return capabilities_; }
    void applyCapabilityDefaults(const CapabilityList& capabilities);
    void setParamDefault(ParamName id, const Capability& capability);
    void collectCapabilities(CapabilityList& out) const;

    // Template expansion (TemplateExpansion.cpp): fills `text` from the
    // Container and its ancestors in one pass; a null Container returns it unchanged.
    static std::string expandTemplate(const Container* container, const std::string& text,
                                      TemplateEncoding encoding = TemplateEncoding::Raw);
    // The same; `working` (a scratch copy) is rewritten, the result goes to `output`. Returns 0.
    static int expandTemplateInPlace(const Container* container, std::string& working, std::string& output,
                                     TemplateEncoding encoding = TemplateEncoding::Raw);

  private:
    friend class boost::serialization::access;
    ~Container();

    IHttpApi* findApiOnChain() const;

    AutoVideoSample sample_;
    Container* parent_ = nullptr;
    ParamValueMap params_;
    std::vector<Container*> children_;
    ResolutionSet resolutions_;
    IHttpApi* api_ = nullptr;
    std::map<ContainerType, Container*> namedChildren_;
    CapabilityList capabilities_;
    std::atomic<int32_t> refCount_{1};
};

}  // namespace QVLib
