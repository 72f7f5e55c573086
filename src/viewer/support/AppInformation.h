// The application-information record as the viewer builds and reads it,
// and the viewer's display settings held in memory.
#pragma once

#include <string>

#include <QString>

#include "QVLib/Container/Container.h"

namespace Viewer {

// What the viewer knows of itself (in place of a bundle's information).
struct BundleInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string webSite;       // the maker's web site address
    std::string supportEmail;  // the maker's support e-mail address
};

// The record: the web site as 205, 206 and 207, the support address as 210,
// the friendly name "<name> <version>" as 212, identifier, version and name
// as 227, 229 and 228, and 213 (PTZ available) "1". Nothing else.
QVLib::AutoContainer buildAppInfo(const BundleInfo& bundle);

// Registers buildAppInfo(bundle) as the core's record of the process, before
// its first use, for the embedded recorder, which names its folders after
// it; false when the record was already built. The viewer itself reads the
// record its context holds.
bool installAppInfo(const BundleInfo& bundle);

// Reads a record (none: texts are empty). Texts are empty and flags false
// for parameters the record lacks.
class AppInformation {
  public:
    explicit AppInformation(const QVLib::Container* record) : record_(record) {}

    std::string getAppUrl() const;
    std::string getAboutAppUrl() const;
    std::string getBuiltInHelpUrl() const;
    std::string getFullAppUrl() const;
    std::string getTechSupportWebUrlPartner() const;
    std::string getTechSupportEmailUrl() const;
    std::string getTechSupportPhoneUrl() const;
    std::string getAboutPartnerUrl() const;
    std::string getFriendlyName() const;
    std::string getBundleIdentifier() const;
    std::string getBundleName() const;
    std::string getBundleVersion() const;
    bool isPTZAvailable() const;
    bool isRecordedVideoAvailable() const;
    bool isCellTransparent() const;
    bool hasIpCameras() const;
    bool hasWebServer() const;
    bool hasAboutDeveloperScreen() const;
    bool hasDiscovery() const;
    bool isGlobalActionsAvailable() const;
    bool isApnSupported() const;
    // The record's text, or the localised "Add Video Recorder".
    QString getAddWebServerString() const;
    // The record's text, or CommonStrings::VideoRecorders().
    QString getWebServersString() const;

  private:
    std::string text(QVLib::ParamName id) const;
    bool flag(QVLib::ParamName id) const;
    const QVLib::Container* record_;
};

// The viewer's display settings: in memory for the run, never saved. The
// viewer's context holds the one the program uses.
class ViewerSettings {
  public:
    bool getExtendedLayouts() const { return extendedLayouts_; }
    void setExtendedLayouts(bool on) { extendedLayouts_ = on; }
    int getStreamQuality() const { return streamQuality_; }
    void setStreamQuality(int level) { streamQuality_ = level; }
    float getAuxValue() const { return auxValue_; }
    void setAuxValue(float value) { auxValue_ = value; }
    void getThumbnailSize(double& width, double& height) const {
        width = thumbnailWidth_;
        height = thumbnailHeight_;
    }
    void setThumbnailSize(double width, double height) {
        thumbnailWidth_ = width;
        thumbnailHeight_ = height;
    }

  private:
    bool extendedLayouts_ = false;
    int streamQuality_ = 1;
    float auxValue_ = 160.0f;
    double thumbnailWidth_ = 80.0;
    double thumbnailHeight_ = 60.0;
};

}  // namespace Viewer
