#!/usr/bin/python3
"""A stand-in for relay-receiver that a stalled standard output cannot
stop: it serves the report exchange on a thread per connection, hands its
lines to a writer thread through a bounded queue (dropping them when the
queue is full), closes a connection idle for --idle-timeout seconds, and
ends at once on SIGTERM. The benchmark's stalled-output waits measured
against it must come out on time.

  stall_tolerant_receiver.py --port 0 --idle-timeout SECONDS [other options, ignored]
"""

import argparse
import os
import queue
import signal
import socket
import struct
import sys
import threading

lines = queue.Queue(maxsize=100)


def say(text):
    try:
        lines.put_nowait(text.encode() + b"\n")
    except queue.Full:
        pass


def write_lines():
    while True:
        os.write(1, lines.get())


def read_exact(connection, size):
    data = b""
    while len(data) < size:
        part = connection.recv(size - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def transfer(connection, size):
    data = read_exact(connection, size)
    connection.sendall(b"\x2a")
    read_exact(connection, 1)
    return data


def serve(connection, number, idle_timeout):
    with connection:
        if idle_timeout > 0:
            connection.settimeout(idle_timeout)
        say(f"[{number}] connection from a client")
        try:
            read_exact(connection, 1)
            while True:
                try:
                    first = connection.recv(1)
                except socket.timeout:
                    break
                if not first:
                    break
                code = first + read_exact(connection, 3)
                connection.sendall(b"\x2a")
                read_exact(connection, 1)
                for _ in range(2):
                    (length,) = struct.unpack("=i", transfer(connection, 4))
                    transfer(connection, length)
                say(f"[{number}] round: code {struct.unpack('=i', code)[0]}")
        except (EOFError, OSError):
            pass
        say(f"[{number}] summary")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=7010)
    parser.add_argument("--idle-timeout", type=float, default=30)
    arguments, _ = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    listener = socket.create_server(("127.0.0.1", arguments.port), backlog=4096)
    sys.stdout.write(f"relay-receiver: listening on 127.0.0.1:{listener.getsockname()[1]}\n")
    sys.stdout.flush()
    threading.Thread(target=write_lines, daemon=True).start()
    number = 0
    while True:
        connection, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(connection, number, arguments.idle_timeout),
                         daemon=True).start()


if __name__ == "__main__":
    main()
