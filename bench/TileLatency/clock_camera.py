#!/usr/bin/python3
"""A loopback RTSP camera that makes its pictures live and writes into each
the wall-clock time at which it was made.

    clock_camera.py --port PORT --background FRAMES.yuv [--frames LOG]

Serves rtsp://127.0.0.1:PORT/cam: 1280 x 720 H.264 at 25 pictures a second
(x264 tuned for zero latency: no B-frames, no look-ahead, one slice per
picture on one thread; its fastest preset for the cameras' CPU, with CABAC,
the 8 x 8 transform and the deblocking filter back on so the pictures cost
the viewer what a high-profile camera's do; 3 Mbit/s, a key frame every 2 s,
parameter sets before each; RTP payload type 96), one encoding shared by
every client, started by the first. The pictures are the raw I420 frames of FRAMES.yuv
(1280 x 720 each), played in a loop. Just before a picture goes to the
encoder, the wall-clock time in milliseconds modulo 2^24 is drawn over its
top left corner as a block code (below; the decoder is
bench/TileLatency/PictureCode.h). With --frames, one line per encoded picture
goes to LOG: the code and the milliseconds from the code's time to the
moment the encoder gave the picture out. Prints READY once it listens.

The block code: 36 cells of 32 x 32 pixels (whole macroblocks), two rows of
18 from the top left corner, each black (Y 16) or white (Y 235), its colour
planes neutral. Cells in order, row by row: white, black (the guard), the 24
bits of the time (most significant first), the 8 bits of its CRC-8 (x^8 +
x^2 + x + 1, initial value 0, over the three bytes of the time, most
significant first), black, white.
"""

import argparse
import collections
import mmap
import os
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers"))
import rtsp_serving  # noqa: E402

WIDTH = 1280
HEIGHT = 720
RATE = 25
FRAME_BYTES = WIDTH * HEIGHT * 3 // 2
CELL = 32
COLUMNS = 18
CODE_BITS = 24
CODE_MASK = (1 << CODE_BITS) - 1
BLACK = 16
WHITE = 235
NEUTRAL = 128

LAUNCH = ("( appsrc name=src is-live=true format=time do-timestamp=false max-buffers=2 leaky-type=downstream "
          "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 "
          "! x264enc name=enc tune=zerolatency speed-preset=ultrafast cabac=true dct8x8=true option-string=deblock "
          "sliced-threads=false threads=1 bitrate=3000 key-int-max=50 bframes=0 "
          "! video/x-h264,profile=high ! rtph264pay name=pay0 pt=96 config-interval=-1 )" % (WIDTH, HEIGHT, RATE))


def crc8(value):
    crc = 0
    for byte in ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF):
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def cells(code):
    """The 36 cells of a code, 1 for white."""
    bits = [(code >> (CODE_BITS - 1 - i)) & 1 for i in range(CODE_BITS)]
    check = crc8(code)
    return [1, 0] + bits + [(check >> (7 - i)) & 1 for i in range(8)] + [0, 1]


def draw_code(frame, code):
    """Draws the code over the top left corner of an I420 frame (a bytearray)."""
    values = cells(code)
    rows = len(values) // COLUMNS
    width = COLUMNS * CELL
    for row in range(rows):
        line = b"".join(bytes([WHITE if v else BLACK]) * CELL for v in values[row * COLUMNS:(row + 1) * COLUMNS])
        for y in range(row * CELL, (row + 1) * CELL):
            frame[y * WIDTH:y * WIDTH + width] = line
    chroma = bytes([NEUTRAL]) * (width // 2)
    for plane in (WIDTH * HEIGHT, WIDTH * HEIGHT * 5 // 4):
        for y in range(rows * CELL // 2):
            start = plane + y * (WIDTH // 2)
            frame[start:start + width // 2] = chroma


class Camera:
    def __init__(self, background, frames_log):
        self.background = background
        self.count = len(background) // FRAME_BYTES
        self.frames_log = frames_log
        self.lock = threading.Lock()
        self.source = None
        # Running time of a picture given to the source -> (code, wall-clock ms).
        self.pending = {}
        # (code, wall-clock ms) of the pictures in the encoder, oldest first:
        # without B-frames or look-ahead it gives each out in the order it
        # took them (its time stamps are its own).
        self.encoding_order = collections.deque()

    def media_configure(self, _factory, media):
        pipeline = media.get_element()
        encoder = pipeline.get_by_name("enc")
        encoder.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.encoding)
        encoder.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self.encoded)
        with self.lock:
            self.source = pipeline.get_by_name("src")
        media.connect("unprepared", self.unprepared)

    def unprepared(self, _media):
        with self.lock:
            self.source = None
            self.pending.clear()
            self.encoding_order.clear()

    def encoding(self, _pad, info):
        with self.lock:
            self.encoding_order.append(self.pending.pop(info.get_buffer().pts, None))
        return Gst.PadProbeReturn.OK

    def encoded(self, _pad, _info):
        now = time.time() * 1000.0
        with self.lock:
            made = self.encoding_order.popleft() if self.encoding_order else None
        if made is not None and self.frames_log is not None:
            code, wall = made
            self.frames_log.write("%d %.2f\n" % (code, now - wall))
        return Gst.PadProbeReturn.OK

    def feed(self):
        period = 1.0 / RATE
        due = time.monotonic()
        index = 0
        while True:
            due += period
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            elif delay < -period:
                due = time.monotonic()
            with self.lock:
                source = self.source
            if source is None:
                continue
            clock = source.get_clock()
            if clock is None:
                continue
            frame = bytearray(self.background[index * FRAME_BYTES:(index + 1) * FRAME_BYTES])
            index = (index + 1) % self.count
            wall = time.time() * 1000.0
            code = int(wall) & CODE_MASK
            draw_code(frame, code)
            # Copied into memory of the buffer's own: a wrapped Python object
            # may be freed while the encoder still reads it.
            buffer = Gst.Buffer.new_allocate(None, FRAME_BYTES, None)
            buffer.fill(0, bytes(frame))
            buffer.pts = clock.get_time() - source.get_base_time()
            buffer.duration = Gst.SECOND // RATE
            with self.lock:
                self.pending[buffer.pts] = (code, wall)
                # Pictures the source dropped never come out of the encoder.
                if len(self.pending) > 4 * RATE:
                    for stale in sorted(self.pending)[:RATE]:
                        del self.pending[stale]
            source.emit("push-buffer", buffer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--background", required=True)
    parser.add_argument("--frames")
    args = parser.parse_args()

    with open(args.background, "rb") as file:
        background = mmap.mmap(file.fileno(), 0, prot=mmap.PROT_READ)
    if len(background) < FRAME_BYTES:
        print("%s holds no 1280 x 720 I420 frame" % args.background, file=sys.stderr)
        return 2
    frames_log = open(args.frames, "w", buffering=1) if args.frames else None

    Gst.init(None)
    camera = Camera(background, frames_log)
    server = rtsp_serving.make_server(args.port)
    factory = rtsp_serving.shared_factory(LAUNCH)
    factory.connect("media-configure", camera.media_configure)
    server.get_mount_points().add_factory("/cam", factory)
    threading.Thread(target=camera.feed, daemon=True).start()
    return rtsp_serving.run(server, args.port)


if __name__ == "__main__":
    sys.exit(main())
