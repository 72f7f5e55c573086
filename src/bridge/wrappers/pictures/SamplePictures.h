// Samples as pictures: a QImage of a sample, drawn with its aspect ratio
// kept, and a sample scaled and re-encoded as a JPEG sample.
#pragma once

#include <QImage>
#include <QRectF>

#include "QVLib/Container/VideoSample.h"

class QPainter;

namespace Bridge {

// The picture of a sample, or a null image for a sample without one (H.264,
// audio, gray, any unknown type) or bytes that do not make one. Raw pixels
// of types 2 (RGB) and 3 (B, G, R, A in memory) share the sample's bytes: the
// image holds a reference to the sample until it and its copies are gone, on
// whatever thread that happens. Type 4 (A, R, G, B in memory) has no QImage
// format of its own and is converted; JPEG and PNG are decoded.
QImage imageFromSample(const QVLib::VideoSample* sample);

// `inner` scaled to fit `outer`, keeping its aspect ratio, centred.
QRectF aspectFitRect(QSizeF inner, const QRectF& outer);

// Draws the sample's picture fitted into `rect`; nothing without a picture.
void drawSample(const QVLib::VideoSample* sample, QPainter& painter, const QRectF& rect);

// Result codes of the JPEG operations.
inline constexpr int kNoSample = -10;
inline constexpr int kNoBitmap = -20;
inline constexpr int kNoImage = -50;
inline constexpr int kEncodeFailed = -60;
inline constexpr int kNoJpegSample = -70;

// Scales the sample into a width x height picture (centred with black
// margins when the aspect ratios differ) and encodes it as a JPEG sample at
// `quality` (0 to 1). 0 with the sample in `out`, or a code above; `out`
// keeps what it held on failure, except kNoJpegSample which empties it.
int resizeToJpeg(const QVLib::VideoSample* sample, QVLib::AutoVideoSample* out, int width, int height,
                 double quality);
// Encodes a picture as a JPEG sample at `quality` (0 to 1).
int createJpegSample(const QImage& image, QVLib::AutoVideoSample* out, double quality);

}  // namespace Bridge
