#pragma once

// Turns the catalogue's tables into drivers and registers them, at service
// start, before any saved camera looks its driver up. Type names:
//   brand records            the record's name (one record is found by name only)
//   JPEG / MJPEG rows        "JPEG." / "MJPEG." + "brand | model (JPEG)" / "(MJPEG)"
//   ONVIF brands             "ONVIF." + entry, friendly name entry + " | ONVIF"
//   JSON descriptions        the document's "name" (see DynamicJsonApiColl)
//   generic RTSP models      "RTSP." + name
// A type name that is already registered (by the program's own drivers, an
// earlier table or the same table) is a fault of the data: registration
// throws DuplicateTypeName naming it, before any driver of the failing table
// is registered, so the service does not start with a table half loaded.

#include <span>
#include <stdexcept>
#include <string>

#include "devices/Catalogue/CatalogueTables.h"

namespace QVLib {

class DriverRegistry;
class IHttpApi;

namespace Devices {
struct JsonDescription;
}

namespace CameraModels {

class DuplicateTypeName : public std::logic_error {
  public:
    explicit DuplicateTypeName(const std::string& typeName);
    const std::string& typeName() const { return typeName_; }

  private:
    std::string typeName_;
};

// Where the drivers go while a table is checked and registered (see
// registerCameraCatalogue), or a test's own.
class IDriverRegistry {
  public:
    virtual ~IDriverRegistry() = default;
    // The driver of that type name in either registry, or null.
    virtual IHttpApi* find(const std::string& typeName) const = 0;
    // Listed: offered in type lists and pickers, probed by the detector.
    virtual void add(const std::string& typeName, IHttpApi* api) = 0;
    // Found by type name only.
    virtual void addHidden(const std::string& typeName, IHttpApi* api) = 0;
};

// How many drivers each table gave.
struct CatalogueCounts {
    int brandRecords = 0;
    int jpeg = 0;
    int mjpeg = 0;
    int onvif = 0;
    int rtsp = 0;
    int json = 0;        // listed JSON-described drivers
    int jsonHidden = 0;  // found by name only
};

// The brand records, then the JPEG/MJPEG rows. Throws DuplicateTypeName, or
// std::invalid_argument for a record that names an unknown PTZ set or a mode
// other than 1 or 2, or a path that does not begin with "/".
void registerTableModels(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts);
void registerOnvifBrands(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts);
// Throws std::invalid_argument for a path that is neither empty nor begins with "/".
void registerRtspModels(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts);
// The JSON camera descriptions. A document that fails is logged and skipped
// and one whose type name is taken is skipped (see DynamicJsonApiColl): it
// never throws.
void registerJsonModels(std::span<const Devices::JsonDescription> documents, IDriverRegistry& registry,
                        CatalogueCounts& counts);
// All of the above in start-up order: table models, JSON descriptions, ONVIF
// brands, generic RTSP models. The first form leaves out the JSON descriptions.
CatalogueCounts registerCatalogue(const CatalogueTables& tables, IDriverRegistry& registry);
CatalogueCounts registerCatalogue(const CatalogueTables& tables,
                                  std::span<const Devices::JsonDescription> documents,
                                  IDriverRegistry& registry);

}  // namespace CameraModels

namespace Devices {

// Registers the program's own drivers (registerBuiltinDrivers) and then the
// whole built-in catalogue in `registry`. The catalogue's drivers are built
// from the tables once per process, the first time any registry asks, and
// shared by every registry (they never change once built). A name already
// registered keeps its driver, so a second call changes nothing. A fault of
// the tables throws (see above); the next call tries again.
void registerCameraCatalogue(DriverRegistry& registry);

}  // namespace Devices

}  // namespace QVLib
