#!/usr/bin/python3
"""An FTP server for the upload tests, on pyftpdlib.

Usage: ftp_peer.py PORT ROOT [MODE]

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. The user "user" with the
password "secret" may read and write below ROOT. MODE "stall" accepts the
login and then never answers again, for time-limit tests.
"""

import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class StallingHandler(FTPHandler):
    def ftp_CWD(self, path):
        time.sleep(3600)


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "normal"
    authorizer = DummyAuthorizer()
    authorizer.add_user("user", "secret", root, perm="elradfmwMT")
    handler = StallingHandler if mode == "stall" else FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    handler.banner = "test peer ready"
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    server = FTPServer(sock, handler)
    print(sock.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
