#!/usr/bin/python3
"""A camera on the local network as discovery sees it.

Answers, on the address the test gave it:
  - the SSDP search (UDP 1900, group 239.255.255.250) with a LOCATION header,
  - the Foscam UDP probe on port 10000 with the binary answer,
  - the Foscam "SEARCH * HDS/1.0" on port 8002 (group 239.255.255.250),
and serves the UPnP device description over HTTP. Every request it gets is
written as one line to the event log, so the test can count them.

Run inside the test's network namespace; stopped with SIGTERM.
"""
import argparse
import http.server
import signal
import socket
import struct
import sys
import threading

GROUP = "239.255.255.250"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ip", required=True, help="the camera's address (joins groups on it)")
    parser.add_argument("--http-port", type=int, required=True, help="port of the description server")
    parser.add_argument("--camera-port", type=int, default=8080, help="HTTP port the camera announces")
    parser.add_argument("--name", default="Lobby")
    parser.add_argument("--id", default="00626E4A1B2C")
    parser.add_argument("--friendly-name", default="Lobby\tCamera\x01")
    parser.add_argument("--location", default="", help="LOCATION to announce (default: own description)")
    parser.add_argument("--description", choices=["normal", "huge", "stall"], default="normal")
    parser.add_argument("--presentation-host", default="", help="host written in presentationURL")
    parser.add_argument("--repeat", type=int, default=1, help="copies of each SSDP answer (UDP may lose one)")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    log_lock = threading.Lock()

    def log(line):
        with log_lock:
            with open(args.log, "a") as f:
                f.write(line + "\n")

    location = args.location or "http://%s:%d/description.xml" % (args.ip, args.http_port)
    presentation_host = args.presentation_host or args.ip

    def description():
        padding = ""
        if args.description == "huge":
            padding = "<padding>" + ("x" * 100000) + "</padding>"
        friendly = args.friendly_name.replace("&", "&amp;").replace("<", "&lt;")
        return (
            '<?xml version="1.0"?>\n'
            '<root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion>"
            "<device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
            "<friendlyName>%s</friendlyName>"
            "<presentationURL>http://%s:%d/index.html</presentationURL>%s"
            "</device></root>" % (friendly, presentation_host, args.camera_port, padding)
        ).encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            log("http " + self.path)
            if args.description == "stall":
                # Send the head, then nothing: the client must give up.
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.flush()
                threading.Event().wait(60)
                return
            body = description()
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    http.server.ThreadingHTTPServer.daemon_threads = True
    server = http.server.ThreadingHTTPServer(("0.0.0.0", args.http_port), Handler)

    def multicast_socket(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.ip))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
        return s

    def ssdp(s):
        while True:
            data, sender = s.recvfrom(65536)
            if not data.startswith(b"M-SEARCH * HTTP/1.1"):
                continue
            log("ssdp-search")
            answer = (
                "HTTP/1.1 200 OK\r\n"
                "CACHE-CONTROL: max-age=1800\r\n"
                "EXT:\r\n"
                "location: %s\r\n"
                "SERVER: Linux/5 UPnP/1.0 peer/1\r\n"
                "ST: upnp:rootdevice\r\n"
                "USN: uuid:2f402f80-da50-11e1-9b23-%s::upnp:rootdevice\r\n"
                "\r\n" % (location, args.id.lower())
            )
            for _ in range(args.repeat):
                s.sendto(answer.encode(), sender)

    def probe(s):
        while True:
            data, sender = s.recvfrom(65536)
            if not data.startswith(b"MO_I") or len(data) < 27:
                continue
            log("probe")
            answer = bytearray(120)
            answer[0:4] = b"MO_I"
            ident = args.id.encode()[:12]
            answer[23 : 23 + len(ident)] = ident
            name = args.name.encode()[:20]
            answer[36 : 36 + len(name)] = name
            answer[75:77] = struct.pack("<H", args.camera_port)
            s.sendto(bytes(answer), sender)

    def hds(s):
        while True:
            data, sender = s.recvfrom(65536)
            if not data.startswith(b"SEARCH * HDS/1.0"):
                continue
            log("hds-search")
            answer = (
                "HDS/1.0 200 OK\r\n"
                "CSeq:1\r\n"
                "Content-Type:text/HDP\r\n"
                "Device-ID:%s\r\n"
                "Http-Port=%d\r\n"
                "\r\n" % (args.id, args.camera_port)
            )
            s.sendto(answer.encode(), sender)

    probe_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe_socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    probe_socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    probe_socket.bind(("0.0.0.0", 10000))
    listeners = ((ssdp, multicast_socket(1900)), (probe, probe_socket), (hds, multicast_socket(8002)))
    for target, s in listeners:
        threading.Thread(target=target, args=(s,), daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *unused: sys.exit(0))
    log("ready")
    server.serve_forever()


if __name__ == "__main__":
    main()
