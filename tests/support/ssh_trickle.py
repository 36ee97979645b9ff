# An SSH server on a dying link, for the tests of Cancel: it sends its banner
# and then a key-exchange packet whose bytes come one a second and never end,
# so a client waits in its key exchange for as long as it lets itself.
#
#   ssh_trickle.py PORT_FILE [INTERVAL]
#
# Listens on a free loopback port, written to PORT_FILE. Each client is logged
# to stdout as "slow ssh" once the banner is sent and "slow-end ssh SENT" when
# it went away (SENT bytes of the packet written).
import os
import socket
import sys
import threading
import time

port_file = sys.argv[1]
interval = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
lock = threading.Lock()


def log(*words):
    with lock:
        print(*words, flush=True)


def serve(sock):
    sent = 0
    try:
        sock.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
        log("slow", "ssh")
        # A 28 KiB packet: the client has to have all of it before it goes on.
        packet = b"\x00\x00\x70\x00\x08\x14"
        while True:
            sock.sendall(packet[sent:sent + 1] if sent < len(packet) else b"k")
            sent += 1
            time.sleep(interval)
    except OSError:
        pass
    log("slow-end", "ssh", sent)
    sock.close()


srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
with open(port_file + ".part", "w") as f:
    f.write("%d\n" % srv.getsockname()[1])
os.rename(port_file + ".part", port_file)
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
