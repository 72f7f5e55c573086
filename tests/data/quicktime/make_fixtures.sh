#!/bin/sh
# Recreates the small inputs of the QuickTime tests with the Debian ffmpeg
# build (libx264, mjpeg). The golden movies are written by our own writer:
#   QV_UPDATE_GOLDEN=1 <build>/tests/media/QuickTime/qv_quicktime_tests
# then checked by hand with ffprobe before they are committed.
set -eu
cd "$(dirname "$0")"

# H.264 Annex B, three pictures (IDR, P, P), 64 x 48.
ffmpeg -v error -y -f lavfi -i "smptebars=s=64x48:r=5" -frames:v 3 \
    -c:v libx264 -profile:v baseline -pix_fmt yuv420p -crf 51 \
    -x264-params "bframes=0:keyint=30" -bsf:v h264_mp4toannexb -f h264 tiny_64x48.h264

# Three small baseline JPEG pictures, 32 x 24.
for n in 1 2 3; do
    ffmpeg -v error -y -f lavfi -i "testsrc=s=32x24:r=1:d=3" -vf "select=eq(n\,$((n - 1)))" \
        -frames:v 1 -c:v mjpeg -q:v 10 -pix_fmt yuvj420p "tiny_32x24_$n.jpg"
done
