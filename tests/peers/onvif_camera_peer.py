#!/usr/bin/python3
"""An ONVIF camera for end-to-end tests, on python3's standard library.

Answers the device service (GetDeviceInformation, GetCapabilities), the
media service (GetProfiles, GetStreamUri, GetVideoEncoderConfigurations) and
the PTZ service (ContinuousMove, Stop) with SOAP 1.2 over HTTP on 127.0.0.1.

Every request must carry a WS-Security UsernameToken whose PasswordDigest is
Base64(SHA-1(nonce + created + password)) (OASIS UsernameToken Profile 1.0);
a request without one, or with a wrong digest, gets a SOAP fault
"Sender not Authorized" with status 400. With --plain-only it is the other way
round: the camera refuses any UsernameToken and takes requests without one.

The addresses it reports (service XAddrs, the stream URI) name another host
(192.0.2.55, a documentation address) and other ports, as a camera behind
address translation would: a client must not use them as they stand. The
stream URI's port is --rtsp-port, where a GStreamer RTSP camera serves /h264.

Each request handled is appended to --log as one JSON line:
{"operation": ..., "authenticated": bool, "body": ...}.

    onvif_camera_peer.py PORT --user U --password P --rtsp-port R --log FILE [--plain-only]

PORT 0 binds a free port and prints it as the first line on stdout.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_camera_serving  # noqa: E402

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST_TYPE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest"
FOREIGN_HOST = "192.0.2.55"

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
            'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
            'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" '
            'xmlns:tt="http://www.onvif.org/ver10/schema">'
            '<env:Body>%s</env:Body></env:Envelope>')

FAULT = ('<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>'
         '<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code>'
         '<env:Reason><env:Text xml:lang="en">Sender not Authorized</env:Text></env:Reason></env:Fault>')


def profile(token, name, encoding, ptz):
    ptz_config = ""
    if ptz:
        ptz_config = ('<tt:PTZConfiguration token="ptz0"><tt:Name>PTZ</tt:Name>'
                      '<tt:DefaultContinuousPanTiltVelocitySpace>'
                      'http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace'
                      '</tt:DefaultContinuousPanTiltVelocitySpace>'
                      '<tt:DefaultContinuousZoomVelocitySpace>'
                      'http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace'
                      '</tt:DefaultContinuousZoomVelocitySpace></tt:PTZConfiguration>')
    return ('<trt:Profiles token="%s" fixed="true"><tt:Name>%s</tt:Name>'
            '<tt:VideoEncoderConfiguration token="enc_%s"><tt:Name>enc</tt:Name>'
            '<tt:Encoding>%s</tt:Encoding><tt:Resolution><tt:Width>320</tt:Width>'
            '<tt:Height>240</tt:Height></tt:Resolution><tt:Quality>70</tt:Quality>'
            '</tt:VideoEncoderConfiguration>%s</trt:Profiles>' % (token, name, token, encoding, ptz_config))


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None

    def log_message(self, *unused):
        pass

    def authenticated(self, root):
        token = root.find("{%s}Header/{%s}Security/{%s}UsernameToken" % (SOAP, WSSE, WSSE))
        if token is None:
            return False
        user = token.findtext("{%s}Username" % WSSE)
        password = token.find("{%s}Password" % WSSE)
        nonce = token.findtext("{%s}Nonce" % WSSE)
        created = token.findtext("{%s}Created" % WSU)
        if None in (user, password, nonce, created) or password.get("Type") != DIGEST_TYPE:
            return False
        try:
            raw_nonce = base64.b64decode(nonce, validate=True)
        except ValueError:
            return False
        expected = base64.b64encode(
            hashlib.sha1(raw_nonce + created.encode() + self.args.password.encode()).digest()).decode()
        return user == self.args.user and password.text == expected

    def answer(self, status, body):
        data = (ENVELOPE % body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        text = self.rfile.read(length).decode("utf-8", "replace")
        try:
            root = ET.fromstring(text)
        except ET.ParseError:
            self.answer(400, FAULT)
            return
        body = root.find("{%s}Body" % SOAP)
        operation = body[0].tag.split("}")[-1] if body is not None and len(body) else ""
        has_token = root.find(".//{%s}UsernameToken" % WSSE) is not None
        if self.args.plain_only:
            ok = not has_token
        else:
            ok = self.authenticated(root)
        with open(self.args.log, "a") as log:
            log.write(json.dumps({"operation": operation, "authenticated": ok, "path": self.path,
                                  "action": self.headers.get("Content-Type", ""), "body": text}) + "\n")
        if not ok:
            self.answer(400, FAULT)
            return
        handler = getattr(self, "op_" + operation, None)
        if handler is None:
            self.answer(400, FAULT.replace("Sender not Authorized", "Unknown operation"))
            return
        self.answer(200, handler(body[0]))

    def op_GetDeviceInformation(self, _):
        return ('<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>'
                '<tds:Model>Dome 7</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>'
                '<tds:SerialNumber>1</tds:SerialNumber><tds:HardwareId>1</tds:HardwareId>'
                '</tds:GetDeviceInformationResponse>')

    def op_GetCapabilities(self, _):
        return ('<tds:GetCapabilitiesResponse><tds:Capabilities>'
                '<tt:Device><tt:XAddr>http://%(h)s:8080/onvif/device_service</tt:XAddr></tt:Device>'
                '<tt:Media><tt:XAddr>http://%(h)s:8080/onvif/media_service</tt:XAddr>'
                '<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>'
                '<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>'
                '</tt:StreamingCapabilities></tt:Media>'
                '<tt:PTZ><tt:XAddr>http://%(h)s:8080/onvif/ptz_service</tt:XAddr></tt:PTZ>'
                '</tds:Capabilities></tds:GetCapabilitiesResponse>' % {"h": FOREIGN_HOST})

    def op_GetProfiles(self, _):
        return ('<trt:GetProfilesResponse>' + profile("mpeg", "Legacy", "MPEG4", False) +
                profile("main", "Main", "H264", True) + profile("jpeg", "Still", "JPEG", False) +
                '</trt:GetProfilesResponse>')

    def op_GetStreamUri(self, request):
        token = request.findtext("{http://www.onvif.org/ver10/media/wsdl}ProfileToken")
        path = "/h264" if token == "main" else "/jpeg"
        return ('<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://%s:%d%s</tt:Uri>'
                '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>'
                '<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>'
                '</trt:MediaUri></trt:GetStreamUriResponse>' % (FOREIGN_HOST, self.args.rtsp_port, path))

    def op_GetVideoEncoderConfigurations(self, _):
        return '<trt:GetVideoEncoderConfigurationsResponse/>'

    def op_ContinuousMove(self, _):
        return '<tptz:ContinuousMoveResponse/>'

    def op_Stop(self, _):
        return '<tptz:StopResponse/>'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--rtsp-port", type=int, default=554)
    parser.add_argument("--log", default="/dev/null")
    parser.add_argument("--plain-only", action="store_true")
    Camera.args = parser.parse_args()
    return http_camera_serving.serve(Camera, Camera.args.port)


if __name__ == "__main__":
    sys.exit(main())
