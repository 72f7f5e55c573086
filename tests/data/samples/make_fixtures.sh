#!/bin/sh
# Recreates the sample fixtures with the Debian ffmpeg build.
set -eu
cd "$(dirname "$0")"
# A PNG picture (the sample keeps its bytes; no size is read from it).
ffmpeg -v error -y -f lavfi -i "color=c=0x336699:s=16x8" -frames:v 1 -flags +bitexact picture_16x8.png
# A QuickTime movie of one H.264 frame: "ftyp" at byte 4.
ffmpeg -v error -y -f lavfi -i "testsrc=s=160x120:r=5" -frames:v 1 -c:v libx264 -preset ultrafast \
    -crf 51 -flags +bitexact -fflags +bitexact one_frame_160x120.mov
