#!/usr/bin/env python3
"""A small SOCKS4 proxy for the HTTP client's unit tests (127.0.0.1 only).

Prints its port as the first line of standard output. CONNECT requests only;
with --user, the request's user id must equal it, else it is rejected (0x5B).
"""
import argparse
import socket
import socketserver
import struct

from loopback import ServerCore, ThreadedSocketServer, relay

ARGS = None


class Socks4(socketserver.BaseRequestHandler):
    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.request.recv(n - len(data))
            if not chunk:
                raise ConnectionError("short request")
            data += chunk
        return data

    def handle(self):
        head = self.read_exact(8)
        version, command, port = struct.unpack("!BBH", head[:4])
        ip = socket.inet_ntoa(head[4:8])
        user = b""
        while True:
            c = self.read_exact(1)
            if c == b"\0":
                break
            user += c
        if version != 4 or command != 1 or (ARGS.user and user.decode("utf-8", "replace") != ARGS.user):
            self.request.sendall(b"\0\x5b" + b"\0" * 6)
            return
        upstream = socket.create_connection((ip, port), timeout=30)
        self.request.sendall(b"\0\x5a" + head[2:8])
        try:
            relay(self.request, upstream)
        finally:
            upstream.close()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="")
    ARGS = ap.parse_args()
    ServerCore(Socks4, server_class=ThreadedSocketServer).serve_until_killed()


if __name__ == "__main__":
    main()
