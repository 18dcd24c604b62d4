#!/usr/bin/env python3
"""Small loopback helpers for bench/run.sh: a free port, and waiting until a server answers."""
import socket
import sys
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port, path):
    """True once the server returns any HTTP status line for path."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Connection: close\r\n\r\n".encode())
            return s.recv(16).startswith(b"HTTP/1.")
    except OSError:
        return False


def wait(port, path, since_ns, timeout_s):
    """Polls every 2 ms; prints the milliseconds from since_ns (the launch) to the first answer."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if answers(port, path):
            print(f"{(time.time_ns() - since_ns) / 1e6:.0f}")
            return 0
        time.sleep(0.002)
    return 1


def main(argv):
    if argv[1:2] == ["freeport"]:
        print(free_port())
        return 0
    if argv[1:2] == ["wait"] and len(argv) == 6:
        return wait(int(argv[2]), argv[3], int(argv[4]), float(argv[5]))
    print("usage: probe.py freeport | wait <port> <path> <launch-ns> <timeout-s>", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
