#!/bin/sh
# Recreates the media fixtures under tests/data with the Debian ffmpeg build
# (libx264, mjpeg). The expected values in the tests were read back with
#   ffprobe -v error -show_streams <file>
# and, for fields ffprobe does not show (log2_max_frame_num, cropping,
# frame_mbs_only_flag, slice headers), with
#   ffmpeg -v trace -i <file> -c copy -bsf:v trace_headers -f null - 2>&1
# Re-encoding with another x264 version changes the bytes but not the values
# the tests check.
set -eu
cd "$(dirname "$0")"

# H.264 Annex B: three frames (IDR, P, P) per stream.
h264() {  # name size profile pix_fmt extra-x264-params
    ffmpeg -v error -y -f lavfi -i "smptebars=s=$2:r=5" -frames:v 3 \
        -c:v libx264 -profile:v "$3" -pix_fmt "$4" -crf 51 \
        -x264-params "bframes=0:keyint=30$5" \
        -bsf:v h264_mp4toannexb -f h264 "h264/$1.h264"
}
mkdir -p h264 jpeg
for profile in baseline main high; do
    for size in 640x480 1280x720 1920x1080; do
        h264 "${profile}_${size}" "$size" "$profile" yuv420p ""
    done
done
# Field coding (frame_mbs_only_flag 0): crop units count field lines.
h264 high_1920x1080_interlaced 1920x1080 high yuv420p ":interlaced=1"
# 4:2:2 and 4:4:4: other crop units; chroma_format_idc in the set.
h264 high422_1920x1080 1920x1080 high422 yuv422p ""
h264 high444_1920x1080 1920x1080 high444 yuv444p ""
# Four slices per picture: first_mb_in_slice 0, 300, 600, 900.
h264 main_640x480_slices 640x480 main yuv420p ":slices=4"

# JPEG: baseline 4:2:0 and 4:2:2 pictures.
ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:r=1" -frames:v 1 -c:v mjpeg -q:v 10 \
    -pix_fmt yuvj420p jpeg/testsrc_320x240_420.jpg
ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:r=1" -frames:v 1 -c:v mjpeg -q:v 10 \
    -pix_fmt yuvj422p jpeg/testsrc_320x240_422.jpg
# A camera-sized picture (640x480, about 35 KB) for the multipart benchmark.
ffmpeg -v error -y -f lavfi -i "mandelbrot=s=640x480:r=1" -frames:v 1 -c:v mjpeg -q:v 3 \
    -pix_fmt yuvj420p jpeg/mandelbrot_640x480_420.jpg
