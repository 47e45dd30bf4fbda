"""An https server on 127.0.0.1 for the Windows build's TLS tests, which run
under Wine: the Windows test programs have no TLS server of their own (no
OpenSSL in that build), so this one runs beside them, on the host.

    tls_peer_server.py CERTIFICATE KEY PORT_FILE

Serves "/file" (the body "over the wire") and "/redirect?to=URL" (a 302 to
URL) over TLS with the certificate and key given, on a port the system picks,
which it writes to PORT_FILE once it listens. Runs until it is ended.
"""

import http.server
import os
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/file":
            body = b"over the wire"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


def main():
    certificate, key, port_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Written whole, then renamed: a reader never sees half a number.
    with open(port_file + ".new", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
