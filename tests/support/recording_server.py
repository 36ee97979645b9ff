"""The loopback TCP server frame of the tests' FN-message peers (OFD, OISM): one
thread per connection, numbered exchanges recorded as files in a folder, the
listening port in DIR/port once the server listens. A peer subclasses
RecordingServer and writes handle(conn)."""
import os
import socket
import threading


def read_exact(conn, n):
    """n bytes from conn, or None when the peer closed first."""
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


class RecordingServer:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.lock = threading.Lock()

    def next_index(self):
        with self.lock:
            self.count += 1
            return self.count

    def write(self, name, data):
        """Writes DIR/name whole: readers never see a part of it."""
        path = os.path.join(self.args.dir, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)

    def receive(self, conn):
        """One framed message: the 30-byte header and the body its bytes 24-25
        announce, recorded as DIR/N.hdr and DIR/N.body; (N, header, body), or None
        when the peer closed (DIR/N.bad "short body" when inside the body)."""
        h = read_exact(conn, 30)
        if h is None:
            return None
        n = self.next_index()
        length = h[24] | h[25] << 8
        body = read_exact(conn, length) if length else b""
        if body is None:
            self.write("%d.bad" % n, b"short body")
            return None
        self.write("%d.hdr" % n, h)
        self.write("%d.body" % n, body)
        return n, h, body

    def handle(self, conn):
        raise NotImplementedError

    def run(self):
        srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("127.0.0.1", 0))
        srv.listen(8)
        self.write("port", str(srv.getsockname()[1]).encode())
        while True:
            conn, _ = srv.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()
