#include "viewer/support/CommonStrings.h"

#include <QCoreApplication>

namespace Viewer {

QString localized(const char* key, const char* context) {
    // Without an installed translator, or without an entry, Qt gives the
    // source text back: the key is its own fallback.
    return QCoreApplication::translate(context, key);
}

}  // namespace Viewer
