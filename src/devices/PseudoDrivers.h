#pragma once

// Drivers of things that are not devices: pictures and movies saved from a
// camera, and the groups that hold them under the camera. They make no
// requests; they tell an item's kind and which of its parameters can be
// edited, and let a stored item find its driver again by its DeviceType.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class Container;

// One saved picture (kind 8).
class SnapshotApi : public BaseHttpApi {
  public:
    // A static object built on first use; it is destroyed at program exit and
    // must not be used after that.
    static SnapshotApi* getInstance();

    int32_t getKind() const override { return SnapshotKind; }
    std::string getFriendlyName() const override { return "Snapshot"; }
    std::string getTypeName() const override { return "Snapshot"; }
    // Name and Comment.
    const CapabilityList* getCapabilities() const override;

  private:
    SnapshotApi() = default;
};

// A camera's group of saved pictures (kind 9).
class SnapshotGroupApi : public BaseHttpApi {
  public:
    static SnapshotGroupApi* getInstance();

    int32_t getKind() const override { return SnapshotGroupKind; }
    std::string getFriendlyName() const override { return "Snapshots"; }
    std::string getTypeName() const override { return "SnapshotGroup"; }
    // Empty: a group has no settings.
    const CapabilityList* getCapabilities() const override;

  private:
    SnapshotGroupApi() = default;
};

// One saved movie (kind 10).
class MovieApi : public BaseHttpApi {
  public:
    static MovieApi* getInstance();

    int32_t getKind() const override { return MovieKind; }
    std::string getFriendlyName() const override { return "Movie"; }
    std::string getTypeName() const override { return "Movie"; }
    // Name and Comment; SavedMoviePath, StartTime and EndTime read-only.
    const CapabilityList* getCapabilities() const override;

  private:
    MovieApi() = default;
};

// A camera's group of saved movies (kind 11).
class MovieGroupApi : public BaseHttpApi {
  public:
    static MovieGroupApi* getInstance();

    int32_t getKind() const override { return MovieGroupKind; }
    std::string getFriendlyName() const override { return "Movies"; }
    std::string getTypeName() const override { return "MovieGroup"; }
    // Empty: a group has no settings.
    const CapabilityList* getCapabilities() const override;

  private:
    MovieGroupApi() = default;
};

// A new picture item appended to the camera's "Snapshots" group, which is
// made first when the camera has none. The group holds the item's only
// reference. Runs on the thread that owns the camera's tree.
Container* addSnapshotContainer(Container* camera);
// The same for a movie item and the camera's "Movies" group.
Container* addMovieContainer(Container* camera);

// A camera that replays a local JPEG or movie file named by its StreamUri.
// Built into the program but registered nowhere.
class JpegFileApi : public BaseHttpApi {
  public:
    static JpegFileApi* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "File"; }
    std::string getTypeName() const override { return "Camera.File"; }
    // Name, FishEye and StreamUri (default "file.jpg").
    const CapabilityList* getCapabilities() const override;

  private:
    JpegFileApi();
};

// The computer's own camera. Built into the program but registered nowhere:
// the system has no input stream that captures from a local device.
class MacLocalCamApi : public BaseHttpApi {
  public:
    static MacLocalCamApi* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Local Camera/iSight"; }
    std::string getTypeName() const override { return "Mac.LocalCamera"; }
    // Name and the Quality choice "Good", "Better", "Best".
    const CapabilityList* getCapabilities() const override;

  private:
    MacLocalCamApi();
};

}  // namespace QVLib
