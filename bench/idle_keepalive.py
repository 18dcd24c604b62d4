#!/usr/bin/env python3
"""Idle keep-alive connections against a running server, standard library only.

  check <port> <path> <pid> <count>
      Measures the latency of sequential requests on one connection, then opens <count>
      keep-alive connections that each make one request and then stay idle, measures the same
      latency again while they are open (within the server's 5 s read timeout), reports the
      server's threads and memory, and finally checks that the server closed the idle ones
      after its timeout. Exit status 1 when requests were delayed or connections were lost.
  hold <port> <path> <count> <seconds> <ready-file>
      Opens <count> such connections, writes <ready-file>, and keeps them for <seconds>
      (used to stop the server while browsers hold connections open).
"""
import resource
import socket
import statistics
import sys
import time

READ_TIMEOUT_S = 5.0  # the server's whole-request read deadline, which also bounds idleness
PROBE_S = 2.0


def raise_fd_limit(need):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = need + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))


def request_bytes(path):
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


class Conn:
    """One keep-alive connection that reads replies framed by Content-Length."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def get(self, req):
        self.sock.sendall(req)
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            rest += self._recv()
        self.buf = rest[length:]
        return int(head.split(b" ", 2)[1])

    def _fill(self):
        self.buf += self._recv()

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed by the server")
        return chunk

    def is_open(self):
        """False once the server has closed its side (EOF or reset)."""
        # A socket with a timeout waits for data even under MSG_DONTWAIT: switch it off.
        self.sock.setblocking(False)
        try:
            return self.sock.recv(1, socket.MSG_PEEK) != b""
        except BlockingIOError:
            return True
        except OSError:
            return False
        finally:
            self.sock.settimeout(10)

    def close(self):
        self.sock.close()


def open_idle(port, req, count):
    conns = []
    for _ in range(count):
        c = Conn(port)
        c.get(req)
        conns.append(c)
    return conns, time.monotonic()


def probe(port, req, seconds):
    """Sequential requests on one fresh connection for `seconds`; latencies in milliseconds."""
    c = Conn(port)
    c.get(req)  # connection set-up is not part of the figure
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.perf_counter_ns()
        c.get(req)
        out.append((time.perf_counter_ns() - t) / 1e6)
    c.close()
    return out


def summary(lat):
    lat = sorted(lat)
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
    return {"n": len(lat), "p50": statistics.median(lat), "p99": pick(0.99), "max": lat[-1]}


def proc_status(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "Threads"):
                    out[key] = value.strip()
    except OSError:
        pass
    return out


def fmt(s):
    return (f"{s['n']:6d} requests  p50 {s['p50']:.3f} ms  p99 {s['p99']:.3f} ms  "
            f"max {s['max']:.3f} ms")


def check(port, path, pid, count):
    raise_fd_limit(count)
    req = request_bytes(path)
    before = proc_status(pid)
    base = summary(probe(port, req, PROBE_S))

    t0 = time.monotonic()
    conns, last_reply = open_idle(port, req, count)
    opened_in = last_reply - t0
    during_status = proc_status(pid)
    # The first idle connection's timeout started at t0: measure and count before it can expire.
    window = min(PROBE_S, READ_TIMEOUT_S - 1.0 - (time.monotonic() - t0))
    if window < 0.5:
        print(f"  opening took {opened_in:.1f} s: too slow to measure inside the idle timeout")
        return 1
    loaded = summary(probe(port, req, window))
    still_open = sum(c.is_open() for c in conns)
    checked_at = time.monotonic() - t0

    # Past the read timeout of the last one, every idle connection should be gone.
    time.sleep(max(0.0, last_reply + READ_TIMEOUT_S + 1.0 - time.monotonic()))
    closed = sum(not c.is_open() for c in conns)
    for c in conns:
        c.close()

    print(f"  baseline, no idle connections:  {fmt(base)}")
    print(f"  with {count} idle keep-alive:    {fmt(loaded)}")
    print(f"  idle connections opened in {opened_in:.2f} s; still open {still_open}/{count} "
          f"at {checked_at:.1f} s; closed by the server after its {READ_TIMEOUT_S:.0f} s timeout: "
          f"{closed}/{count}")
    print(f"  server threads {before.get('Threads', '?')} before, "
          f"{during_status.get('Threads', '?')} with the idle connections; "
          f"RSS {before.get('VmRSS', '?')} before, {during_status.get('VmRSS', '?')} with them")
    # Shared cores make the tail jumpy (a p99 of 0.2 ms in one second, 4 ms in the next): only a
    # clear slow-down counts as a delay.
    delayed = loaded["p50"] > 2 * base["p50"] + 0.2 or loaded["p99"] > 3 * base["p99"] + 2.0
    ok = not delayed and still_open == count and closed == count
    print("  verdict: " + ("requests not delayed, idle connections kept and then reclaimed" if ok
                           else "PROBLEM: " + ("requests delayed; " if delayed else "")
                           + ("idle connections lost early; " if still_open != count else "")
                           + ("idle connections not closed by the timeout" if closed != count
                              else "")))
    return 0 if ok else 1


def hold(port, path, count, seconds, ready_file):
    raise_fd_limit(count)
    conns, _ = open_idle(port, request_bytes(path), count)
    with open(ready_file, "w") as f:
        f.write(f"{len(conns)}\n")
    time.sleep(seconds)
    for c in conns:
        c.close()
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "check":
        return check(int(argv[2]), argv[3], int(argv[4]), int(argv[5]))
    if len(argv) == 7 and argv[1] == "hold":
        return hold(int(argv[2]), argv[3], int(argv[4]), float(argv[5]), argv[6])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
