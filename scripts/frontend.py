#!/usr/bin/env python3
"""A small front end of gridsim's server: sets parameters, subscribes to
variables, starts the run and prints the points it streams.

usage: frontend.py PORT [NAME ...] [--host HOST] [--set NAME=VALUE ...]
                   [--timeout SECONDS]

Start the program as a server first, e.g. in build/run/model/ieee14:
    ./gridsim -server 127.0.0.1:5400 -r server_res.mat &
    python3 ../../../../scripts/frontend.py 5400 --set gen1_1_25d4.machine.H=4.1

NAME: the variables to follow (default: BUS4_24e2.v gen1_1_25d4.machine.w).
--set: a parameter and its value, set before the start (repeatable).
--timeout: the longest the whole session may take (default 60 s).

Prints a header line, "time" and the names, then one line per point the
server streams, tab-separated. The server streams at every communication
point but merges the points that come while it sends, so a busy machine
shows fewer of them; the run's last point always comes. Exits with 0 when
the run's stream has ended, with 1 when the server refuses a command
(an unknown name, say: its reply goes to standard error) or cannot be
reached, with 2 on a usage error. Python standard library only.
"""
import argparse
import socket
import struct
import sys
import time

HELLO_SCS, HELLO_SDS, CMD, CMD_REPLY, CMD_ERROR, SDS_OUTPUT_DATA = 1, 2, 3, 4, 5, 6
HEADER = struct.Struct("<BBBBI")  # version 1, packet type, 0, 0, payload length
DEFAULT_NAMES = ["BUS4_24e2.v", "gen1_1_25d4.machine.w"]


class Refused(Exception):
    """The server answered a command with a failure, or not at all."""


class Session:
    """One TCP connection to the server, every wait bounded by the deadline."""

    def __init__(self, host, port, deadline):
        self.deadline = deadline
        self.sock = socket.create_connection((host, port), timeout=self.left())
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("the session's time is up")
        return left

    def close(self):
        self.sock.close()

    def send(self, packet_type, payload=""):
        data = payload.encode()
        self.sock.settimeout(self.left())
        self.sock.sendall(HEADER.pack(1, packet_type, 0, 0, len(data)) + data)

    def receive_exactly(self, n):
        data = bytearray()
        while len(data) < n:
            self.sock.settimeout(self.left())
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return bytes(data)

    def receive(self):
        """(packet type, payload), or None once the server has closed."""
        header = self.receive_exactly(HEADER.size)
        if header is None:
            return None
        version, packet_type, _, _, length = HEADER.unpack(header)
        if version != 1:
            raise Refused("the server speaks protocol version %d" % version)
        payload = self.receive_exactly(length)
        if payload is None:
            return None
        return packet_type, payload

    def request(self, packet_type, payload=""):
        """The reply's text; Refused when the server refuses."""
        self.send(packet_type, payload)
        reply = self.receive()
        if reply is None:
            raise Refused("%s: the server closed the connection" % (payload or "hello"))
        kind, text = reply[0], reply[1].decode(errors="replace")
        if kind != CMD_REPLY:
            raise Refused("%s: %s" % (payload or "hello", text))
        return text


def quoted(name):
    return '"%s"' % name


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Sets parameters, subscribes, starts the run and prints its points.")
    parser.add_argument("port", type=int)
    parser.add_argument("names", nargs="*", metavar="NAME")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--timeout", type=float, default=60.0)
    arguments = parser.parse_intermixed_args(argv)
    settings = []
    for item in arguments.set:
        name, equals, value = item.partition("=")
        try:
            settings.append((name, float(value)))
        except ValueError:
            equals = ""
        if not equals or not name:
            parser.error("--set takes NAME=VALUE with a number, not: %s" % item)
    return arguments, settings


def run(arguments, settings, out):
    deadline = time.monotonic() + arguments.timeout
    names = arguments.names or DEFAULT_NAMES
    command = Session(arguments.host, arguments.port, deadline)
    data = None
    try:
        session = command.request(HELLO_SCS).strip("{}")
        if settings:
            items = ", ".join("%s, %r" % (quoted(n), v) for n, v in settings)
            command.request(CMD, "setParameterValues({%s})" % items)
        command.request(CMD, "setSubscription({%s})" % ", ".join(quoted(n) for n in names))
        data = Session(arguments.host, arguments.port, deadline)
        data.request(HELLO_SDS, "{%s}" % session)
        command.request(CMD, "startSimulation()")
        out.write("\t".join(["time"] + names) + "\n")
        while True:
            packet = data.receive()
            if packet is None:
                return
            kind, payload = packet
            if kind != SDS_OUTPUT_DATA:
                raise Refused("the data session got a packet of type %d" % kind)
            values = struct.unpack("<%dd" % (len(payload) // 8), payload)
            out.write("\t".join(repr(v) for v in values) + "\n")
            out.flush()
    finally:
        if data is not None:
            data.close()
        command.close()


def main(argv):
    arguments, settings = parse_arguments(argv)
    try:
        run(arguments, settings, sys.stdout)
    except Refused as refused:
        print("frontend.py: %s" % refused, file=sys.stderr)
        return 1
    except OSError as error:
        print("frontend.py: %s:%d: %s" % (arguments.host, arguments.port, error),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
