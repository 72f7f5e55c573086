"""Replies of the Python HTTP cameras of the tests and the benchmarks: one
whole reply, and an endless MJPEG (multipart/x-mixed-replace) stream of one
picture, 10 pictures a second, until the client goes away."""

import time


def reply(handler, status, body, content_type="text/plain"):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def send_mjpeg(handler, picture, boundary):
    handler.send_response(200)
    handler.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + boundary)
    handler.send_header("Connection", "close")
    handler.end_headers()
    try:
        while True:
            handler.wfile.write(("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                                 % (boundary, len(picture))).encode("ascii"))
            handler.wfile.write(picture + b"\r\n")
            handler.wfile.flush()
            time.sleep(0.1)
    except (BrokenPipeError, ConnectionResetError):
        pass
    handler.close_connection = True
