#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "viewer/cloud/connector/QVClientConnector.h"

namespace {

using Viewer::QVClientConnector;

const std::string kGuid = "0123456789abcdef0123456789abcdef";

TEST(ClientConnector, OnlyAThirtyTwoCharacterGuidMakesOne) {
    EXPECT_NO_THROW(QVClientConnector{kGuid});
    for (const std::string& guid : {std::string(), kGuid.substr(1), kGuid + "0"})
        EXPECT_THROW(QVClientConnector{guid}, std::invalid_argument) << guid;
}

TEST(ClientConnector, SavesWhatIsSetAndLoadsItBack) {
    QVClientConnector bare(kGuid);
    EXPECT_EQ(bare.saveToDict(), (QVariantMap{{"guid", QString::fromStdString(kGuid)}}));
    bare.setHttpAddresses(QStringList{});
    EXPECT_EQ(bare.saveToDict().keys(), (QStringList{"addresses", "guid"}));

    QVClientConnector full(kGuid);
    full.setUsername("admin");
    full.setPassword("pw");
    full.setHttpAddresses(QStringList{"http://10.0.0.5:80", "http://203.0.113.7:901"});
    full.setActiveHttpAddress(QString("http://10.0.0.5:80"));
    const QVariantMap saved = full.saveToDict();
    EXPECT_EQ(saved.keys(), (QStringList{"active", "addresses", "guid", "password", "user"}));

    QVClientConnector loaded(std::string(32, 'f'));
    loaded.loadFromDict(saved);
    EXPECT_EQ(loaded.guid(), kGuid);
    EXPECT_EQ(loaded.username(), "admin");
    EXPECT_EQ(loaded.password(), "pw");
    EXPECT_EQ(loaded.httpAddresses(), full.httpAddresses());
    EXPECT_EQ(loaded.activeHttpAddress(), full.activeHttpAddress());
}

TEST(ClientConnector, LoadingReplacesAddressesButKeepsAbsentTexts) {
    QVClientConnector connector(kGuid);
    connector.setUsername("admin");
    connector.setPassword("pw");
    connector.setHttpAddresses(QStringList{"http://10.0.0.5:80"});
    connector.setActiveHttpAddress(QString("http://10.0.0.5:80"));
    // Only the GUID's constructor checks its length.
    connector.loadFromDict(QVariantMap{{"guid", "short"}});
    EXPECT_EQ(connector.guid(), "short");
    EXPECT_EQ(connector.username(), "admin");
    EXPECT_EQ(connector.password(), "pw");
    EXPECT_FALSE(connector.httpAddresses());
    EXPECT_FALSE(connector.activeHttpAddress());
}

}  // namespace
