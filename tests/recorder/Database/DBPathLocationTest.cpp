#include <gtest/gtest.h>

#include <algorithm>

#include "CatalogueFixture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib {
namespace {

class PathTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
    }
};

TEST_F(PathTest, InsertFindAndMapping) {
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/a", ""), 0);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/b", "/Volumes/b"), 0);
    int id = -1;
    std::string mapping = "unchanged";
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/a", id, mapping), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(mapping, "unchanged");  // no mapping path stored
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/b", id, mapping), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(mapping, "/Volumes/b");

    // Unknown: SQLITE_DONE and the outputs untouched.
    id = -1;
    mapping = "unchanged";
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/c", id, mapping), SQLITE_DONE);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(mapping, "unchanged");

    EXPECT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/a", ""), SQLITE_CONSTRAINT);

    std::string path;
    mapping.clear();
    EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), 2, path, mapping), 0);
    EXPECT_EQ(path, "/media/b");
    EXPECT_EQ(DBPath::setMappingPath(QVTest::testCatalogue(), 1, "/Volumes/a"), 0);
    EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), 1, path, mapping), 0);
    EXPECT_EQ(path, "/media/a");
    EXPECT_EQ(mapping, "/Volumes/a");
    EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), 42, path, mapping), SQLITE_DONE);
}

TEST_F(PathTest, PathsAreDataNotSql) {
    const std::string tricky[] = {
        "/media/it's mine", "/media/x' OR '1'='1", "/media/y'; DELETE FROM PATHS; --",
        "/media/" + std::string(1000, 'l'),  // longer than any fixed statement buffer
    };
    for (const std::string& path : tricky)
        ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), path, path + "'"), 0) << path;
    int n = 0;
    for (const std::string& path : tricky) {
        int id = 0;
        std::string mapping;
        ASSERT_EQ(DBPath::findPath(QVTest::testCatalogue(), path, id, mapping), 0) << path;
        EXPECT_EQ(id, ++n);
        EXPECT_EQ(mapping, path + "'");
        EXPECT_EQ(DBPath::setMappingPath(QVTest::testCatalogue(), id, "'" + path), 0);
        std::string back;
        EXPECT_EQ(DBPath::getPath(QVTest::testCatalogue(), id, back, mapping), 0);
        EXPECT_EQ(back, path);
        EXPECT_EQ(mapping, "'" + path);
    }
    int id = 0;
    std::string mapping;
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/x", id, mapping), SQLITE_DONE);
}

TEST_F(PathTest, Locations) {
    std::vector<DBLocationEntry> locations;
    EXPECT_EQ(DBLocation::listLocations(QVTest::testCatalogue(), locations), 0);
    EXPECT_TRUE(locations.empty());

    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/a", ""), 0);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/media/b", ""), 0);
    EXPECT_EQ(DBLocation::addLocation(QVTest::testCatalogue(), 1), 0);
    EXPECT_EQ(DBLocation::addLocation(QVTest::testCatalogue(), 2), 0);
    EXPECT_EQ(DBLocation::addLocation(QVTest::testCatalogue(), 1), SQLITE_CONSTRAINT);
    EXPECT_EQ(DBLocation::listLocations(QVTest::testCatalogue(), locations), 0);
    EXPECT_EQ(locations, (std::vector<DBLocationEntry>{{1, "/media/a"}, {2, "/media/b"}}));

    EXPECT_EQ(DBLocation::removeLocation(QVTest::testCatalogue(), 1), 0);
    locations.clear();
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    EXPECT_EQ(locations, (std::vector<DBLocationEntry>{{2, "/media/b"}}));
    // The path keeps its number for the files recorded there.
    int id = 0;
    std::string mapping;
    EXPECT_EQ(DBPath::findPath(QVTest::testCatalogue(), "/media/a", id, mapping), 0);
    EXPECT_EQ(id, 1);
}

TEST_F(PathTest, RemapChangesTheFirstMatchingLocationOnce) {
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/x/old/old/a", ""), 0);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/x/old/b", ""), 0);
    ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), "/x/old/not-a-location", ""), 0);
    DBLocation::addLocation(QVTest::testCatalogue(), 1);
    DBLocation::addLocation(QVTest::testCatalogue(), 2);
    // "First" is in the order SQLite lists the locations.
    std::vector<DBLocationEntry> before;
    DBLocation::listLocations(QVTest::testCatalogue(), before);
    ASSERT_EQ(before.size(), 2u);
    std::vector<DBLocationEntry> expected = before;
    const size_t at = expected.front().second.find("/old/");
    expected.front().second.replace(at, 5, "/new's/");

    EXPECT_EQ(DBLocation::remapLocationPaths(QVTest::testCatalogue(), "/old/", "/new's/"), 0);
    std::vector<DBLocationEntry> locations;
    DBLocation::listLocations(QVTest::testCatalogue(), locations);
    std::sort(locations.begin(), locations.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(locations, expected);
    EXPECT_EQ(DBLocation::remapLocationPaths(QVTest::testCatalogue(), "/nowhere/", "/new/"), 0);
}

}  // namespace
}  // namespace QVLib
