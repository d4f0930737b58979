#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The fastest plain way to read every header: one write of all TOP commands,
then the answers read in order. No checks beyond counting the answers.

raw_pipeline.py HOST PORT USER PASSWORD

Prints the seconds taken (interpreter start-up not counted) and the number
of headers read."""
import socket
import sys
import time


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = time.perf_counter()
    sock = socket.create_connection((host, port), timeout=60)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = sock.makefile("rb", buffering=1 << 16)
    reader.readline()
    sock.sendall(f"USER {user}\r\n".encode())
    reader.readline()
    sock.sendall(f"PASS {password}\r\n".encode())
    reader.readline()
    sock.sendall(b"LIST\r\n")
    reader.readline()
    count = 0
    while reader.readline() != b".\r\n":
        count += 1
    sock.sendall(b"".join(f"TOP {n} 1\r\n".encode() for n in range(1, count + 1)))
    read = 0
    for _ in range(count):
        reader.readline()  # +OK
        while reader.readline() != b".\r\n":
            pass
        read += 1
    sock.sendall(b"QUIT\r\n")
    reader.readline()
    sock.close()
    print(f"{time.perf_counter() - start:.6f} {read}")


if __name__ == "__main__":
    main()
