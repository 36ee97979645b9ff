# A peer on a dying link: what it sends goes one byte at a time. Two kinds:
#
#   slow_peer.py http WWW_ROOT NGINX_PORT PORT_FILE
#   slow_peer.py ssh PORT_FILE [INTERVAL]
#
# Either listens on a free loopback port, written to PORT_FILE.
#
# http: the back office's slow door, a proxy in front of the kit's plain-http
# nginx that hands an answer over one byte at a time, as a back office behind a
# half-dead GPRS link does. Each client connection carries one request, passed to
# nginx with "Connection: close"; the whole answer is taken from nginx and then
# written back. A request for /bo/FOLDER/... is slowed when
# WWW_ROOT/bo/FOLDER/slow.conf exists (key=value):
#   match=PATTERN    the file names slowed (shell pattern; default "*")
#   status=PATTERN   the answers slowed by their status code (default "*"; "2*"
#                    lets the authentication challenges pass at once)
#   trickle=PART     status, headers or body: that part and all after it go one
#                    byte per interval, what comes before it at once (default body)
#   interval=S       seconds between two bytes (default 1)
#   endless=1        a slowed GET is not passed on: the answer is "200 OK" with a
#                    body of 2**40 bytes, its bytes sent over and over until the
#                    client goes away
# Each slowed answer is logged as "slow URI" (LABEL below).
#
# ssh: an SSH server for the tests of Cancel and Stop: it sends its banner and
# then a key-exchange packet whose bytes come one per INTERVAL seconds (default
# 1) and never end, so a client waits in its key exchange for as long as it lets
# itself. Each client is logged as "slow ssh".
#
# The log, on stdout: "slow LABEL" once the part that trickles starts, and
# "slow-end LABEL SENT" when the client went away (SENT bytes written in all) or
# the answer was all given.
import fnmatch
import os
import socket
import sys
import threading
import time

log_lock = threading.Lock()


def log(*words):
    with log_lock:
        print(*words, flush=True)


def conf_for(www, path):
    parts = path.split("?", 1)[0].split("/")
    # "", "bo", FOLDER, ..., NAME
    if len(parts) < 4 or parts[1] != "bo" or parts[2] in ("", ".", ".."):
        return None
    try:
        with open(os.path.join(www, "bo", parts[2], "slow.conf"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    c = {"match": "*", "status": "*", "trickle": "body", "interval": "1", "endless": "0"}
    for line in lines:
        if "=" in line:
            k, v = line.split("=", 1)
            c[k.strip()] = v.strip()
    if not fnmatch.fnmatchcase(parts[-1], c["match"]):
        return None
    return c


def read_request(sock):
    """The request's head and body, or None when the client went away."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    length = 0
    kept = [lines[0]]
    for line in lines[1:]:
        name = line.split(b":", 1)[0].strip().lower()
        if name == b"content-length":
            length = int(line.split(b":", 1)[1])
        if name in (b"connection", b"keep-alive"):
            continue
        kept.append(line)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    kept.append(b"Connection: close")
    return lines[0].decode("latin-1"), b"\r\n".join(kept) + b"\r\n\r\n" + body


def fetch(upstream, request):
    up = socket.create_connection(("127.0.0.1", upstream))
    try:
        up.sendall(request)
        answer = b""
        while True:
            chunk = up.recv(65536)
            if not chunk:
                return answer
            answer += chunk
    finally:
        up.close()


def trickle(sock, label, answer, start, interval, endless_body=None):
    """answer[:start] at once, then one byte per interval (and endless_body
    over and over after it, when given)."""
    sent = 0
    try:
        if start:
            sock.sendall(answer[:start])
            sent = start
        log("slow", label)
        rest = answer[start:]
        while True:
            for i in range(len(rest)):
                sock.sendall(rest[i:i + 1])
                sent += 1
                time.sleep(interval)
            if endless_body is None:
                break
            rest = endless_body
    except OSError:
        pass
    log("slow-end", label, sent)


def serve_http(sock, www, upstream):
    try:
        got = read_request(sock)
        if not got:
            return
        line, request = got
        words = line.split(" ")
        method, uri = words[0], words[1] if len(words) > 1 else "/"
        c = conf_for(www, uri)
        if c and c["endless"] == "1" and method == "GET":
            head = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % (1 << 40)
            body = b"<orderfiles>" * 64
            trickle(sock, uri, head, len(head) if c["trickle"] == "body" else 0, float(c["interval"]), body)
            return
        answer = fetch(upstream, request)
        code = answer[9:12].decode("latin-1")
        if not c or not fnmatch.fnmatchcase(code, c["status"]):
            sock.sendall(answer)
            return
        part = c["trickle"]
        if part == "status":
            start = 0
        elif part == "headers":
            start = answer.find(b"\r\n") + 2
        else:
            start = answer.find(b"\r\n\r\n") + 4
        if start >= len(answer):
            sock.sendall(answer)  # nothing to slow (the body of a HEAD)
            return
        trickle(sock, uri, answer, start, float(c["interval"]))
    except OSError:
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


SSH_BANNER = b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"
# The head of a 28 KiB key-exchange packet: the client has to have all of it
# before it goes on; "k" after it, over and over.
SSH_PACKET = b"\x00\x00\x70\x00\x08\x14"


def serve_ssh(sock, interval):
    trickle(sock, "ssh", SSH_BANNER + SSH_PACKET, len(SSH_BANNER), interval, b"k")
    sock.close()


def listen(port_file, serve):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    with open(port_file + ".part", "w") as f:
        f.write("%d\n" % srv.getsockname()[1])
    os.rename(port_file + ".part", port_file)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main(args):
    if args[:1] == ["http"] and len(args) == 4:
        www, upstream = args[1], int(args[2])
        listen(args[3], lambda sock: serve_http(sock, www, upstream))
    elif args[:1] == ["ssh"] and len(args) in (2, 3):
        interval = float(args[2]) if len(args) > 2 else 1.0
        listen(args[1], lambda sock: serve_ssh(sock, interval))
    else:
        sys.exit("usage: slow_peer.py http WWW_ROOT NGINX_PORT PORT_FILE | slow_peer.py ssh PORT_FILE [INTERVAL]")


main(sys.argv[1:])
