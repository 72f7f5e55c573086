"""What the Python HTTP cameras of tests/peers share: whole replies, a
multipart JPEG stream and the server on 127.0.0.1 that reports its port."""

import http.server
import time


def send(handler, status, content_type, data, extra=()):
    """One whole reply with its length; `extra` holds further (name, value) headers."""
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    for name, value in extra:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(data)


def multipart_jpeg(handler, jpeg, parts, interval):
    """A multipart/x-mixed-replace stream of the picture, `parts` times, one
    every `interval` seconds; the connection closes after it."""
    boundary = "myboundary"
    handler.send_response(200)
    handler.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + boundary)
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.close_connection = True
    try:
        for _ in range(parts):
            part = ("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                    % (boundary, len(jpeg))).encode() + jpeg + b"\r\n"
            handler.wfile.write(part)
            handler.wfile.flush()
            time.sleep(interval)
    except (BrokenPipeError, ConnectionResetError):
        pass


def serve(handler_class, port):
    """Serves on 127.0.0.1 (port 0: one the system picks), printing the port
    as the first line on stdout, until interrupted. Returns the exit code."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler_class)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
