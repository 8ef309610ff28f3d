"""A front end of the simulation server, written from the protocol alone.

Packets are an 8-byte header (version 1, type, sequence, state, a
little-endian 32-bit payload length) followed by the payload. Values travel
as little-endian binary64. Only the Python standard library is used.
"""
import atexit
import os
import queue
import re
import select
import socket
import struct
import subprocess
import tempfile
import threading
import time

HELLO_SCS = 1
HELLO_SDS = 2
CMD = 3
CMD_REPLY = 4
CMD_ERROR = 5
SDS_OUTPUT_DATA = 6
SDS_OUPUT_DATA_END = 7
SDS_INPUT_DATA = 8

HEADER = struct.Struct("<BBBBI")


def header(packet_type, length, version=1, sequence=0, state=0):
    return HEADER.pack(version, packet_type, sequence, state, length)


def packet(packet_type, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode()
    return header(packet_type, len(payload)) + payload


class ConnectionClosed(Exception):
    pass


class Connection:
    """One TCP connection to the server."""

    def __init__(self, port, host="127.0.0.1", timeout=20.0, options=()):
        """options: (level, name, value) socket options set before the
        connection is made."""
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            for option in options:
                self.sock.setsockopt(*option)
            self.sock.settimeout(timeout)
            self.sock.connect((host, port))
        except OSError:
            self.sock.close()
            raise
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        self.sock.close()

    def abort(self):
        """Closes with a reset instead of an orderly shutdown."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def send_packet(self, packet_type, payload=b""):
        self.send(packet(packet_type, payload))

    def receive_exactly(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionClosed()
            data += chunk
        return bytes(data)

    def receive_packet(self):
        """(type, sequence, state, payload bytes)."""
        version, packet_type, sequence, state, length = HEADER.unpack(
            self.receive_exactly(HEADER.size))
        if version != 1:
            raise AssertionError("server sent protocol version %d" % version)
        return packet_type, sequence, state, self.receive_exactly(length)

    def request(self, packet_type, payload=b""):
        """Sends a packet and returns (reply type, reply text)."""
        self.send_packet(packet_type, payload)
        reply_type, _, _, data = self.receive_packet()
        return reply_type, data.decode()

    def command(self, text):
        return self.request(CMD, text)

    def hello_scs(self):
        reply_type, text = self.request(HELLO_SCS)
        assert reply_type == CMD_REPLY, (reply_type, text)
        return int(text.strip("{}"))

    def not_closed_yet(self):
        """Whether the server has not closed a connection on which it sends
        nothing, seen without waiting."""
        readable, _, _ = select.select([self.sock], [], [], 0)
        return not readable

    def closed_by_server(self, timeout=10.0):
        """Whether the server closes the connection within the time."""
        self.sock.settimeout(timeout)
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False


def output_values(payload):
    """The time and the values of an SDS_OUTPUT_DATA payload."""
    values = struct.unpack("<%dd" % (len(payload) // 8), payload)
    return values[0], list(values[1:])


class DataSession(Connection):
    """A data session that collects SDS_OUTPUT_DATA packets on a thread."""

    def __init__(self, port, hello_payload):
        super().__init__(port)
        self.reply = self.request(HELLO_SDS, hello_payload)
        self.frames = []  # (sequence, state, time, values)
        self.ended = threading.Event()
        self.lock = threading.Lock()
        if self.reply[0] == CMD_REPLY:
            self.sock.settimeout(None)
            self.thread = threading.Thread(target=self._collect, daemon=True)
            self.thread.start()

    def _collect(self):
        try:
            while True:
                packet_type, sequence, state, payload = self.receive_packet()
                if packet_type != SDS_OUTPUT_DATA:
                    raise AssertionError("data session got packet type %d" % packet_type)
                t, values = output_values(payload)
                with self.lock:
                    self.frames.append((sequence, state, t, values))
        except (ConnectionClosed, OSError):
            pass
        finally:
            self.ended.set()

    def snapshot(self):
        with self.lock:
            return list(self.frames)

    def wait_for(self, condition, timeout=20.0):
        """Whether the frames come to meet the condition in time; no more
        come once the session has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.ended.is_set():
            if condition(self.snapshot()):
                return True
            time.sleep(0.01)
        return condition(self.snapshot())


# The program is started through prlimit and setpriv, which exec it in
# their place: it may write no file larger than FILE_SIZE_LIMIT (a runaway
# ends at it instead of filling the disk), and it gets SIGKILL when the test
# process ends, however it ends (a failure, an exception, a kill).
FILE_SIZE_LIMIT = 256 << 20
PRLIMIT, SETPRIV = "/usr/bin/prlimit", "/usr/bin/setpriv"
LAUNCHER = (([PRLIMIT, "--fsize=%d:%d" % (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT), "--"]
             if os.path.exists(PRLIMIT) else [])
            + ([SETPRIV, "--pdeathsig", "KILL", "--"] if os.path.exists(SETPRIV) else []))
_running = set()


@atexit.register
def _kill_the_running():
    """Every program a test left running ends with the test run."""
    for server in list(_running):
        server.kill()


class ServerProcess:
    """The simulation program started in server mode. It is killed by its
    process id by kill(), by a wait() that runs out of time, at the exit of
    the test process, and by the kernel when the test process dies."""

    LISTENING = re.compile(r"Server listening on (\S+):(\d+)")
    # Logged once by every initialisation of a run.
    INITIALISATION = "Checking events at initialization."

    def __init__(self, program, arguments, cwd, initialisations=None):
        """`initialisations` bounds the initialisations of the program's
        runs, all together: one beyond it kills the program at once (a run
        that initialises on and on before its start would keep the test's
        waits going until their limits), and runaway() says so."""
        self.bound = initialisations
        self.initialisations = 0
        self.killed_for_runaway = False
        self.proc = subprocess.Popen(LAUNCHER + [program] + arguments, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        _running.add(self)
        self.count_lock = threading.Lock()
        self.out_lines = []
        self.err_lines = []
        self.port_queue = queue.Queue()
        self.readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.out_lines, True),
                             daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.err_lines, False),
                             daemon=True),
        ]
        for r in self.readers:
            r.start()

    def _read(self, stream, lines, watch_port):
        for raw in stream:
            line = raw.decode(errors="replace")
            lines.append(line)
            if self.INITIALISATION in line:
                self._count_initialisation()
            if watch_port:
                m = self.LISTENING.search(line)
                if m:
                    self.port_queue.put((m.group(1), int(m.group(2))))
        if watch_port:
            self.port_queue.put(None)

    def _count_initialisation(self):
        with self.count_lock:
            self.initialisations += 1
            if self.bound is None or self.initialisations <= self.bound:
                return
            if not self.killed_for_runaway:
                self.killed_for_runaway = True
                self.proc.kill()

    def runaway(self):
        """A text naming the initialisations beyond the bound; empty when
        there were none."""
        if not self.killed_for_runaway:
            return ""
        return ("the program initialised more often than the test allows (%d times), "
                "and was killed" % self.bound)

    def address(self, timeout=60.0):
        """(host, port) from the program's "Server listening" line."""
        try:
            found = self.port_queue.get(timeout=timeout)
        except queue.Empty:
            found = None
        if found is None:
            raise AssertionError("no listening line; stdout:\n%s\nstderr:\n%s"
                                 % (self.stdout(), self.stderr()))
        return found

    def wait(self, timeout=60.0):
        """The exit code; kills the program when it does not end in time."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        _running.discard(self)
        for r in self.readers:
            r.join(timeout=10)
        if not any(r.is_alive() for r in self.readers):
            self.proc.stdout.close()
            self.proc.stderr.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait()

    def wait_for_output(self, text, timeout=20.0, count=1):
        """Whether the program writes the text (on either stream, count times
        in all) in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.stdout().count(text) + self.stderr().count(text) >= count:
                return True
            time.sleep(0.01)
        return False

    def stdout(self):
        return "".join(self.out_lines)

    def stderr(self):
        return "".join(self.err_lines)


def read_mat4(path):
    """The matrices of a MAT version 4 file: name -> (rows, columns, values
    in column order); text matrices as lists of column strings."""
    types = {0: ("d", 8), 1: ("f", 4), 2: ("i", 4), 3: ("h", 2), 4: ("H", 2), 5: ("B", 1)}
    matrices = {}
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 20 <= len(data):
        mopt, rows, columns, imaginary, name_length = struct.unpack_from("<5i", data, at)
        at += 20
        name = data[at:at + name_length].rstrip(b"\0").decode()
        at += name_length
        code, size = types[(mopt // 10) % 10]
        count = rows * columns
        values = struct.unpack_from("<%d%s" % (count, code), data, at)
        at += count * size * (2 if imaginary else 1)
        if mopt % 10 == 1:
            text = [bytes(int(values[c * rows + r]) for r in range(rows)).decode()
                    .rstrip("\0 ") for c in range(columns)]
            matrices[name] = (rows, columns, text)
        else:
            matrices[name] = (rows, columns, list(values))
    return matrices


def result_trajectories(path):
    """name -> list of values at every stored point, and the times."""
    m = read_mat4(path)
    names = m["name"][2]
    info_rows, _, info = m["dataInfo"]
    d1_rows, _, d1 = m["data_1"]
    d2_rows, d2_columns, d2 = m["data_2"]
    points = d2_columns
    result = {}
    for i, name in enumerate(names):
        matrix = info[i * info_rows]
        column = info[i * info_rows + 1]
        sign = -1.0 if column < 0 else 1.0
        row = abs(column) - 1
        if matrix == 2 or matrix == 0:
            result[name] = [sign * d2[p * d2_rows + row] for p in range(points)]
        else:
            result[name] = [sign * d1[row]] * points
    return result


class Workspace:
    """A temporary directory with a settings file for one run."""

    def __init__(self, model, start=0.0, stop=1.0, interval=0.01, options=""):
        self.dir = tempfile.mkdtemp(prefix="gridsim-server-")
        self.settings = os.path.join(self.dir, model + ".sim")
        self.result = os.path.join(self.dir, model + "_res.mat")
        steps = int(round((stop - start) / interval))
        with open(self.settings, "w") as f:
            f.write(
                '<?xml version="1.0"?>\n'
                '<simulation version="1.0" name="%s" start="%r" end="%r" stepSize="%r" '
                'outputSteps="%d" tolerance="1e-06" method="dassl" filePath="%s.sim">\n'
                '  <model name="%s" description="test">\n  </model>\n'
                '  <Options>%s</Options>\n</simulation>\n'
                % (model, start, stop, interval, steps, model, model, options))

    def cleanup(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)


def real_time(scale=1.0):
    return ('<Option name="SyncWithRealTime"><OptionValue name="enable" value="true"/>'
            '<OptionValue name="scale" value="%r"/></Option>' % scale)
