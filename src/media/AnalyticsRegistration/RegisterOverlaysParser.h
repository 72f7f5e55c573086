#pragma once

namespace QVLib::Analytics {

// Hands the overlays JSON forms to the lower layers that carry overlays but do
// not own their format: the full-form reader to the multipart input streams,
// so each part's X-Overlays header becomes its sample's overlays, and the
// polygon-form reader and writer to the samples' overlay list
// (Overlays::fromJson and toJson). Called once at start by the composition
// root, before streams start; safe from any thread.
void registerOverlaysParser();

}  // namespace QVLib::Analytics
