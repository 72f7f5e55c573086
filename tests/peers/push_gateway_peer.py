#!/usr/bin/python3
"""A stand-in for the push gateway's legacy binary interface.

Usage: push_gateway_peer.py PORT OUTDIR CERT KEY CLIENT_CA MODE

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) over TLS 1.2 or
later with CERT and KEY, requires a client certificate that CLIENT_CA signed,
and prints the port as its first line of output. Every connection's raw
bytes are appended to OUTDIR/N.bin (N counts connections from 1); a
connection that ends is marked by OUTDIR/N.done, and a refused handshake by
OUTDIR/N.refused. Nothing is ever written back.
  normal      keeps each connection until the client ends it
  close-once  ends the first connection right after its first byte, as a
              gateway does with a frame it rejects; later ones are kept
"""

import os
import socket
import ssl
import sys
import threading


def serve(conn, number, outdir, mode):
    path = os.path.join(outdir, "%d.bin" % number)
    try:
        with open(path, "ab") as f:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                if mode == "close-once" and number == 1:
                    f.write(data[:1])
                    f.flush()
                    break
                f.write(data)
                f.flush()
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass
        open(os.path.join(outdir, "%d.done" % number), "w").close()


def main():
    port, outdir, cert, key, client_ca, mode = sys.argv[1:7]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(client_ca)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    number = 0
    while True:
        raw, _ = listener.accept()
        number += 1
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            open(os.path.join(outdir, "%d.refused" % number), "w").close()
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn, number, outdir, mode), daemon=True).start()


if __name__ == "__main__":
    main()
