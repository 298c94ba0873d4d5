#!/usr/bin/python3
"""A small web server that asks for an NTLM login and checks the client's NTLMv2 answer.

The expected answer is computed with python3-ntlm-auth, an implementation independent of ours:
the NTLMv2 key from the user, password and domain, then the proof over our server challenge and
the client's blob. Files under --root are served (with "Range: bytes=N-") to a connection that
logged in; every request is written to --log as one line.

  ntlm_web_server.py --port P --root DIR --user U --password PW [--domain D] [--log FILE]
                     [--close-after-challenge N] [--timestamp] [--chunked-denials]
                     [--byte-writes]
"""
import argparse
import base64
import hashlib
import hmac
import os
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from ntlm_auth.compute_hash import _ntowfv2

ARGS = None
LOG_LOCK = threading.Lock()
CLOSES_LEFT = [0]


def log(text):
    if not ARGS.log:
        return
    with LOG_LOCK:
        with open(ARGS.log, "a") as f:
            f.write(text + "\n")


def utf16(text):
    return text.encode("utf-16-le")


def av_pair(av_id, value):
    return struct.pack("<HH", av_id, len(value)) + value


def challenge_message(server_challenge):
    info = av_pair(2, utf16(ARGS.domain or "WFTEST")) + av_pair(1, utf16("WFSERVER"))
    if ARGS.timestamp:
        info += av_pair(7, struct.pack("<Q", 133000000000000000))
    info += av_pair(0, b"")
    target = utf16(ARGS.domain or "WFTEST")
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    header_len = 48
    msg = b"NTLMSSP\0" + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target), len(target), header_len)
    msg += struct.pack("<I", flags) + server_challenge + b"\0" * 8
    msg += struct.pack("<HHI", len(info), len(info), header_len + len(target))
    return msg + target + info


def field(msg, at):
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    if offset + length > len(msg):
        raise ValueError("field outside the message")
    return msg[offset:offset + length]


def check_authenticate(msg, server_challenge):
    """True when the message's NTLMv2 answer is the one our user's password gives."""
    if msg[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", msg, 8)[0] != 3:
        return False, "not an authenticate message"
    nt = field(msg, 20)
    domain = field(msg, 28).decode("utf-16-le")
    user = field(msg, 36).decode("utf-16-le")
    if len(nt) <= 24:
        return False, "NTLMv1 answer (%d bytes)" % len(nt)
    if user.lower() != ARGS.user.lower():
        return False, "user %r" % user
    key = _ntowfv2(user, ARGS.password, domain)
    proof = hmac.new(key, server_challenge + nt[16:], hashlib.md5).digest()
    if proof != nt[:16]:
        return False, "wrong NTLMv2 proof (user %r, domain %r)" % (user, domain)
    if (ARGS.domain or "") != domain:
        return False, "domain %r" % domain
    return True, "user %r domain %r" % (user, domain)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.server_challenge = None
        self.logged_in = False

    def deny(self, token=None, close=False):
        body = b"<html><body>Login required</body></html>"
        if ARGS.byte_writes:
            # The whole answer one byte per write: the client meets every split of it.
            head = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM%s\r\n" % (" " + token if token else "")
            head += "Content-Type: text/html\r\nContent-Length: %d\r\n" % len(body)
            if close:
                head += "Connection: close\r\n"
                self.close_connection = True
            for byte in head.encode() + b"\r\n" + body:
                self.wfile.write(bytes([byte]))
            return
        self.send_response(401)
        self.send_header("WWW-Authenticate", "NTLM" + (" " + token if token else ""))
        self.send_header("Content-Type", "text/html")
        if ARGS.chunked_denials:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if ARGS.chunked_denials:
            # Two chunks and a trailer: the client must read the whole framing off.
            half = len(body) // 2
            self.wfile.write(b"%x\r\n%s\r\n%x;ext=1\r\n%s\r\n0\r\nX-Trailer: 1\r\n\r\n"
                             % (half, body[:half], len(body) - half, body[half:]))
        else:
            self.wfile.write(body)

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        log("GET %s auth=%s" % (self.path, auth.split(" ")[0] if auth else "-"))
        if not self.logged_in:
            if not auth.startswith("NTLM "):
                self.deny()
                return
            msg = base64.b64decode(auth[5:])
            kind = struct.unpack_from("<I", msg, 8)[0] if len(msg) >= 12 else 0
            if kind == 1:
                self.server_challenge = os.urandom(8)
                close = False
                with LOG_LOCK:
                    if CLOSES_LEFT[0] > 0:
                        CLOSES_LEFT[0] -= 1
                        close = True
                self.deny(base64.b64encode(challenge_message(self.server_challenge)).decode(), close)
                return
            if kind == 3 and self.server_challenge:
                ok, why = check_authenticate(msg, self.server_challenge)
                log("authenticate: %s %s" % ("ok" if ok else "refused", why))
                self.server_challenge = None
                if not ok:
                    self.deny()
                    return
                self.logged_in = True
            else:
                log("authenticate: out of turn")
                self.deny()
                return
        self.send_file()

    def send_file(self):
        path = os.path.join(ARGS.root, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-") and rng[6:-1].isdigit():
            start = min(int(rng[6:-1]), size)
        if start:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            while True:
                block = f.read(65536)
                if not block:
                    break
                self.wfile.write(block)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--domain", default="")
    p.add_argument("--log", default="")
    p.add_argument("--close-after-challenge", type=int, default=0)
    p.add_argument("--timestamp", action="store_true")
    p.add_argument("--chunked-denials", action="store_true")
    p.add_argument("--byte-writes", action="store_true")
    ARGS = p.parse_args()
    CLOSES_LEFT[0] = ARGS.close_after_challenge
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
