#include "recorder/Recorder/Map/MapInfo.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ContainerText.h"
#include "support/LogCapture.h"

namespace QVLib::Recorder::CRUD {
namespace {

using Testing::ScopedLogCapture;

AutoContainer makeMap(const char* name) {
    AutoContainer map = Container::create();
    if (name != nullptr) map->setParam(ParamName::Name, name);
    return map;
}

// A configuration root with an empty Maps collection (as the recorder's
// start makes it) and a store that counts its saves.
class MapInfoTest : public ::testing::Test {
  protected:
    MapInfoTest()
        : root_(Container::create()),
          store_([this] { return root_.get(); },
                 [this] {
                     ++saves_;
                     return saveResult_;
                 }) {
        root_->getNamedChild(ContainerType::Maps);
    }
    Container* maps() { return root_->findNamedChild(ContainerType::Maps); }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const Container* m : maps()->getChildren()) out.push_back(m->getParam(ParamName::Id, false));
        return out;
    }
    int create(const char* name) {
        int id = 0;
        AutoContainer map = makeMap(name);
        EXPECT_EQ(store_.createMap(map.get(), id), 0);
        return id;
    }

    AutoContainer root_;
    int saves_ = 0;
    // What the save answers: a failure when not 0.
    int saveResult_ = 0;
    MapInfo store_;
};

TEST_F(MapInfoTest, IdsCountUpAndAreNeverReused) {
    EXPECT_EQ(create("Ground floor"), 1);
    EXPECT_EQ(create("Yard"), 2);
    EXPECT_EQ(store_.removeMap(2), 0);
    EXPECT_EQ(create("Garage"), 3);
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(maps()->getParam(ParamName::Id, false), "3");
    EXPECT_EQ(maps()->getChild(1)->getParam(ParamName::Name, false), "Garage");
    EXPECT_EQ(saves_, 4);
    EXPECT_EQ(store_.getMaps().get(), maps());
}

// A collection whose counter lags behind its maps (an older or hand-edited
// configuration) still gives a fresh id.
TEST_F(MapInfoTest, CounterBehindTheMapsGivesAFreshId) {
    Container* old = maps()->createChild();
    old->setParamInt(ParamName::Id, 4);
    EXPECT_EQ(create("New"), 5);
}

TEST_F(MapInfoTest, CreateRefusals) {
    struct Case {
        const char* what;
        bool withMap;
        const char* name;
        bool withRoot;
        bool withMaps;
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"no map", false, nullptr, true, true, MapInfo::kMissingName, "missing map name"},
        {"no name", true, nullptr, true, true, MapInfo::kMissingName, "missing map name"},
        {"name checked first", true, nullptr, false, false, MapInfo::kMissingName, "missing map name"},
        {"no root", true, "A", false, true, MapInfo::kMissingRoot, "missing recorder"},
        {"no maps", true, "A", true, false, MapInfo::kMissingMaps, "missing maps"},
    };
    for (const Case& c : cases) {
        AutoContainer root = Container::create();
        if (c.withMaps) root->getNamedChild(ContainerType::Maps);
        int saves = 0;
        MapInfo store([&] { return c.withRoot ? root.get() : nullptr; },
                      [&] {
                          ++saves;
                          return 0;
                      });
        AutoContainer map = makeMap(c.name);
        int id = -99;
        ScopedLogCapture log;
        EXPECT_EQ(store.createMap(c.withMap ? map.get() : nullptr, id), c.code) << c.what;
        EXPECT_EQ(id, -99) << c.what;
        EXPECT_EQ(saves, 0) << c.what;
        ASSERT_EQ(log.calls().size(), 1u) << c.what;
        EXPECT_EQ(log.calls()[0].message, c.logged) << c.what;
        EXPECT_EQ(log.calls()[0].comment, std::to_string(c.code)) << c.what;
        EXPECT_EQ(root->hasNamedChild(ContainerType::Maps), c.withMaps) << c.what;
        if (c.withMaps) {
            EXPECT_EQ(root->findNamedChild(ContainerType::Maps)->getChildCount(), 0) << c.what;
        }
    }
}

TEST_F(MapInfoTest, NewMapTakesOnlyTheNameAndUpdateReplacesTheItems) {
    AutoContainer posted = makeMap("Plan");
    Container* camera = posted->createChild();
    camera->setParamInt(ParamName::Id, 7);
    int id = 0;
    ASSERT_EQ(store_.createMap(posted.get(), id), 0);
    Container* stored = maps()->getChild(0);
    EXPECT_EQ(stored->getChildCount(), 0);  // items come with the next update

    AutoContainer update = makeMap("Plan B");
    for (int item : {7, 9}) {
        Container* c = update->createChild();
        c->setParamInt(ParamName::Id, item);
        c->createChild()->setParam(ParamName::Comment, "pos " + std::to_string(item));
    }
    ASSERT_EQ(store_.updateMap(id, update.get()), 0);
    EXPECT_EQ(stored->getParam(ParamName::Name, false), "Plan B");
    ASSERT_EQ(stored->getChildCount(), 2);
    EXPECT_EQ(stored->getChild(1)->getParam(ParamName::Id, false), "9");
    EXPECT_EQ(stored->getChild(1)->getChild(0)->getParam(ParamName::Comment, false), "pos 9");

    // The stored items are the map's own: dropping the request changes nothing.
    update.reset();
    EXPECT_EQ(stored->getChild(0)->getParent(), stored);
    EXPECT_EQ(stored->getChild(0)->getChild(0)->getParent(), stored->getChild(0));

    // An update without a Name and without items clears both.
    AutoContainer bare = makeMap(nullptr);
    ASSERT_EQ(store_.updateMap(id, bare.get()), 0);
    EXPECT_TRUE(stored->hasParam(ParamName::Name, false));
    EXPECT_EQ(stored->getParam(ParamName::Name, false), "");
    EXPECT_EQ(stored->getChildCount(), 0);
}

TEST_F(MapInfoTest, UnknownIdsChangeNothing) {
    const int id = create("Only");
    const int savesBefore = saves_;
    AutoContainer map = makeMap("Other");
    EXPECT_EQ(store_.removeMap(id + 1), MapInfo::kNoSuchMap);
    EXPECT_EQ(store_.updateMap(id + 1, map.get()), MapInfo::kNoSuchMap);
    EXPECT_EQ(store_.updateMap(id, nullptr), MapInfo::kMissingName);
    EXPECT_EQ(saves_, savesBefore);
    EXPECT_EQ(ids(), std::vector<std::string>{"1"});
    EXPECT_EQ(maps()->getChild(0)->getParam(ParamName::Name, false), "Only");
}

TEST(MapInfoWithoutMaps, ListIsNullWithoutRootOrCollection) {
    AutoContainer root = Container::create();
    MapInfo store([&] { return root.get(); }, [] { return 0; });
    EXPECT_FALSE(store.getMaps());
    MapInfo noRoot([] { return nullptr; }, [] { return 0; });
    EXPECT_FALSE(noRoot.getMaps());
    EXPECT_THROW(MapInfo(nullptr, [] { return 0; }), std::invalid_argument);
}

// A save that fails takes the change back: the maps stay what the file
// holds (ids, names, items and the id counter) and each operation says so.
TEST_F(MapInfoTest, AFailedSaveUndoesEveryKindOfChange) {
    create("Ground floor");
    AutoContainer withItem = makeMap("Ground floor");
    withItem->createChild()->setParamInt(ParamName::Id, 7);
    ASSERT_EQ(store_.updateMap(1, withItem.get()), 0);
    create("Yard");
    const std::string before = QVTest::containerText(root_.get());
    saveResult_ = -3;
    int id = 0;
    AutoContainer garage = makeMap("Garage");
    EXPECT_EQ(store_.createMap(garage.get(), id), kNotSaved);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(store_.removeMap(1), kNotSaved);
    AutoContainer cellar = makeMap("Cellar");
    EXPECT_EQ(store_.updateMap(1, cellar.get()), kNotSaved);
    EXPECT_EQ(QVTest::containerText(root_.get()), before);
    saveResult_ = 0;
    EXPECT_EQ(create("Garage"), 3);
}

}  // namespace
}  // namespace QVLib::Recorder::CRUD
