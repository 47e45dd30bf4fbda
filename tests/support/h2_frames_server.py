"""An HTTP/2 server over TLS on 127.0.0.1 that answers the first request
with a 200 status and then only frames that carry no body, written by hand.

    h2_frames_server.py CERTIFICATE KEY LIMIT

Prints the port it listens on, one line. Serves one connection: after the
status, pieces of about 1,000 bytes, each a frame of an unknown type, a
DATA frame of padding alone, a PING and a PRIORITY frame, 64 pieces every
20 ms (about 3 MB a second), until the client goes away or LIMIT bytes
were sent; then, if the client is still there, it
ends the stream with an empty DATA frame. Prints "sent N", the bytes it
sent after the status, and ends.
"""

import select
import socket
import ssl
import struct
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, SETTINGS, PING = 0, 1, 2, 4, 6
END_STREAM, ACK, END_HEADERS, PADDED = 0x1, 0x1, 0x4, 0x8


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", kind, flags, stream) + payload


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        more = connection.recv(count - len(data))
        if not more:
            raise ConnectionError("the client went away")
        data += more
    return data


def read_frame(connection):
    head = read_exactly(connection, 9)
    length = int.from_bytes(head[:3], "big")
    return head[3], head[4], int.from_bytes(head[5:9], "big") & 0x7FFFFFFF, read_exactly(
        connection, length)


def drain(connection):
    """Reads and drops what the client sent (its PING answers), without waiting."""
    while connection.pending() or select.select([connection], [], [], 0)[0]:
        if not connection.recv(65536):
            raise ConnectionError("the client went away")


def main():
    certificate, key, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    sent = 0
    raw, _ = listener.accept()
    try:
        with context.wrap_socket(raw, server_side=True) as connection:
            if read_exactly(connection, len(PREFACE)) != PREFACE:
                raise ConnectionError("no HTTP/2 preface")
            connection.sendall(frame(SETTINGS, 0, 0))
            stream = 0
            while not stream:
                kind, flags, number, _ = read_frame(connection)
                if kind == SETTINGS and not flags & ACK:
                    connection.sendall(frame(SETTINGS, ACK, 0))
                elif kind == HEADERS:
                    stream = number
            # 0x88 is the status 200 from the static table.
            connection.sendall(frame(HEADERS, END_HEADERS, stream, b"\x88"))
            piece = (frame(0xFA, 0, stream, b"u" * 700) +
                     frame(DATA, PADDED, stream, bytes([250]) + bytes(250)) +
                     frame(PING, 0, 0, b"pingpong") +
                     frame(PRIORITY, 0, stream, struct.pack(">IB", 0, 15)))
            connection.setblocking(True)
            while sent < limit:
                connection.sendall(piece * 64)
                sent += 64 * len(piece)
                drain(connection)
                time.sleep(0.02)
            connection.sendall(frame(DATA, END_STREAM, stream))
            # Until the client closes the connection.
            while connection.recv(65536):
                pass
    except (OSError, ConnectionError, ssl.SSLError):
        pass
    print("sent", sent, flush=True)


if __name__ == "__main__":
    main()
