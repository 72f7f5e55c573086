#!/usr/bin/python3
"""An SMTP server for the mail tests, on aiosmtpd.

Usage: smtp_peer.py PORT OUTDIR MODE [CERT KEY]

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. AUTH LOGIN accepts the user
"user" with the password "secret" and refuses anything else; a mail needs a
login when the server offers AUTH.
  starttls  offers STARTTLS with CERT and KEY; AUTH only after it
  plain     offers no STARTTLS; AUTH in plain text
  open      offers no STARTTLS and no AUTH; any sender may send
Every received mail is written to OUTDIR as N.eml (the data as received)
and N.json (sender, recipients, whether the mail came over TLS, the login).
"""

import asyncio
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"user"
PASSWORD = b"secret"


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        with open(base + ".json.tmp", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "tls": session.ssl is not None, "login": login}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


def main():
    port, outdir, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    tls = None
    if mode == "starttls":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(sys.argv[4], sys.argv[5])
    handler = Handler(outdir)

    def factory():
        if mode == "open":
            return SMTP(handler, hostname="localhost")
        return SMTP(handler, hostname="localhost", tls_context=tls, authenticator=authenticator,
                    auth_required=True, auth_require_tls=(mode == "starttls"),
                    auth_exclude_mechanism=["PLAIN"])

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, sock=sock))
    print(sock.getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
