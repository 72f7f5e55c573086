#include "devices/Catalogue/CatalogueTables.h"

namespace QVLib::CameraModels {

namespace {

constexpr RtspModelEntry kRtspModels[] = {
#include "devices/Catalogue/data/rtsp_models.inc"
};

constexpr std::string_view kOnvifBrands[] = {
#include "devices/Catalogue/data/onvif_brands.inc"
};

constexpr JpegModelEntry kJpegModels[] = {
#include "devices/Catalogue/data/jpeg_models.inc"
};

constexpr BrandRecordEntry kBrandRecords[] = {
#include "devices/Catalogue/data/brand_records.inc"
};

constexpr PtzSetEntry kPtzSets[] = {
#include "devices/Catalogue/data/ptz_sets.inc"
};

constexpr PtzRequestEntry kPtzRequests[] = {
#include "devices/Catalogue/data/ptz_requests.inc"
};

}  // namespace

const CatalogueTables& builtinTables() {
    static constexpr CatalogueTables tables{kRtspModels,   kOnvifBrands, kJpegModels,
                                            kBrandRecords, kPtzSets,     kPtzRequests};
    return tables;
}

}  // namespace QVLib::CameraModels
