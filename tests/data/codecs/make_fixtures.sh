#!/bin/sh
# Recreates the codec fixtures with the Debian ffmpeg build (libx264, mjpeg).
# The tests decode them and compare with ffmpeg's own decode by PSNR, so
# re-encoding with another x264 or FFmpeg version changes nothing they check.
set -eu
cd "$(dirname "$0")"

# 1080p pictures with fine detail everywhere, so a key frame at a high
# quality is larger than 1 MiB (1,048,576 bytes; about 1.2 MiB): one IDR.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25,noise=alls=25:allf=t+u" -frames:v 1 \
    -c:v libx264 -preset veryfast -qp 18 -pix_fmt yuv420p -x264-params "bframes=0:keyint=30" \
    -bsf:v h264_mp4toannexb -f h264 big_keyframe_1920x1080.h264
# A 640x360 stream of ten frames (IDR then P) to follow motion.
ffmpeg -v error -y -f lavfi -i "testsrc=s=640x360:r=10" -frames:v 10 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -x264-params "bframes=0:keyint=30" \
    -bsf:v h264_mp4toannexb -f h264 testsrc_640x360.h264
# A 320x240 stream of four key frames, each an IDR, as the recording graph
# hands them to its transcoder thread.
ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:r=10" -frames:v 4 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -x264-params "bframes=0:keyint=1" \
    -bsf:v h264_mp4toannexb -f h264 keyframes_320x240.h264
# JPEG pictures: 1920x1080 (scaled decoding) and 640x480, baseline 4:2:0.
ffmpeg -v error -y -f lavfi -i "testsrc=s=1920x1080:r=1" -frames:v 1 -c:v mjpeg -q:v 3 \
    -pix_fmt yuvj420p testsrc_1920x1080.jpg
ffmpeg -v error -y -f lavfi -i "testsrc=s=640x480:r=1" -frames:v 1 -c:v mjpeg -q:v 3 \
    -pix_fmt yuvj420p testsrc_640x480.jpg
