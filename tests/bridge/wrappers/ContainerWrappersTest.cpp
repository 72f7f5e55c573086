#include "bridge/wrappers/ContainerWrappers.h"

#include <gtest/gtest.h>

#include <QVariant>

#include "QVLib/Container/FakeApi.h"
#include "support/LogCapture.h"

namespace {

using Bridge::QVObjCContainer;
using Bridge::QVOContainer;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerType;
using QVLib::ParamName;
using QVLib::Testing::FakeApi;

// A recorder server with three cameras, the second with a named child of
// its own, and a camera of a camera driver with named children.
struct Tree {
    FakeApi recorderApi{QVLib::RecorderKind, "Recorder"};
    FakeApi cameraApi{QVLib::IpCameraKind, "Camera"};
    AutoContainer server = Container::create();
    Container* cameras[3] = {};

    Tree() {
        server->setApi(&recorderApi);
        server->setParam(ParamName::Name, "server");
        server->setParam(ParamName::Port, "8080");
        for (int i = 0; i < 3; ++i) {
            cameras[i] = server->createChild();
            cameras[i]->setParam(ParamName::Name, "camera " + std::to_string(i));
            cameras[i]->setParam(ParamName::IsCamera, "1");
        }
        server->getNamedChild(ContainerType::Users);  // a recorder's own, never listed
    }
};

TEST(ContainerWrappers, ARecorderShowsItsCamerasAndACameraItsNamedChildrenByType) {
    Tree tree;
    QVObjCContainer root(tree.server.get());
    ASSERT_EQ(root.childrenCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root.childAt(i)->container().get(), tree.cameras[i]);
    EXPECT_EQ(root.name(), "server");

    // A recorder's camera (IsCamera inherited from itself) lists its named
    // children even under the recorder API; without any it shows nothing,
    // whatever ordinary children it holds.
    tree.cameras[1]->createChild();
    EXPECT_EQ(QVObjCContainer(tree.cameras[1]).childrenCount(), 0);

    AutoContainer camera = Container::create();
    camera->setApi(&tree.cameraApi);
    camera->setParam(ParamName::IsCamera, "1");
    camera->createChild();
    Container* cameras = camera->getNamedChild(ContainerType::Cameras);
    Container* movies = camera->getNamedChild(ContainerType::Movies);
    QVObjCContainer wrapped(camera.get());
    ASSERT_EQ(wrapped.childrenCount(), 2);
    EXPECT_EQ(wrapped.childAt(0)->container().get(), movies);
    EXPECT_EQ(wrapped.childAt(1)->container().get(), cameras);

    // Without a device API the ordinary children count, unless the Container
    // itself is a camera.
    AutoContainer plain = Container::create();
    plain->createChild();
    plain->getNamedChild(ContainerType::Movies);
    EXPECT_EQ(QVObjCContainer(plain.get()).childrenCount(), 1);
    plain->setParam(ParamName::IsCamera, "1");
    EXPECT_EQ(QVObjCContainer(plain.get()).childrenCount(), 0);

    QVLib::Testing::ScopedLogCapture log;
    EXPECT_EQ(root.childAt(3), nullptr);
    EXPECT_EQ(root.childAt(-1), nullptr);
    EXPECT_TRUE(log.logged("invalid index"));
}

TEST(ContainerWrappers, EntriesAreFoundByTheirOwnParameterAndChildrenByIdentity) {
    Tree tree;
    Container* grandchild = tree.cameras[2]->getNamedChild(ContainerType::Snapshots);
    tree.cameras[2]->setApi(&tree.cameraApi);
    QVObjCContainer root(tree.server.get());

    const std::string uuid = grandchild->getParam(ParamName::CurrentUUID, false);
    QVObjCContainer* found = root.entryForParam(ParamName::CurrentUUID, uuid);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->container().get(), grandchild);
    EXPECT_EQ(root.entryForParam(ParamName::CurrentUUID, "nobody"), nullptr);
    // Only a Container's own parameter counts: the cameras inherit the
    // server's port but do not hold it. An absent parameter is the empty
    // text, found depth first.
    EXPECT_EQ(root.entryForParam(ParamName::Port, "8080"), &root);
    tree.server->setParam(ParamName::Port, "81");
    EXPECT_EQ(root.entryForParam(ParamName::Port, "81"), &root);
    EXPECT_EQ(root.entryForParam(ParamName::Port, "8080"), nullptr);
    EXPECT_EQ(root.entryForParam(ParamName::Comment, ""), &root);
    tree.server->setParam(ParamName::Comment, "x");
    EXPECT_EQ(QVObjCContainer(tree.server.get()).entryForParam(ParamName::Comment, "")->name(), "camera 0");

    EXPECT_TRUE(root.hasChild(&root));
    EXPECT_TRUE(root.hasChild(found));
    QVObjCContainer separately(grandchild);
    EXPECT_FALSE(root.hasChild(&separately));
    EXPECT_EQ(QVObjCContainer::paramValue(grandchild, ParamName::Port), "81");
}

TEST(ContainerWrappers, WrappersHoldTheirContainersAlive) {
    Container* raw = nullptr;
    std::unique_ptr<QVObjCContainer> root;
    {
        Tree tree;
        raw = tree.cameras[0];
        root = std::make_unique<QVObjCContainer>(tree.server.get());
    }
    EXPECT_EQ(root->childAt(0)->container().get(), raw);
    EXPECT_EQ(root->childAt(0)->name(), "camera 0");
    EXPECT_EQ(QVOContainer::wrap(nullptr), nullptr);
}

TEST(ContainerWrappers, SettingsReadInheritedAndWriteOnTheContainerItself) {
    Tree tree;
    Container* camera = tree.cameras[0];
    auto form = QVOContainer::wrap(camera);
    ASSERT_NE(form, nullptr);

    EXPECT_EQ(form->property("Port").toInt(), 8080);
    form->setProperty("Port", 554);
    EXPECT_EQ(camera->getParam(ParamName::Port, false), "554");
    EXPECT_EQ(tree.server->getParam(ParamName::Port, false), "8080");

    EXPECT_FALSE(form->isRecording());
    form->setProperty("isRecording", true);
    EXPECT_EQ(camera->getParam(ParamName::IsRecording, false), "1");
    camera->setParam(ParamName::IsRecording, "2");
    EXPECT_TRUE(form->property("isRecording").toBool());
    form->setIsRecordingOnEvent(false);
    EXPECT_EQ(camera->getParam(ParamName::IsRecordingOnAnalyticsEvent, false), "0");

    // A cleared name is the camera's own empty name, not the server's.
    form->setName(QString());
    EXPECT_TRUE(camera->hasParam(ParamName::Name, false));
    EXPECT_EQ(form->property("Name").toString(), "");
    form->setProperty("Address", QString::fromUtf8("kamera-\xc3\xa4.local"));
    EXPECT_EQ(camera->getParam(ParamName::Address, false), "kamera-\xc3\xa4.local");
    camera->setParam(ParamName::UserName, "\xff\xfe");
    EXPECT_EQ(form->UserName(), "") << "bytes that are not UTF-8 read as no text";

    form->setServerMotionThreshold(40);
    EXPECT_EQ(form->property("serverMotionThreshold").toInt(), 40);
    camera->setParam(ParamName::Duration, "soon");
    EXPECT_EQ(form->duration(), 0);

    EXPECT_TRUE(form->setNilValueForKey("Port"));
    EXPECT_EQ(camera->getParam(ParamName::Port, false), "0");
    EXPECT_FALSE(form->setNilValueForKey("duration"));
    EXPECT_EQ(camera->getParam(ParamName::Duration, false), "soon");
}

}  // namespace
