"""make bench's rows for the history and the web server: the Google Benchmark costs of web_bench
(a history row written, a day of graph data and /metrics served), and the cycle period of
envmon-publish-sim with 20 clients on its live stream against one without, side by side."""
import json
import os
import re
import selectors
import socket
from statistics import median
import subprocess
import threading
import time

STREAM_CLIENTS = 20
CYCLES = 16
RUNS = 3


class Publisher:
    """envmon-publish-sim on the real clock with its web server, reading its records' times."""

    def __init__(self, build):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "ENVMON_SIM_CLOCK": "real",
               "ENVMON_SIM_SCENE": "still"}
        self.process = subprocess.Popen(
            [os.path.join(build, "envmon-publish-sim"), "--json", "--http", "127.0.0.1:0"], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = ""
        while "serving the page on" not in line:
            line = self.process.stderr.readline()
            if not line:
                raise RuntimeError("envmon-publish-sim did not serve")
        self.port = int(re.search(r":(\d+)/", line).group(1))
        self.times = []

    def read_cycles(self):
        for line in self.process.stdout:
            stamp = json.loads(line)["time"]
            self.times.append(time.mktime(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) +
                              int(stamp[20:23]) / 1000)
            if len(self.times) >= CYCLES:
                return

    def period(self):
        # From the second record on: the first follows the start-up.
        return (self.times[-1] - self.times[1]) / (len(self.times) - 2)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def stream_readers(port, stop):
    """STREAM_CLIENTS connections reading the live stream until `stop` is set."""
    selector = selectors.DefaultSelector()
    for _ in range(STREAM_CLIENTS):
        client = socket.create_connection(("127.0.0.1", port))
        client.sendall(b"GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n")
        client.setblocking(False)
        selector.register(client, selectors.EVENT_READ)
    received = 0
    while not stop.is_set():
        for key, _ in selector.select(timeout=0.1):
            received += len(key.fileobj.recv(65536))
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    return received


def stream_period_ratio(build):
    """The cycle period (board time, from the records) with the clients over that without."""
    with_clients = [Publisher(build) for _ in range(RUNS)]
    without = [Publisher(build) for _ in range(RUNS)]
    stop = threading.Event()
    readers = [threading.Thread(target=stream_readers, args=(p.port, stop)) for p in with_clients]
    for reader in readers:
        reader.start()
    cycles = [threading.Thread(target=p.read_cycles) for p in with_clients + without]
    for thread in cycles:
        thread.start()
    for thread in cycles:
        thread.join()
    stop.set()
    for reader in readers:
        reader.join()
    for publisher in with_clients + without:
        publisher.stop()
    return median(p.period() for p in with_clients) / median(p.period() for p in without)


def rows(build, row, benchmark_costs):
    """Adds the rows through `row(name, value, target, unit)`."""
    targets = {"WriteOneRow": ("a history row written by its thread", 100.0, " us", 1e-3),
               "DayOfHistory": ("a 24 h graph's data (8,640 rows) served", 20.0, " ms", 1e-6),
               "Metrics": ("/metrics served", 1000.0, " us", 1e-3)}
    for name, ns in benchmark_costs("web_bench"):
        # The benchmarks that measure the server's threads report as name/manual_time.
        label, target, unit, scale = targets[name.split("/")[0]]
        row(label, ns * scale, target, unit)
    if os.path.exists(os.path.join(build, "envmon-publish-sim")):
        row("cycle period with %d clients on the live stream / without" % STREAM_CLIENTS,
            stream_period_ratio(build), 1.01)
