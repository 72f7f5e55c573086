#include "QVLib/Container/Container.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeApi.h"

namespace QVLib {
namespace {

using Testing::FakeApi;

std::string name(const Container* c) {
    return c->getParam(ParamName::Name, false);
}

AutoContainer named(const std::string& text, Container* parent = nullptr) {
    const ParamPair pairs[] = {{ParamName::Name, text}};
    return Container::create(parent, pairs, 1);
}

// --- Construction, references and inheritance ----------------------------

TEST(ContainerTest, NewContainerHoldsItsPairsAndAFreshUuid) {
    const ParamPair pairs[] = {
        {ParamName::Name, "first"},
        {ParamName::Address, "10.0.0.1"},
        {ParamName::Name, "second"},
        {ParamName::UUID, "given"},
    };
    AutoContainer a = Container::create(nullptr, pairs, 4);
    AutoContainer b = Container::create();

    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(a->getParam(ParamName::Name, false), "second");
    EXPECT_EQ(a->getParamMap().name, "second");
    EXPECT_EQ(a->getParamCount(), 4);  // Name, Address, UUID, CurrentUUID
    const std::string uuid = a->getParam(ParamName::UUID, false);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(a->getParam(ParamName::CurrentUUID, false), uuid);

    ASSERT_EQ(b->getParamCount(), 2);
    EXPECT_TRUE(b->hasParam(ParamName::UUID, false));
    EXPECT_EQ(b->getParam(ParamName::UUID, false), b->getParam(ParamName::CurrentUUID, false));
    EXPECT_NE(b->getParam(ParamName::UUID, false), uuid);
}

TEST(ContainerTest, ConstructedWithAParentInheritsWithoutBeingAChild) {
    AutoContainer root = named("root");
    root->setParam(ParamName::Port, "8080");
    AutoContainer linked = Container::create(root.get());
    EXPECT_EQ(linked->getParent(), root.get());
    EXPECT_EQ(linked->getParam(ParamName::Port, true), "8080");
    EXPECT_EQ(linked->getParam(ParamName::Port, false), "");
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_FALSE(root->hasChild(linked.get()));
}

TEST(ContainerTest, InheritedReadsStopAtTheNearestHolder) {
    AutoContainer root = named("root");
    Container* mid = root->createChild();
    Container* leaf = mid->createChild();
    root->setParam(ParamName::Address, "10.0.0.1");
    root->setParam(ParamName::Port, "80");
    mid->setParam(ParamName::Address, "");  // an empty value hides the root's

    EXPECT_EQ(leaf->getParam(ParamName::Address, Inherit::Yes), "");
    EXPECT_TRUE(leaf->hasParam(ParamName::Address, Inherit::Yes));
    EXPECT_FALSE(leaf->hasParam(ParamName::Address, Inherit::No));
    EXPECT_EQ(leaf->getParamInt(ParamName::Port, Inherit::Yes), 80);
    EXPECT_EQ(leaf->getParamInt(ParamName::Port, Inherit::No), 0);
    EXPECT_FALSE(leaf->hasParam(ParamName::Quality, Inherit::Yes));
    EXPECT_EQ(leaf->getRoot(), root.get());
}

// Callers that still pass the choice as a flag read what Inherit reads: true
// is Inherit::Yes.
TEST(ContainerTest, AFlagReadsAsTheInheritChoice) {
    AutoContainer root = named("root");
    root->setParam(ParamName::Port, "8080");
    root->setParam(ParamName::Quality, "0.5");
    Container* leaf = root->createChild();
    for (const bool flag : {true, false}) {
        const Inherit inherit = flag ? Inherit::Yes : Inherit::No;
        EXPECT_EQ(leaf->getParam(ParamName::Port, flag), leaf->getParam(ParamName::Port, inherit)) << flag;
        EXPECT_EQ(leaf->hasParam(ParamName::Port, flag), flag);
        EXPECT_EQ(leaf->getParamInt(ParamName::Port, flag), flag ? 8080 : 0);
        EXPECT_EQ(leaf->getParamDouble(ParamName::Quality, flag), flag ? 0.5 : 0.0);
    }
}

TEST(ContainerTest, TypedParameters) {
    AutoContainer c = Container::create();
    const struct {
        const char* text;
        int asInt;
        double asDouble;
    } reads[] = {
        {"42", 42, 42.0},
        {"  -7x", -7, -7.0},
        {"12abc", 12, 12.0},
        {"abc", 0, 0.0},
        {"", 0, 0.0},
        {"2.75", 2, 2.75},
        {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0},
    };
    for (const auto& r : reads) {
        c->setParam(ParamName::Quality, r.text);
        EXPECT_EQ(c->getParamInt(ParamName::Quality, false), r.asInt) << r.text;
        EXPECT_DOUBLE_EQ(c->getParamDouble(ParamName::Quality, false), r.asDouble) << r.text;
    }
    c->setParamInt(ParamName::Port, -554);
    EXPECT_EQ(c->getParam(ParamName::Port, false), "-554");
    c->setParamDouble(ParamName::Angle, 1.5);
    EXPECT_EQ(c->getParam(ParamName::Angle, false), "1.500000");
    c->setParamDouble(ParamName::Angle, 1e20);
    EXPECT_EQ(c->getParam(ParamName::Angle, false), "100000000000000000000.000000");
}

TEST(ContainerTest, ParameterEnumerationAndCopies) {
    AutoContainer source = named("source");
    source->setParam(ParamName::Port, "81");
    source->setParam(ParamName::Address, "10.1.1.1");
    AutoContainer parent = Container::create();
    parent->setParam(ParamName::Quality, "inherited");
    AutoContainer target = Container::create(parent.get());
    target->setParam(ParamName::Port, "80");
    target->setParam(ParamName::Comment, "kept");
    target->setParam(ParamName::Name, "target");

    target->copyParams(source.get(), {});
    EXPECT_EQ(target->getParam(ParamName::Port, false), "80");
    target->copyParams(source.get(), {ParamName::Port, ParamName::Quality});
    EXPECT_EQ(target->getParam(ParamName::Port, false), "81");
    EXPECT_FALSE(target->hasParam(ParamName::Address, false));
    target->copyParamFrom(source.get(), ParamName::Address);
    EXPECT_EQ(target->getParam(ParamName::Address, false), "10.1.1.1");
    target->copyParamFrom(source.get(), ParamName::Quality);  // absent there: nothing
    EXPECT_FALSE(target->hasParam(ParamName::Quality, false));
    target->copyParams(nullptr);
    target->copyParamFrom(nullptr, ParamName::Port);

    AutoContainer child = Container::create(target.get());
    AutoContainer copy = Container::create();
    copy->copyParams(child.get());  // own parameters only, never inherited ones
    EXPECT_FALSE(copy->hasParam(ParamName::Port, false));
    copy->copyParams(target.get());
    EXPECT_EQ(copy->getParam(ParamName::Name, false), "target");
    EXPECT_EQ(copy->getParamMap().name, "target");
    EXPECT_EQ(copy->getParam(ParamName::Comment, false), "kept");
    EXPECT_FALSE(copy->hasParam(ParamName::Quality, false));

    ParamName id{};
    std::string value;
    ASSERT_EQ(copy->getParamAt(0, id, value), 0);
    EXPECT_EQ(id, ParamName::Name);
    EXPECT_EQ(copy->getParamAt(copy->getParamCount(), id, value), -1);
    copy->removeParam(ParamName::Name);
    EXPECT_FALSE(copy->hasParam(ParamName::Name, false));
    copy->clearParams();
    EXPECT_EQ(copy->getParamCount(), 0);
}

TEST(ContainerTest, ConnectionParameterNames) {
    EXPECT_EQ(getConnectionParamNames(),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol}));
}

TEST(AutoContainerTest, HoldersCountReferences) {
    AutoContainer a = Container::create();
    Container* raw = a.get();
    {
        AutoContainer b = a;
        EXPECT_EQ(raw->getRefCount(), 2);
        AutoContainer c(raw);
        EXPECT_EQ(raw->getRefCount(), 3);
        c = c;  // self-assignment keeps the Container alive
        c = raw;
        EXPECT_EQ(raw->getRefCount(), 3);
        AutoContainer moved = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->getRefCount(), 3);
        moved.reset();
        EXPECT_EQ(raw->getRefCount(), 2);
    }
    EXPECT_EQ(raw->getRefCount(), 1);
    a = a.get();
    EXPECT_EQ(raw->getRefCount(), 1);
    AutoContainer empty;
    empty.reset();
    EXPECT_FALSE(empty);
}

// A Container is destroyed when it clears the parent links of its own
// children: a grandchild kept alive by the test shows whether its parent died.
TEST(ContainerTest, RemovingAChildDestroysItUnlessSomeoneHoldsIt) {
    AutoContainer root = named("root");
    Container* child = root->createChild();
    EXPECT_EQ(child->getRefCount(), 1);
    EXPECT_EQ(child->getParent(), root.get());
    AutoContainer grandchild(child->createChild());
    EXPECT_EQ(grandchild->getRefCount(), 2);

    root->removeChild(child);  // the only reference: child dies
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_EQ(grandchild->getParent(), nullptr);
    EXPECT_EQ(grandchild->getRefCount(), 1);

    Container* kept = root->createChild();
    AutoContainer holder(kept);
    root->removeChild(kept);
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(kept->getParent(), nullptr);

    AutoContainer stranger = Container::create();
    root->removeChild(stranger.get());  // not there: ignored
    root->removeChild(nullptr);
    EXPECT_EQ(stranger->getRefCount(), 1);
}

TEST(ContainerTest, ReleasingTheRootDestroysTheWholeTree) {
    AutoContainer leafOfChild;
    AutoContainer leafOfNamed;
    {
        AutoContainer root = named("root");
        leafOfChild = AutoContainer(root->createChild()->createChild());
        leafOfNamed = AutoContainer(root->getNamedChild(ContainerType::Users)->createChild());
        EXPECT_NE(leafOfChild->getParent(), nullptr);
        EXPECT_NE(leafOfNamed->getParent(), nullptr);
    }
    EXPECT_EQ(leafOfChild->getParent(), nullptr);
    EXPECT_EQ(leafOfNamed->getParent(), nullptr);
    EXPECT_EQ(leafOfChild->getRefCount(), 1);
    EXPECT_EQ(leafOfNamed->getRefCount(), 1);
}

TEST(ContainerTest, ClearingAndRemovingChildren) {
    AutoContainer root = named("root");
    Container* a = root->createChild();
    AutoContainer grandchild(a->createChild());
    AutoContainer aHeld(a);
    root->createChild();
    Container* users = root->getNamedChild(ContainerType::Users);

    root->clearChildren(true);
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_EQ(aHeld->getParent(), nullptr);
    EXPECT_EQ(aHeld->getChildCount(), 0);  // deep: a's own list was cleared too
    EXPECT_EQ(grandchild->getParent(), nullptr);
    EXPECT_EQ(root->findNamedChild(ContainerType::Users), users);

    root->createChild();
    root->createChild();
    root->removeAllChildren();
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_TRUE(root->hasNamedChild(ContainerType::Users));

    root->removeChild(users);  // found among the named children
    EXPECT_FALSE(root->hasNamedChild(ContainerType::Users));
}

TEST(ContainerDeathTest, NullChildrenAreProgrammingErrors) {
    AutoContainer root = Container::create();
    EXPECT_DEATH(root->addChild(nullptr), "addChild");
    EXPECT_DEATH(root->setNamedChild(ContainerType::Cameras, nullptr), "setNamedChild");
}

// --- Searching the tree ------------------------------------------------------

TEST(ContainerTest, FindChildReadsWithInheritance) {
    AutoContainer list = named("list");
    list->setParamInt(ParamName::Id, 5);
    Container* withoutId = list->createChild();
    Container* withId = list->createChild();
    withId->setParamInt(ParamName::Id, 6);

    EXPECT_EQ(list->findChild(ParamName::Id, 5), withoutId);
    EXPECT_EQ(list->findChild(ParamName::Id, "6"), withId);
    EXPECT_EQ(list->findChild(ParamName::Id, "06"), nullptr);
    EXPECT_EQ(list->findChild(ParamName::Id, 7), nullptr);
}

TEST(ContainerTest, DescendantSearchesWalkPreOrderChildrenBeforeNamedChildren) {
    // root ── a ── a1 (Comment x)
    //      └─ b    (Comment x)
    //      named Cameras ── cam (Comment x, Quality)
    AutoContainer root = named("root");
    Container* a = root->createChild();
    a->setParam(ParamName::Name, "a");
    Container* a1 = a->createChild();
    a1->setParam(ParamName::Comment, "x");
    Container* b = root->createChild();
    b->setParam(ParamName::Name, "b");
    b->setParam(ParamName::Comment, "x");
    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    Container* cam = cameras->createChild();
    cam->setParam(ParamName::Comment, "x");
    cam->setParam(ParamName::Quality, "50");

    EXPECT_EQ(root->findDescendant(ParamName::Comment, "x"), a1);
    EXPECT_EQ(root->findDescendant(ParamName::Name, "root"), root.get());
    EXPECT_EQ(root->findDescendant(ParamName::Name, "Cameras"), cameras);
    EXPECT_EQ(root->findDescendant(ParamName::Comment, "y"), nullptr);
    EXPECT_EQ(root->findWithParam(ParamName::Quality), cam);
    EXPECT_EQ(root->findWithParam(ParamName::Comment), a1);
    EXPECT_EQ(root->findGrandchild(ParamName::Comment, "x"), a1);
    EXPECT_EQ(root->findGrandchild(ParamName::Name, "b"), nullptr);  // b is a child, not a grandchild

    EXPECT_TRUE(root->containsChild(a1));
    EXPECT_TRUE(root->containsChild(root.get()));
    EXPECT_FALSE(root->containsChild(cam));
    EXPECT_TRUE(root->containsContainer(cam));
    EXPECT_TRUE(root->containsNamedChild(cameras));
    EXPECT_FALSE(root->containsNamedChild(cam));
    EXPECT_TRUE(root->hasChild(b));
    EXPECT_FALSE(root->hasChild(a1));
    EXPECT_EQ(root->indexOfChild(b), 1);
    EXPECT_EQ(root->indexOfChild(a1), -1);
    EXPECT_EQ(root->getChild(2), nullptr);
    EXPECT_EQ(root->getChild(-1), nullptr);

    // Matches (own values only) before the target, in pre-order; named children are not walked.
    bool found = false;
    EXPECT_EQ(root->indexOfDescendant(ParamName::Comment, "x", b, found), 1);
    EXPECT_TRUE(found);
    found = false;
    EXPECT_EQ(root->indexOfDescendant(ParamName::Comment, "x", cam, found), 2);
    EXPECT_FALSE(found);
    found = false;
    EXPECT_EQ(root->indexOfDescendant(ParamName::Comment, "x", root.get(), found), 0);
    EXPECT_TRUE(found);
}

TEST(ContainerTest, SortChildrenByNameBytes) {
    AutoContainer root = named("root");
    for (const char* n : {"cam", "Camera 2", "\xC3\xA9t\xC3\xA9", "Cam", "Camera 10", "Camera", "Camera 1"}) {
        root->createChild()->setParam(ParamName::Name, n);
    }
    Container* inherits = root->createChild();  // no Name of its own: sorts by the root's
    root->sortChildren();
    std::vector<std::string> names;
    for (Container* c : root->getChildren()) names.push_back(c->getParam(ParamName::Name, true));
    EXPECT_EQ(names, (std::vector<std::string>{"Cam", "Camera", "Camera 1", "Camera 10", "Camera 2", "cam",
                                               "root", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(root->getChild(6), inherits);
}

TEST(ContainerTest, GenerateChildIdNeverHandsOutANumberTwice) {
    AutoContainer list = named("Users");
    list->setParamInt(ParamName::Id, 7);
    list->createChild()->setParamInt(ParamName::Id, 3);
    Container* five = list->createChild();
    five->setParamInt(ParamName::Id, 5);
    EXPECT_EQ(list->generateChildId(ParamName::Id), 8);
    EXPECT_EQ(list->getParamInt(ParamName::Id, false), 8);
    list->removeChild(five);
    EXPECT_EQ(list->generateChildId(ParamName::Id), 9);

    AutoContainer empty = Container::create();
    EXPECT_EQ(empty->generateChildId(ParamName::Id), 1);
    Container* big = empty->createChild();
    big->setParamInt(ParamName::Id, 41);
    EXPECT_EQ(empty->generateChildId(ParamName::Id), 42);
}

// --- Named children ------------------------------------------------------------

TEST(ContainerTest, NamedChildrenAreNamedAfterTheirType) {
    AutoContainer root = named("root");
    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    EXPECT_EQ(root->getNamedChild(ContainerType::Cameras), cameras);
    EXPECT_EQ(name(cameras), "Cameras");
    EXPECT_EQ(cameras->getParent(), root.get());
    EXPECT_EQ(cameras->getRefCount(), 1);
    EXPECT_EQ(root->getChildCount(), 0);

    AutoContainer keepOld(cameras);
    AutoContainer replacement = named("anything");
    root->setNamedChild(ContainerType::Cameras, replacement.get());
    EXPECT_EQ(root->findNamedChild(ContainerType::Cameras), replacement.get());
    EXPECT_EQ(name(replacement.get()), "Cameras");
    EXPECT_EQ(replacement->getParent(), nullptr);  // the link is left as it was
    EXPECT_EQ(replacement->getRefCount(), 2);
    EXPECT_EQ(keepOld->getRefCount(), 1);      // the map's reference was given back
    EXPECT_EQ(keepOld->getParent(), nullptr);  // and it no longer points at its old parent
    root->setNamedChild(ContainerType::Cameras, replacement.get());
    EXPECT_EQ(replacement->getRefCount(), 2);

    // A type without a name sets none.
    Container* unnamed = root->getNamedChild(static_cast<ContainerType>(14));
    EXPECT_FALSE(unnamed->hasParam(ParamName::Name, false));
    EXPECT_EQ(root->getNamedChildCount(), 2);

    ContainerType type{};
    Container* child = nullptr;
    ASSERT_EQ(root->namedChildByIndex(0, type, child), 0);
    EXPECT_EQ(type, ContainerType::Cameras);
    EXPECT_EQ(child, replacement.get());
    EXPECT_EQ(root->namedChildByIndex(2, type, child), -1);
    EXPECT_EQ(root->findNamedChild(ContainerType::Users), nullptr);
    EXPECT_FALSE(root->hasNamedChild(ContainerType::Users));
}

TEST(ContainerTest, ContainerTypeNames) {
    const struct {
        int type;
        const char* name;
    } cases[] = {
        {0, "Snapshots"}, {1, "Movies"},         {2, "Triggers"},
        {3, "Maps"},      {4, "Object Classes"}, {5, "Cameras"},
        {6, "Users"},     {7, "Schedules"},      {8, "Identities"},
        {9, "Doors"},     {10, "Areas"},         {11, "Appliances"},
        {12, "Panels"},   {13, "Roles"},         {14, ""},
        {15, "Storages"}, {16, "Mail Accounts"}, {17, "FTP Accounts"},
        {18, "System"},   {19, "Recorders"},     {20, "Account"},
        {21, "Views"},    {22, "Layouts"},       {23, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getContainerTypeName(static_cast<ContainerType>(c.type)), c.name) << c.type;
}

// --- Addresses -------------------------------------------------------------------

TEST(ContainerTest, NormalizeAddress) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" http://192.168.0.20:8080/index.html ", "192.168.0.20"},
        {"HTTPS://10.0.0.5:443", "10.0.0.5"},
        {"hTtP://cam.example.net/", "cam.example.net"},
        {"/path", ""},
        {"\t10.0.0.7:\n", "10.0.0.7"},
        {"10.0.0.7:80x", "10.0.0.7:80x"},
        {"rtsp://10.0.0.7:554", "rtsp"},  // only http and https prefixes are known
        {"fe80::1", "fe80::1"},
        {"2001:db8::8:80", "2001:db8::8:80"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"[fe80::1]:80", "fe80::1"},
        {"http://[2001:db8::1]:8080/x", "2001:db8::1"},
        {"[fe80::1]", "fe80::1"},
        {"[fe80::1", "[fe80::1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        AutoContainer cam = Container::create();
        cam->setParam(ParamName::Address, c.in);
        cam->normalizeAddress();
        EXPECT_EQ(cam->getParam(ParamName::Address, false), c.out) << '"' << c.in << '"';
    }

    // An inherited address is cleaned into the Container itself.
    AutoContainer parent = Container::create();
    parent->setParam(ParamName::Address, "http://10.0.0.9:81/");
    AutoContainer child = Container::create(parent.get());
    child->normalizeAddress();
    EXPECT_EQ(child->getParam(ParamName::Address, false), "10.0.0.9");
    EXPECT_EQ(parent->getParam(ParamName::Address, false), "http://10.0.0.9:81/");
}

TEST(ContainerTest, SetReportedUrlPutsTheDeviceAddressInPlace) {
    AutoContainer cam = Container::create();
    cam->setParam(ParamName::Address, "10.0.0.20");
    cam->setParamInt(ParamName::Port, 80);
    cam->setParam(ParamName::Protocol, "https");

    cam->setReportedUrl(ParamName::StreamUri, "rtsp://10.0.0.9:8554/live", "rtsp");
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://10.0.0.20:80/live");
    EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), "8554");

    cam->setParam(ParamName::ReportedRtspPort, "kept");
    cam->setReportedUrl(ParamName::StreamUri, "rtsp://user:pw@10.0.0.9:554/live?ch=1", "rtsp");
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://10.0.0.20:80/live?ch=1");
    EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), "kept");

    // Only the scheme "rtsp" keeps a reported port; without a port the Container's is assumed.
    cam->setReportedUrl(ParamName::SnapshotUri, "http://10.0.0.9:8081/snap.jpg", "http");
    EXPECT_EQ(cam->getParam(ParamName::SnapshotUri, false), "http://10.0.0.20:80/snap.jpg");
    cam->setReportedUrl(ParamName::SnapshotUri, "rtsp://10.0.0.9/a", "rtsp");
    EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), "kept");

    // Without a scheme the Container's Protocol is used, and no port is kept.
    cam->setReportedUrl(ParamName::SnapshotUri, "rtsp://10.0.0.9:8554/x", nullptr);
    EXPECT_EQ(cam->getParam(ParamName::SnapshotUri, false), "https://10.0.0.20:80/x");
    EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), "kept");

    // An IPv6 address goes into the URL in brackets.
    cam->setParam(ParamName::Address, "fe80::1");
    cam->setReportedUrl(ParamName::StreamUri, "rtsp://[fe80::2]:8554/live", "rtsp");
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://[fe80::1]:80/live");

    // A URL that cannot be taken apart, or that carries a control character
    // in its path, changes nothing.
    EXPECT_FALSE(cam->setReportedUrl(ParamName::StreamUri, "rtsp:///live", "rtsp"));
    EXPECT_FALSE(cam->setReportedUrl(ParamName::StreamUri, "rtsp://10.0.0.9/live\r\nCSeq: 9", "rtsp"));
    EXPECT_FALSE(cam->setReportedUrl(ParamName::StreamUri, "rtsp://10.0.0.9/live\x1b[2J", "rtsp"));
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://[fe80::1]:80/live");
    EXPECT_TRUE(cam->setReportedUrl(ParamName::StreamUri, "rtsp://10.0.0.9/live2", "rtsp"));
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://[fe80::1]:80/live2");
}

TEST(ContainerTest, SetReportedUrlReadsAddressAndPortThroughTheParents) {
    AutoContainer recorder = Container::create();
    recorder->setParam(ParamName::Address, "192.168.1.2");
    recorder->setParamInt(ParamName::Port, 47127);
    Container* cam = recorder->createChild();
    cam->setReportedUrl(ParamName::StreamUri, "rtsp://127.0.0.1:8554/cam1", "rtsp");
    EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), "rtsp://192.168.1.2:47127/cam1");
    EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), "8554");
    EXPECT_FALSE(recorder->hasParam(ParamName::StreamUri, false));
}

// --- Device API, resolutions and capabilities ---------------------------------------

Capability intCapability(int def) {
    Capability c;
    c.type = Capability::Int;
    c.intDefault = def;
    return c;
}

Capability containerCapability(const std::string& def) {
    Capability c;
    c.type = Capability::String;
    c.stringDefault = def;
    return c;
}

TEST(ContainerTest, DeviceApiIsFoundOnTheParentChain) {
    FakeApi api(IpCameraKind, "Test.Container.Api");
    AutoContainer root = Container::create();
    Container* cam = root->createChild();
    EXPECT_EQ(cam->getApi(), nullptr);
    root->setApi(&api);
    EXPECT_EQ(cam->getApi(), &api);
    EXPECT_EQ(root->getParam(ParamName::DeviceType, false), "Test.Container.Api");
    EXPECT_FALSE(cam->hasParam(ParamName::DeviceType, false));
    root->setApi(nullptr);
    EXPECT_EQ(cam->getApi(), nullptr);
    EXPECT_EQ(root->getParam(ParamName::DeviceType, false), "Test.Container.Api");
}

TEST(ContainerTest, ResolutionsKeepOnePerArea) {
    AutoContainer cam = Container::create();
    cam->addResolution(1280, 720);
    cam->addResolution(720, 1280);
    cam->addResolution(640, 480, "VGA");
    cam->insertResolution(Resolution(480, 640, "other"));
    ASSERT_EQ(cam->getResolutionCount(), 2);
    EXPECT_EQ(cam->getResolutionAt(0).command, "VGA");
    EXPECT_EQ(cam->getResolutionAt(1).command, "1280x720");
    const Resolution past = cam->getResolutionAt(2);
    EXPECT_EQ(past.width, 0);
    EXPECT_EQ(past.height, 0);
    EXPECT_EQ(past.command, "0x0");
    EXPECT_EQ(cam->getResolutionAt(-1).command, "0x0");
    cam->clearResolutions();
    EXPECT_EQ(cam->getResolutionCount(), 0);
}

TEST(ContainerTest, ChooseNearestResolution) {
    const struct {
        std::vector<std::pair<int, int>> offered;
        const char* width;
        const char* height;
        int wantWidth;
        int wantHeight;
    } cases[] = {
        {{{640, 480}, {1280, 720}, {1920, 1080}}, "1024", "768", 1280, 720},
        {{{100, 100}, {300, 100}}, "200", "100", 100, 100},  // equally near: the smaller wins
        {{{640, 480}, {1920, 1080}}, "4000", "3000", 1920, 1080},
        {{{640, 480}, {1920, 1080}}, "1", "1", 640, 480},
    };
    for (const auto& c : cases) {
        AutoContainer cam = Container::create();
        for (auto [w, h] : c.offered) cam->addResolution(w, h);
        cam->setParam(ParamName::Width, c.width);
        cam->setParam(ParamName::Height, c.height);
        cam->chooseNearestResolution();
        EXPECT_EQ(cam->getParamInt(ParamName::Width, false), c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(cam->getParamInt(ParamName::Height, false), c.wantHeight) << c.width << "x" << c.height;
        EXPECT_EQ(cam->getParam(ParamName::ResolutionCmd, false),
                  std::to_string(c.wantWidth) + "x" + std::to_string(c.wantHeight));
    }

    // Width or Height 0 or absent: nothing changes.
    for (const char* height : std::initializer_list<const char*>{"0", nullptr}) {
        AutoContainer cam = Container::create();
        cam->addResolution(640, 480);
        cam->setParam(ParamName::Width, "640");
        if (height) cam->setParam(ParamName::Height, height);
        cam->chooseNearestResolution();
        EXPECT_FALSE(cam->hasParam(ParamName::ResolutionCmd, false));
        EXPECT_EQ(cam->getParam(ParamName::Width, false), "640");
    }
}

TEST(ContainerTest, ChooseNearestResolutionCopiesTheDriversSetWhenItHasNone) {
    FakeApi api(IpCameraKind, "Test.Container.Resolutions");
    api.setResolutions({Resolution(640, 480, "r=vga"), Resolution(1920, 1080, "r=fhd")});
    AutoContainer root = Container::create();
    root->setApi(&api);
    Container* cam = root->createChild();
    cam->setParamInt(ParamName::Width, 2000);
    cam->setParamInt(ParamName::Height, 1000);
    cam->chooseNearestResolution();
    EXPECT_EQ(cam->getResolutionCount(), 2);
    EXPECT_EQ(cam->getParam(ParamName::ResolutionCmd, false), "r=fhd");
    EXPECT_EQ(api.getResolutions()->size(), 2u);

    AutoContainer orphan = Container::create();
    orphan->setParamInt(ParamName::Width, 2000);
    orphan->setParamInt(ParamName::Height, 1000);
    orphan->chooseNearestResolution();  // no set, no driver: nothing
    EXPECT_FALSE(orphan->hasParam(ParamName::ResolutionCmd, false));
}

TEST(ContainerTest, ResetResolutionAndDefaultsTakesTheDriversDefaults) {
    FakeApi api(IpCameraKind, "Test.Container.Reset");
    CapabilityList capabilities;
    capabilities.setCapability(ParamName::Port, intCapability(8080));
    capabilities.setCapability(ParamName::Quality, containerCapability("50"));
    capabilities.setCapability(ParamName::UserName, containerCapability("admin"));
    api.setCapabilities(capabilities);
    api.setResolutions({Resolution(640, 480), Resolution(1280, 720), Resolution(2592, 1944)});

    AutoContainer root = Container::create();
    root->setParam(ParamName::UserName, "operator");
    Container* cam = root->createChild();
    cam->setApi(&api);
    cam->addResolution(320, 240);
    cam->resetResolutionAndDefaults();

    EXPECT_EQ(cam->getParam(ParamName::Port, false), "8080");
    EXPECT_EQ(cam->getParam(ParamName::Quality, false), "50");
    EXPECT_FALSE(cam->hasParam(ParamName::UserName, false));  // inherited values are not overwritten
    EXPECT_EQ(cam->getCapabilities().getCount(), 3);
    EXPECT_EQ(cam->getResolutionCount(), 3);
    EXPECT_EQ(cam->getParam(ParamName::ResolutionCmd, false), "1280x720");
    EXPECT_EQ(cam->getParam(ParamName::Width, false), "1280");
    EXPECT_EQ(cam->getParam(ParamName::Height, false), "720");

    // A driver without resolutions: 1280 by 960, ResolutionCmd unchanged.
    FakeApi plain(IpCameraKind, "Test.Container.Plain");
    AutoContainer other = Container::create();
    other->setApi(&plain);
    other->setParam(ParamName::ResolutionCmd, "before");
    other->resetResolutionAndDefaults();
    EXPECT_EQ(other->getParam(ParamName::Width, false), "1280");
    EXPECT_EQ(other->getParam(ParamName::Height, false), "960");
    EXPECT_EQ(other->getParam(ParamName::ResolutionCmd, false), "before");
    // A driver without a list of its own offers the base list: Name, Address,
    // Port and Protocol, whose defaults are applied.
    EXPECT_EQ(other->getCapabilities().getCount(), 4);
    EXPECT_EQ(other->getParam(ParamName::Port, false), "80");
    EXPECT_EQ(other->getParam(ParamName::Protocol, false), "http");
}

TEST(ContainerTest, CapabilityDefaultsAndCollection) {
    AutoContainer cam = Container::create();
    Capability none;
    cam->setParamDefault(ParamName::Quality, none);
    EXPECT_FALSE(cam->hasParam(ParamName::Quality, false));
    Capability flag;
    flag.type = Capability::Bool;
    flag.intDefault = 1;
    cam->setParamDefault(ParamName::NeedAudio, flag);
    EXPECT_EQ(cam->getParam(ParamName::NeedAudio, false), "1");
    cam->setParamDefault(ParamName::NeedAudio, intCapability(0));
    EXPECT_EQ(cam->getParam(ParamName::NeedAudio, false), "1");

    FakeApi api(IpCameraKind, "Test.Container.Collect");
    CapabilityList driverList;
    driverList.setCapability(ParamName::Port, intCapability(80));
    driverList.setCapability(ParamName::Quality, containerCapability("driver"));
    api.setCapabilities(driverList);
    AutoContainer root = Container::create();
    root->setApi(&api);
    Container* child = root->createChild();
    CapabilityList own;
    own.setCapability(ParamName::Quality, containerCapability("own"));
    own.setCapability(ParamName::Schedule, containerCapability("Always"));
    child->setCapabilities(own);
    child->setCapabilities(child->getCapabilities());

    CapabilityList collected;
    child->collectCapabilities(collected);
    EXPECT_EQ(collected.getCount(), 3);
    const Capability* quality = nullptr;
    ASSERT_EQ(collected.getCapability(ParamName::Quality, quality), 0);
    EXPECT_EQ(quality->stringDefault, "own");

    CapabilityList nothing;
    cam->collectCapabilities(nothing);  // no driver anywhere: nothing added
    EXPECT_EQ(nothing.getCount(), 0);
}

// --- Samples --------------------------------------------------------------------------

AutoVideoSample h264Sample(uint8_t nalHeader, uint8_t next = 0) {
    const uint8_t bytes[] = {0, 0, 0, 2, nalHeader, next};
    return VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 640, 480);
}

TEST(ContainerTest, SetSampleKeepsOnlyPicturesAndKeyFrames) {
    AutoContainer cam = Container::create();
    AutoVideoSample key = h264Sample(0x65);
    cam->setSample(key);
    EXPECT_EQ(cam->getSample().get(), key.get());

    cam->setSample(h264Sample(0x41));  // a delta frame: the key frame stays
    EXPECT_EQ(cam->getSample().get(), key.get());
    cam->setSample(VideoSample::createAudioSample(reinterpret_cast<const uint8_t*>("abcd"), 4));
    EXPECT_EQ(cam->getSample().get(), key.get());

    AutoVideoSample jpeg = VideoSample::createBuiltinJpeg80x60();
    ASSERT_TRUE(jpeg);
    cam->setSample(jpeg);
    EXPECT_EQ(cam->getSample().get(), jpeg.get());

    AutoVideoSample prefixKey = h264Sample(0x74, 0xC0);
    cam->setSample(prefixKey);
    EXPECT_EQ(cam->getSample().get(), prefixKey.get());

    cam->setSample(AutoVideoSample());
    EXPECT_FALSE(cam->getSample());
}

class ContainerSampleFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("container_sample_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        AutoVideoSample jpeg = VideoSample::createBuiltinJpeg80x60();
        ASSERT_TRUE(jpeg);
        jpeg_.assign(jpeg->getData(), jpeg->getData() + jpeg->getSize());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& file, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / file;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }

    std::filesystem::path dir_;
    std::vector<uint8_t> jpeg_;
};

TEST_F(ContainerSampleFileTest, LoadsASavedImageOnceAndKeepsIt) {
    AutoContainer snapshot = Container::create();
    snapshot->setParam(ParamName::SavedImagePath, write("a.jpg", jpeg_));
    AutoVideoSample first = snapshot->getSample();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.getIsJpeg());
    EXPECT_EQ(first->getSize(), jpeg_.size());
    std::filesystem::remove(dir_ / "a.jpg");
    EXPECT_EQ(snapshot->getSample().get(), first.get());
}

TEST_F(ContainerSampleFileTest, AMissingImageIsNotReplacedByTheMovie) {
    std::vector<uint8_t> movie(100 + jpeg_.size(), 0x11);
    std::copy(jpeg_.begin(), jpeg_.end(), movie.begin() + 100);
    AutoContainer event = Container::create();
    event->setParam(ParamName::SavedImagePath, (dir_ / "missing.jpg").string());
    event->setParam(ParamName::SavedMoviePath, write("m.mov", movie));
    event->setParamInt(ParamName::PreviewFileOffset, 100);
    event->setParamInt(ParamName::PreviewFileLen, static_cast<int>(jpeg_.size()));
    EXPECT_FALSE(event->getSample());

    // Without the image path the preview range of the movie file is read.
    event->removeParam(ParamName::SavedImagePath);
    AutoVideoSample preview = event->getSample();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->getSize(), jpeg_.size());
}

TEST_F(ContainerSampleFileTest, UnreadablePreviewRangesGiveNoSample) {
    std::vector<uint8_t> movie(jpeg_);
    const std::string path = write("m.mov", movie);
    const struct {
        int offset;
        int length;
    } ranges[] = {{0, 0}, {0, -5}, {-1, 100}, {0, static_cast<int>(movie.size()) + 1}, {10, 20}};
    for (const auto& r : ranges) {
        AutoContainer event = Container::create();
        event->setParam(ParamName::SavedMoviePath, path);
        event->setParamInt(ParamName::PreviewFileOffset, r.offset);
        event->setParamInt(ParamName::PreviewFileLen, r.length);
        EXPECT_FALSE(event->getSample()) << r.offset << "+" << r.length;
    }
    AutoContainer nothing = Container::create();
    EXPECT_FALSE(nothing->getSample());
}

}  // namespace
}  // namespace QVLib
