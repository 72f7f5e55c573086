// The JSON reader of recorder and device replies lives with the client
// bridge, whose requests read them first; the viewer model uses the same one.
#pragma once

#include "bridge/wrappers/JsonParser.h"

namespace Viewer {
using JsonParser = Bridge::JsonParser;
}  // namespace Viewer
