#!/usr/bin/python3
"""A small explicit-FTPS server that speaks CCC (RFC 4217), which vsftpd and pyftpdlib do not.

AUTH TLS, PBSZ and PROT P protect the control and data connections. CCC is answered 200, and the
control connection then goes back to clear text: the server sends its close_notify and waits for
the client's (SSLSocket.unwrap), and the commands that follow arrive as plain bytes on the same
TCP connection, while data connections stay protected. With --refuse-ccc, CCC is answered 534 and
the commands stay encrypted.

Files under --root are served by RETR (with REST) over a passive data connection (PASV or EPSV).
Every command is written to --log as one line, "tls VERB ARG" or "clear VERB ARG" by how it came,
and every protected data connection as "data tls resumed=True|False".

  ftps_ccc_server.py --port P --root DIR --cert PEM --key KEY --log FILE [--refuse-ccc]
"""
import argparse
import os
import socket
import ssl
import threading

ARGS = None
LOG_LOCK = threading.Lock()
TIMEOUT = 30


def log(text):
    with LOG_LOCK:
        with open(ARGS.log, "a") as f:
            f.write(text + "\n")


class Session:
    def __init__(self, conn, context):
        self.sock = conn
        self.context = context
        self.buffer = b""
        self.tls = False
        self.protected = False
        self.offset = 0
        self.passive = None

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def open_passive(self):
        if self.passive:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        self.passive.settimeout(TIMEOUT)
        return self.passive.getsockname()[1]

    def retr(self, name):
        path = os.path.join(ARGS.root, name.lstrip("/"))
        if not self.passive or not os.path.isfile(path):
            self.send("550 No such file.\r\n")
            return
        size = os.path.getsize(path)
        self.send("150 Opening BINARY mode data connection for %s (%d bytes).\r\n" % (name, size))
        data, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        data.settimeout(TIMEOUT)
        if self.protected:
            data = self.context.wrap_socket(data, server_side=True)
            log("data tls resumed=%s" % data.session_reused)
        with open(path, "rb") as f:
            f.seek(self.offset)
            while True:
                block = f.read(65536)
                if not block:
                    break
                data.sendall(block)
        self.offset = 0
        if self.protected:
            # Our close_notify goes; the client's is not waited for.
            data.setblocking(False)
            try:
                data.unwrap()
            except (ssl.SSLError, OSError):
                pass
        data.close()
        self.send("226 Transfer complete.\r\n")

    def run(self):
        self.send("220 FTPS CCC test server ready.\r\n")
        while True:
            line = self.read_line()
            if line is None:
                return
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            log("%s %s" % ("tls" if self.tls else "clear", line))
            if verb == "AUTH" and arg.upper() in ("TLS", "SSL") and not self.tls:
                self.send("234 Proceed with negotiation.\r\n")
                self.sock = self.context.wrap_socket(self.sock, server_side=True)
                self.tls = True
            elif verb == "PBSZ":
                self.send("200 PBSZ=0\r\n")
            elif verb == "PROT":
                self.protected = arg.upper() == "P"
                self.send("200 Protection level set.\r\n")
            elif verb == "CCC":
                if ARGS.refuse_ccc or not self.tls:
                    self.send("534 CCC refused by policy.\r\n")
                else:
                    self.send("200 CCC OK; the control connection continues in clear text.\r\n")
                    self.sock = self.sock.unwrap()
                    self.tls = False
            elif verb == "USER":
                self.send("331 Password required.\r\n")
            elif verb == "PASS":
                self.send("230 Logged in.\r\n")
            elif verb == "SYST":
                self.send("215 UNIX Type: L8\r\n")
            elif verb == "PWD":
                self.send('257 "/" is the current directory.\r\n')
            elif verb == "FEAT":
                self.send("211-Features:\r\n SIZE\r\n REST STREAM\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n"
                          " CCC\r\n EPSV\r\n211 End\r\n")
            elif verb == "TYPE":
                self.send("200 Type set.\r\n")
            elif verb == "SIZE":
                path = os.path.join(ARGS.root, arg.lstrip("/"))
                if os.path.isfile(path):
                    self.send("213 %d\r\n" % os.path.getsize(path))
                else:
                    self.send("550 No such file.\r\n")
            elif verb == "REST":
                self.offset = int(arg)
                self.send("350 Restarting at %d.\r\n" % self.offset)
            elif verb == "PASV":
                port = self.open_passive()
                self.send("227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port >> 8, port & 255))
            elif verb == "EPSV":
                self.send("229 Entering Extended Passive Mode (|||%d|).\r\n" % self.open_passive())
            elif verb == "RETR":
                self.retr(arg)
            elif verb == "ABOR":
                self.send("226 Nothing to abort.\r\n")
            elif verb == "QUIT":
                # The client may be gone already; it owes us nothing after QUIT.
                try:
                    self.send("221 Goodbye.\r\n")
                except (OSError, ssl.SSLError):
                    pass
                return
            else:
                self.send("502 Not implemented.\r\n")


def serve(conn, context):
    conn.settimeout(TIMEOUT)
    session = Session(conn, context)
    try:
        session.run()
    except (OSError, ssl.SSLError, ValueError) as e:
        log("error %s" % e)
    finally:
        if session.passive:
            session.passive.close()
        session.sock.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse-ccc", action="store_true")
    ARGS = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", ARGS.port))
    listener.listen(8)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context), daemon=True).start()


if __name__ == "__main__":
    main()
