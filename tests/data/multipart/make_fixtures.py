#!/usr/bin/python3
"""Writes the golden multipart sample streams, built byte by byte from the
format description rather than by the program that writes them.

jpeg_stream.bin: the stream head, then two JPEG parts (the second with
  overlays) of ../quicktime/tiny_32x24_1.jpg.
h264_stream.bin: the stream head, the media-type part of a 64x48 stream,
  then an H.264 key frame (with overlays), an audio block and an H.264
  frame that is not a key frame.

The samples' values are repeated in tests/server/streamers/MultipartStreamTest.cpp
(which writes the same samples and compares) and in the multipart reader's
test (which reads these files back).
"""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = b"\r\n"
PART_START = CRLF + b"--myboundary" + CRLF

HEAD = (b"HTTP/1.0 200 OK\r\n"
        b"Cache-Control: no-cache\r\n"
        b"Pragma: no-cache\r\n"
        b"Expires: Sun, 16 Oct 2011 12:00:00 GMT\r\n"
        b"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n")
assert len(HEAD) == 162

OVERLAYS = b'{"overlays":[{"color":16711680,"cat":1,"level":2,"rects":[{"x":0.25,"y":0.5,"w":0.125,"h":0.25}]}]}'

SPS = base64.b64decode("Z0LACtkEewEQAAADABAAAAMAoPEiZIA=")
PPS = base64.b64decode("aMuAZSyA")


def length_prefixed(nal):
    return struct.pack(">I", len(nal)) + nal


KEY_FRAME = length_prefixed(b"\x65\x88\x84\x00\x21" + b"\x5a" * 40)
DELTA_FRAME = length_prefixed(b"\x41\x9a\x02\x03" + b"\xa5" * 30)
AUDIO = bytes((i * 7) & 0xFF for i in range(160))


def jpeg_part(picture, time, sn, overlays=None):
    body = b"\xff\xd8\xff\xfe" + struct.pack(">H", len(time) + 6) + b"QVTI" + time + picture[2:]
    fields = b"Content-Type: image/jpeg\r\nX-SN: %d\r\nContent-Length: %d\r\n" % (sn, len(body))
    if overlays:
        fields += b"X-Overlays: " + overlays + CRLF
    return PART_START + fields + CRLF + body


def sample_part(prefix, description, data, overlays=None):
    line = prefix + b"%02d %07d " % (len(description), len(data)) + description + b" "
    fields = b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n" % (len(line) + len(data))
    if overlays:
        fields += b"X-Overlays: " + overlays + CRLF
    return PART_START + fields + CRLF + line + data


def media_type_part(width, height, sps, pps):
    body = (b"X-MediaType: H264\r\n"
            b"X-Width: %d\r\nX-Height: %d\r\n" % (width, height) +
            b"X-SPS: " + base64.b64encode(sps) + CRLF +
            b"X-PPS: " + base64.b64encode(pps) + CRLF +
            b"X-Profile: " + base64.b64encode(sps[1:4]) + CRLF +
            b"X-Sign: QVNVR\r\n")
    return PART_START + b"Content-Type: text/plain\r\nContent-Length: %d\r\n" % len(body) + CRLF + body


def main():
    with open(os.path.join(HERE, "..", "quicktime", "tiny_32x24_1.jpg"), "rb") as f:
        picture = f.read()
    jpeg = (HEAD + jpeg_part(picture, b"2018-01-01T00:00:01.250Z", 7) +
            jpeg_part(picture, b"2018-01-01T00:00:01.500Z", 8, OVERLAYS))
    with open(os.path.join(HERE, "jpeg_stream.bin"), "wb") as f:
        f.write(jpeg)

    h264 = (HEAD + media_type_part(64, 48, SPS, PPS) +
            sample_part(b"X-H264-Sample: ", b"2018-01-01T00:00:02.000Z 0 1", KEY_FRAME, OVERLAYS) +
            sample_part(b"X-Audio-Basic-Sample: ", b"2018-01-01T00:00:02.125Z", AUDIO) +
            sample_part(b"X-H264-Sample: ", b"2018-01-01T00:00:02.250Z 0 2", DELTA_FRAME))
    with open(os.path.join(HERE, "h264_stream.bin"), "wb") as f:
        f.write(h264)


if __name__ == "__main__":
    main()
