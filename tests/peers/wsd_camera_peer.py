#!/usr/bin/python3
"""An ONVIF camera as WS-Discovery (2005/04) sees it.

Joins 239.255.255.250 on port 3702 on the address the test gave it. Every
Probe it receives is written to the event log as "probe <bytes> <MessageID>"
and answered, unicast to its sender, with a ProbeMatches naming the
camera's service address on its own host and one on another host. With
--hello it also sends a Hello to the group once it is ready. Run inside the
test's network namespace; stopped with SIGTERM.
"""
import argparse
import re
import signal
import socket
import struct
import sys

GROUP = "239.255.255.250"
PORT = 3702

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
    'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
    'xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
    "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:5b1c0e2a-0000-4000-8000-000000000001</wsa:MessageID>"
    "%s<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/%s</wsa:Action></SOAP-ENV:Header>"
    "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>"
)


def target(args):
    return (
        "<wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address></wsa:EndpointReference>"
        "<d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes>onvif://www.onvif.org/name/%s onvif://www.onvif.org/type/ptz "
        "onvif://www.onvif.org/hardware/QV100</d:Scopes>"
        "<d:XAddrs>http://%s:%d/onvif/device_service http://10.213.0.99/onvif/device_service</d:XAddrs>"
        "<d:MetadataVersion>1</d:MetadataVersion>" % (args.uuid, args.name, args.ip, args.port)
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=8080, help="HTTP port of the device service")
    parser.add_argument("--name", default="Front%20Door")
    parser.add_argument("--uuid", default="6f1a2b3c-0000-4000-8000-00000000cafe")
    parser.add_argument("--hello", action="store_true")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    def log(line):
        with open(args.log, "a") as f:
            f.write(line + "\n")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", PORT))
    membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.ip))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.ip))
    log("ready")
    if args.hello:
        hello = ENVELOPE % ("", "Hello", "<d:Hello>%s</d:Hello>" % target(args))
        sock.sendto(hello.encode(), (GROUP, PORT))
    while True:
        data, sender = sock.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        if "discovery/Probe<" not in text:
            continue
        found = re.search(r"<wsa:MessageID>([^<]*)</wsa:MessageID>", text)
        message_id = found.group(1) if found else ""
        log("probe %d %s" % (len(data), message_id))
        relates = "<wsa:RelatesTo>%s</wsa:RelatesTo>" % message_id
        answer = ENVELOPE % (
            relates,
            "ProbeMatches",
            "<d:ProbeMatches><d:ProbeMatch>%s</d:ProbeMatch></d:ProbeMatches>" % target(args),
        )
        sock.sendto(answer.encode(), sender)


if __name__ == "__main__":
    main()
