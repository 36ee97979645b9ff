"""The small HTTP peer of the network client tests, for what nginx cannot do:
an echo of text requests, Digest authentication, a server that asks for
credentials again and again, and broken or stalled answers.

Usage: fake_server.py PORT_FILE  (binds a free loopback port and writes it there)
"""
import hashlib
import http.server
import os
import secrets
import socketserver
import sys
import threading
import time

REALM = "digest test"
DIGEST_USER = "diguser"
DIGEST_PASS = "digpass"

store = {}
store_lock = threading.Lock()
nonces = set()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_auth_params(text):
    params = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        key = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = i + 1
            value = ""
            while end < len(text) and text[end] != '"':
                if text[end] == "\\" and end + 1 < len(text):
                    end += 1
                value += text[end]
                end += 1
            i = end + 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value = text[i:end].strip()
            i = end
        params[key] = value
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, code, data=b"", headers=None, head=False):
        self.send_response(code)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head and data:
            self.wfile.write(data)

    def digest_ok(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Digest "):
            return False
        p = parse_auth_params(auth[len("Digest "):])
        if p.get("username") != DIGEST_USER or p.get("realm") != REALM:
            return False
        if p.get("nonce") not in nonces or p.get("uri") != self.path:
            return False
        ha1 = md5("%s:%s:%s" % (DIGEST_USER, REALM, DIGEST_PASS))
        ha2 = md5("%s:%s" % (self.command, p.get("uri")))
        if p.get("qop") == "auth":
            expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""), ha2))
        else:
            expected = md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
        return p.get("response") == expected

    def handle_any(self):
        data = self.body()
        path = self.path
        head = self.command == "HEAD"
        if path.startswith("/echo"):
            text = "%s %s\nX-Test: %s\nBODY:%s" % (
                self.command, path, self.headers.get("X-Test", ""), data.decode("latin-1"))
            self.answer(200, text.encode("latin-1"), {"Content-Type": "text/plain"}, head)
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.answer(code, b'{"error":%d}' % code, {"Content-Type": "application/json"}, head)
        elif path == "/empty":
            self.answer(200, b"", None, head)
        elif path.startswith("/twice"):
            self.answer(401, b"again", {"WWW-Authenticate": 'Basic realm="twice"'}, head)
        elif path == "/hang":
            time.sleep(6)
            self.answer(200, b"late", None, head)
        elif path == "/garbage":
            self.wfile.write(b"THIS IS NOT HTTP\r\n\r\n")
            self.close_connection = True
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/digest/"):
            if not self.digest_ok():
                nonce = secrets.token_hex(16)
                nonces.add(nonce)
                challenge = 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5, opaque="%s"' % (
                    REALM, nonce, secrets.token_hex(8))
                self.answer(401, b"who are you", {"WWW-Authenticate": challenge}, head)
                return
            with store_lock:
                if self.command == "PUT":
                    created = path not in store
                    store[path] = data
                    self.answer(201 if created else 204)
                elif self.command == "DELETE":
                    found = store.pop(path, None) is not None
                    self.answer(204 if found else 404)
                elif path in store:
                    self.answer(200, store[path], None, head)
                else:
                    self.answer(404, b"not here", None, head)
        else:
            self.answer(404, b"not here", None, head)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_MOVE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
