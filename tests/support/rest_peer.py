"""A scripted HTTPS peer for the REST clients of the tests (payment services,
marking services and the like), run with /usr/bin/python3 by tests/support/rest_peer.cpp.

Usage: rest_peer.py DIR [--client-cert] [--plugin FILE]

At start it makes a test CA, a server certificate for "localhost" and 127.0.0.1
and a client certificate (PEM and PKCS#12, password "p12pass") in DIR/certs with
/usr/bin/openssl, listens on a free loopback port with TLS (asking for a client
certificate of the test CA when --client-cert is given) and writes the port into
DIR/port.

Answers are scripted as files DIR/answers/*.ans, taken in name order: header lines
"key value" (method, path, status, header, delay, keep, close), an empty line, then
the body bytes. A request takes the first answer whose method ("*" or absent: any)
and path match (the path without its query; a pattern ending in "*" matches by
prefix); the answer file is removed unless it says "keep 1". No match gives 404.
"close 1" drops the connection without an answer; "delay S" waits S seconds first;
"hold FILE" waits until the file FILE exists (a minute at most), so that a test
answers a request it has seen arrive only once it is ready.
A hostile answer: "chunked 1" sends the body in chunked encoding, "repeat N" sends
it N times over (0: without end, until the client goes away), "pause S" waits S
seconds before each chunk. A slow peer: "trickle PART" (status, headers or body)
sends everything before PART at once and the rest one byte per "interval S"
seconds ("fast N": with "trickle body", the body's first N bytes go at once too); "endless 1" announces a body of 2**40 bytes and sends the body over and
over until the client goes away (with "trickle", a byte at a time).

The peer ends by itself (removing DIR) when the program that started it is gone.

Every request is saved before it is answered: DIR/requests/NNNN.head (lines
"method M", "path P" with the query, "client-cert CN" when one was presented, then
"header Name: value" lines in the order sent) and DIR/requests/NNNN.body (the body
bytes as received).

A plugin file may define handle(request, answer) -> answer: request is a dict
(method, path, headers: list of (name, value), body: bytes, client_cert: CN or
None), answer the scripted dict (status, headers: list, body: bytes) or None; the
plugin may check the request and return another answer. It runs before the answer
is sent and after the request was saved.
"""
import http.server
import importlib.util
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import threading
import time

OPENSSL = "/usr/bin/openssl"


def make_certs(cdir):
    os.makedirs(cdir, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run([OPENSSL] + list(args), cwd=cdir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
        "-subj", "/CN=REST Peer Test CA")

    def leaf(name, subject, ext):
        run("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject)
        with open(os.path.join(cdir, name + ".ext"), "w") as f:
            f.write(ext)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "3650", "-extfile", name + ".ext")

    leaf("server", "/CN=localhost",
         "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    leaf("client", "/CN=terminal", "extendedKeyUsage=clientAuth\n")
    run("pkcs12", "-export", "-in", "client.pem", "-inkey", "client.key", "-out", "client.p12",
        "-passout", "pass:p12pass")


def parse_answer(path):
    with open(path, "rb") as f:
        data = f.read()
    sep = data.find(b"\n\n")
    head, body = (data, b"") if sep < 0 else (data[:sep], data[sep + 2:])
    ans = {"method": "*", "path": "*", "status": 200, "headers": [], "body": body,
           "delay": 0.0, "keep": False, "close": False, "chunked": False, "repeat": 1, "pause": 0.0,
           "trickle": None, "interval": 1.0, "endless": False, "fast": 0, "hold": None}
    for line in head.decode("utf-8", "replace").split("\n"):
        if not line:
            continue
        key, _, value = line.partition(" ")
        if key == "header":
            name, _, hv = value.partition(":")
            ans["headers"].append((name.strip(), hv.strip()))
        elif key == "status":
            ans["status"] = int(value)
        elif key in ("delay", "pause", "interval"):
            ans[key] = float(value)
        elif key in ("trickle", "hold"):
            ans[key] = value.strip()
        elif key in ("repeat", "fast"):
            ans[key] = int(value)
        elif key in ("keep", "close", "chunked", "endless"):
            ans[key] = value.strip() == "1"
        elif key in ("method", "path"):
            ans[key] = value.strip()
    return ans


def path_matches(pattern, path):
    if pattern == "*":
        return True
    if pattern.endswith("*"):
        return path.startswith(pattern[:-1])
    return path == pattern


class Peer:
    def __init__(self, root, plugin):
        self.root = root
        self.lock = threading.Lock()
        self.seq = 0
        self.plugin = plugin
        os.makedirs(os.path.join(root, "answers"), exist_ok=True)
        os.makedirs(os.path.join(root, "requests"), exist_ok=True)

    def save(self, method, path, headers, body, cn):
        with self.lock:
            self.seq += 1
            n = self.seq
        base = os.path.join(self.root, "requests", "%04d" % n)
        lines = ["method " + method, "path " + path]
        if cn:
            lines.append("client-cert " + cn)
        lines += ["header %s: %s" % (k, v) for k, v in headers]
        with open(base + ".body.tmp", "wb") as f:
            f.write(body)
        os.rename(base + ".body.tmp", base + ".body")
        with open(base + ".head.tmp", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(lines) + "\n")
        # The head file appears last: a reader that sees it sees the body too.
        os.rename(base + ".head.tmp", base + ".head")

    def take(self, method, path):
        adir = os.path.join(self.root, "answers")
        plain = path.split("?", 1)[0]
        with self.lock:
            for name in sorted(os.listdir(adir)):
                if not name.endswith(".ans"):
                    continue
                full = os.path.join(adir, name)
                try:
                    ans = parse_answer(full)
                except (OSError, ValueError):
                    continue
                if ans["method"] not in ("*", method) or not path_matches(ans["path"], plain):
                    continue
                if not ans["keep"]:
                    os.remove(full)
                return ans
        return None


PEER = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))

    def client_cn(self):
        try:
            cert = self.connection.getpeercert()
        except (AttributeError, ValueError):
            return None
        if not cert:
            return None
        for rdn in cert.get("subject", ()):
            for key, value in rdn:
                if key == "commonName":
                    return value
        return None

    def read_body(self):
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def serve(self):
        body = self.read_body()
        headers = list(self.headers.items())
        cn = self.client_cn()
        PEER.save(self.command, self.path, headers, body, cn)
        ans = PEER.take(self.command, self.path)
        if PEER.plugin is not None and hasattr(PEER.plugin, "handle"):
            request = {"method": self.command, "path": self.path, "headers": headers, "body": body,
                       "client_cert": cn}
            ans = PEER.plugin.handle(request, ans)
        if ans is None:
            ans = {"status": 404, "headers": [("Content-Type", "application/json")],
                   "body": b'{"error":"no scripted answer"}', "delay": 0.0, "close": False}
        if ans.get("hold"):
            end = time.monotonic() + 60
            while not os.path.exists(ans["hold"]) and time.monotonic() < end:
                time.sleep(0.01)
        if ans.get("delay"):
            time.sleep(ans["delay"])
        if ans.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        data = ans.get("body") or b""
        if isinstance(data, str):
            data = data.encode("utf-8")
        if ans.get("trickle") or ans.get("endless"):
            self.send_slow(ans, data)
            return
        self.send_response(int(ans.get("status", 200)))
        names = set()
        for k, v in ans.get("headers") or []:
            names.add(k.lower())
            self.send_header(k, v)
        if "content-type" not in names and data:
            self.send_header("Content-Type", "application/json")
        if ans.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.send_chunks(data, ans.get("repeat", 1), ans.get("pause", 0.0))
            return
        data = data * max(ans.get("repeat", 1), 1)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD" and data:
            self.wfile.write(data)

    def send_slow(self, ans, data):
        """A slow or endless answer, written by hand: the part named by
        "trickle" and all after it one byte per interval."""
        self.close_connection = True
        status = int(ans.get("status", 200))
        endless = ans.get("endless")
        status_line = ("HTTP/1.1 %d %s\r\n" % (status, self.responses.get(status, ("Status",))[0])).encode()
        head = b""
        for k, v in ans.get("headers") or []:
            head += ("%s: %s\r\n" % (k, v)).encode()
        head += b"Content-Length: %d\r\n\r\n" % ((1 << 40) if endless else len(data))
        if endless and not data:
            data = b"x" * 4096
        part = ans.get("trickle")
        interval = ans.get("interval", 1.0)
        fast = {"status": b"", "headers": status_line, "body": status_line + head}.get(part)
        if fast is None:
            fast = status_line + head
            interval = 0
        elif part == "body" and ans.get("fast") and self.command != "HEAD":
            fast += data[:ans["fast"]]
            data = data[ans["fast"]:]

        def body():
            while True:
                yield data
                if not endless:
                    return

        try:
            self.wfile.write(fast)
            self.wfile.flush()
            rest = (status_line + head)[len(fast):]
            # The rest of the head, then the body (none for HEAD).
            parts = [[rest]] + ([] if self.command == "HEAD" else [body()])
            for chunks in parts:
                for chunk in chunks:
                    if not interval:
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        continue
                    for i in range(len(chunk)):
                        time.sleep(interval)
                        self.wfile.write(chunk[i:i + 1])
                        self.wfile.flush()
        except OSError:
            pass

    def send_chunks(self, data, repeat, pause):
        """The body as chunks, repeat times (0: until the client goes away)."""
        self.close_connection = True
        sent = 0
        try:
            while data and (repeat == 0 or sent < repeat):
                if pause:
                    time.sleep(pause)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
                sent += 1
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that stalls
        # in it holds up nobody else.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("handshake failed: %s\n" % e)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def watch_parent(root):
    """Ends the peer (and removes its folder) when the test program that started
    it is gone, also when that program was killed and could not stop it."""
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            shutil.rmtree(root, ignore_errors=True)
            os._exit(0)


def main():
    args = sys.argv[1:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    root = args[0]
    want_client = "--client-cert" in args
    plugin = None
    if "--plugin" in args:
        path = args[args.index("--plugin") + 1]
        spec = importlib.util.spec_from_file_location("rest_peer_plugin", path)
        plugin = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(plugin)
        if hasattr(plugin, "setup"):
            plugin.setup(root)
    os.makedirs(root, exist_ok=True)
    threading.Thread(target=watch_parent, args=(root,), daemon=True).start()
    cdir = os.path.join(root, "certs")
    make_certs(cdir)
    global PEER
    PEER = Peer(root, plugin)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(cdir, "server.pem"), os.path.join(cdir, "server.key"))
    if want_client:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(os.path.join(cdir, "ca.pem"))
    server = Server(context)
    with open(os.path.join(root, "port.tmp"), "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
