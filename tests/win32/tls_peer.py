#!/usr/bin/env python3
"""A TLS peer for the SChannel test, for what nginx does not do.

tls_peer.py CERT KEY PORT12 PORT13 READY_FILE: listens on 127.0.0.1, TLS 1.2 only on PORT12 and
TLS 1.3 only on PORT13, and answers the first line a client sends:
  CCC      -> "200 go\\r\\n" and "EARLY\\r\\n" over TLS, then close_notify both ways (FTP's CCC),
              "CLEAR\\r\\n" in clear text, then "ECHO <line>" for the client's clear-text line.
  SINK n   -> reads n bytes after a pause (so that the client's socket fills), answers
              "GOT n <fnv1a-32 hex>\\n" and closes.
"""
import socket
import ssl
import sys
import threading
import time


def fnv1a(data, h=2166136261):
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            break
        line += chunk
    return line


def serve(tls):
    try:
        line = read_line(tls)
        if line == b"CCC\n":
            tls.sendall(b"200 go\r\n")
            tls.sendall(b"EARLY\r\n")
            raw = tls.unwrap()
            raw.sendall(b"CLEAR\r\n")
            echo = read_line(raw)
            raw.sendall(b"ECHO " + echo)
            raw.close()
        elif line.startswith(b"SINK "):
            want = int(line.split()[1])
            time.sleep(0.5)
            h, got = 2166136261, 0
            while got < want:
                chunk = tls.recv(min(65536, want - got))
                if not chunk:
                    break
                got += len(chunk)
                h = fnv1a(chunk, h)
            tls.sendall(b"GOT %d %08x\n" % (got, h))
            tls.close()
    except (OSError, ssl.SSLError) as e:
        print("tls_peer:", e, file=sys.stderr)


def listen(port, version, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = version
    ctx.maximum_version = version
    ctx.load_cert_chain(cert, key)
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)

    def accept():
        while True:
            conn, _ = sock.accept()
            try:
                tls = ctx.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError) as e:
                print("tls_peer: handshake:", e, file=sys.stderr)
                conn.close()
                continue
            threading.Thread(target=serve, args=(tls,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def main():
    cert, key, port12, port13, ready = sys.argv[1:6]
    listen(int(port12), ssl.TLSVersion.TLSv1_2, cert, key)
    listen(int(port13), ssl.TLSVersion.TLSv1_3, cert, key)
    with open(ready, "w") as f:
        f.write("ready\n")
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
