// The camera types a recorder lists, grouped by brand for the add-camera
// screen, and the text rules used on type names: brand and model split at
// the first "|", and a codec tag cut off a model.
#pragma once

#include <QString>
#include <QVariant>

#include <map>

namespace QVLib {

// The brand and the model of one camera type.
struct CTBrand {
    QString brand;
    QString model;
};

}  // namespace QVLib

namespace Bridge {

class QVCameraTypesTools {
  public:
    // Types ({"id", "name"} maps) as brand groups: each group the entries
    // ({"id", "model", "brand", "name"}) of one brand, exactly as written,
    // sorted by name; the groups sorted by brand. Both sorts ignore case
    // and follow the user's locale.
    static QVariantList brandsFromTypes(const QVariantList& types);
    // The model in front of its codec tag ("(JPEG)", "(MJPEG)", "(H264)",
    // "(H.264)", "(RTSP)", "RTSP", "H.264", "H264", "MJPEG", "JPEG", tried in
    // that order), trimmed; the model unchanged without a tag. A model with
    // "(" but no tag is logged as an inconsistency of the catalogue.
    static QString modelWithoutCodec(const QString& model);
    // Each type's id with its brand and model, split at the first "|" and
    // not trimmed.
    static std::map<QString, QVLib::CTBrand> parseTypes(const QVariantList& types);
};

}  // namespace Bridge
