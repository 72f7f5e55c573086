// The tiles' name for a tile session's buffer of recent pictures.
#pragma once

#include "viewer/session/QVSampleBuffer.h"

namespace Ui {
using QVSampleBuffer = Viewer::QVSampleBuffer;
}  // namespace Ui
