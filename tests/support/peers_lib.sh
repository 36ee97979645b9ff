# Shell helpers of the tests' loopback peer scripts (sourced, not run).

# Stops the processes whose pids the given files hold and removes the files;
# waits until each is gone, or only a zombie is left for its reaper.
stop_pid_files() { # file...
  local f pid state
  for f in "$@"; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
      case "$state" in "" | Z*) break ;; esac
      sleep 0.1
    done
    rm -f "$f"
  done
}

# Prints count free loopback TCP ports, separated by spaces.
free_ports() { # count
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}
