#pragma once

namespace QVLib::Analytics {

// Registers the overlays JSON reader with the multipart input streams, so
// each part's X-Overlays header becomes its sample's overlays. Called once at
// start by the composition root, before streams start; safe from any thread.
void registerOverlaysParser();

}  // namespace QVLib::Analytics
