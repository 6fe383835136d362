#!/usr/bin/env python3
"""A fleet into one broker: NODES envmon-publish-sim processes on the virtual clock, a state every
cycle, into one Mosquitto on loopback, which is restarted once while they publish. Every seq of
every node must arrive; prints the figures. Usage: mqtt-load.py BUILD_DIR

On the virtual clock a board makes records as fast as the processor lets it. The publishers' cycles
(their main threads) share one processor, and each board traces its bus to /dev/null, which makes
its cycle some three times dearer: the fleet then makes well under what one broker takes, so that
the figures tell delivery and the catching up after the restart, not an overload that the queue
could only drop from, or that the 2 s flush at the end could not empty. Their network threads run
on every processor, as on a board, where the cycle mostly sleeps.
The broker keeps its
sessions on disk across the restart (a clean stop, then a start on the same store), and the
subscriber's session is a lasting one: what the broker acknowledged is delivered after the restart,
what it had not is sent again by the publishers.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
PUBLISHER = os.path.join(BUILD, "envmon-publish-sim")
MOSQUITTO = "/usr/sbin/mosquitto"
NODES = 100
BOARD_SECONDS = 600  # ten minutes of board time: about 1000 states per node
WALL_LIMIT_SECONDS = 120
QUEUE = 1_000_000  # the option's largest: a node's whole run fits, nothing is dropped


def board(**settings):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({"ENVMON_SIM_" + name: str(value) for name, value in settings.items()})
    return env


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError(f"mosquitto does not listen on {port}")


class Broker:
    def __init__(self, folder, port):
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as file:
            file.write(f"persistence true\npersistence_location {folder}/\nuser root\n"
                       f"allow_anonymous true\nmax_queued_messages 0\nlistener {port} 127.0.0.1\n")
        self.port = port
        self.process = None

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def stop(self):
        """A clean stop: the broker saves its sessions and the messages it holds."""
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


class Subscriber:
    """mosquitto_sub with a lasting session at QoS 1, writing the states to a file; the file's
    growth tells when they came."""

    def __init__(self, port, path):
        self.path = path
        self.output = open(path, "wb")
        self.process = subprocess.Popen(
            # Line by line: a buffer still held when it is stopped would lose the last states.
            ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", "envmon/+/state", "-q", "1",
             "-c", "-i", "envmon-load-subscriber", "-v"],
            stdout=self.output, stderr=subprocess.DEVNULL)
        self.first, self.last, self.size = None, None, 0
        self.watching = True
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()

    def watch(self):
        while self.watching:
            size = os.path.getsize(self.path)
            if size != self.size:
                now = time.monotonic()
                self.first = self.first or now
                self.last = now
                self.size = size
            time.sleep(0.005)

    def count(self):
        with open(self.path, "rb") as file:
            return sum(chunk.count(b"\n") for chunk in iter(lambda: file.read(1 << 20), b""))

    def close(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=10)
        self.watching = False
        self.watcher.join(timeout=10)
        self.output.close()
        with open(self.path, "rb") as file:
            self.lines = file.read().splitlines()


def free_network_threads(publishers):
    """Every thread but the cycle's back on all processors (the main thread's id is the pid)."""
    everywhere = os.sched_getaffinity(0)
    for _ in range(20):
        for publisher in publishers:
            try:
                for task in os.listdir(f"/proc/{publisher.pid}/task"):
                    if int(task) != publisher.pid:
                        os.sched_setaffinity(int(task), everywhere)
            except OSError:
                pass  # ended, or a thread that ended
        time.sleep(0.05)


def reconnect_times(folder, since, limit_seconds=90):
    """Seconds from `since` to each node's second "connected" line on its stderr."""
    times = {}
    deadline = time.monotonic() + limit_seconds
    while len(times) < NODES and time.monotonic() < deadline:
        for node in range(NODES):
            if node in times:
                continue
            with open(os.path.join(folder, f"node{node:03}.err")) as error:
                if error.read().count("mqtt: connected to") >= 2:
                    times[node] = time.monotonic() - since
        time.sleep(0.02)
    return sorted(times.values())


def expected_states():
    """The records one node makes in its run (the same board time on the same clock), and the
    wall time it takes alone on a processor."""
    start = time.monotonic()
    out = subprocess.run([PUBLISHER], env=board(CLOCK="virtual", STOP_AFTER=BOARD_SECONDS, TRACE="/dev/null"),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return out.count(b"\n"), time.monotonic() - start


def main():
    if not os.path.exists(MOSQUITTO) or shutil.which("mosquitto_sub") is None:
        print("make load: needs mosquitto and mosquitto-clients", file=sys.stderr)
        return 2
    per_node, alone_seconds = expected_states()
    # The fleet's cycles share one processor: together they take about NODES times as long.
    restart_after = NODES * alone_seconds / 3
    folder = tempfile.mkdtemp(prefix="envmon-load-")
    broker = Broker(folder, free_loopback_port())
    publishers, errors = [], []
    started = time.monotonic()
    try:
        broker.start()
        subscriber = Subscriber(broker.port, os.path.join(folder, "states"))
        time.sleep(0.5)  # subscribed before the first state
        processor = str(min(os.sched_getaffinity(0)))
        for node in range(NODES):
            error = open(os.path.join(folder, f"node{node:03}.err"), "w+")
            errors.append(error)
            publishers.append(subprocess.Popen(
                ["taskset", "-c", processor, PUBLISHER, "--mqtt", f"mqtt://127.0.0.1:{broker.port}",
                 "--node", f"node{node:03}", "--interval", "0", "--no-discovery", "--queue", str(QUEUE)],
                env=board(CLOCK="virtual", SEED=node + 1, STOP_AFTER=BOARD_SECONDS, TRACE="/dev/null"),
                stdout=subprocess.DEVNULL, stderr=error))
        spawned = time.monotonic()
        free_network_threads(publishers)
        # The restart a third of the way through the fleet's cycles.
        time.sleep(max(0.0, restart_after - (time.monotonic() - spawned)))
        restarted_at = subscriber.count()
        broker.stop()
        down = time.monotonic()
        broker.start()
        outage = time.monotonic() - down
        back = reconnect_times(folder, down)
        for publisher in publishers:
            publisher.wait(timeout=max(1, WALL_LIMIT_SECONDS - (time.monotonic() - started)))
        # The last states are on their way from the broker.
        previous = -1
        while previous != subscriber.size and time.monotonic() - started < WALL_LIMIT_SECONDS:
            previous = subscriber.size
            time.sleep(1.0)
        subscriber.close()
    finally:
        for publisher in publishers:
            if publisher.poll() is None:
                publisher.kill()
                publisher.wait()
        if broker.process and broker.process.poll() is None:
            broker.process.kill()
            broker.process.wait()

    seqs, dropped = {}, 0
    for line in subscriber.lines:
        topic, payload = line.split(b" ", 1)
        state = json.loads(payload)
        seqs.setdefault(topic.split(b"/")[1].decode(), set()).add(state["seq"])
        dropped += state.get("dropped", 0)
    statuses = [publisher.returncode for publisher in publishers]
    reconnects, texts = [], []
    for error in errors:
        error.seek(0)
        text = error.read()
        texts.append(text)
        reconnects.append(text.count("mqtt: connected to") - 1)
        error.close()
    missing_by_node = {n: len(set(range(1, per_node + 1)) - seqs.get(f"node{n:03}", set())) for n in range(NODES)}
    missing = sum(missing_by_node.values())
    for node, count in missing_by_node.items():
        if count:
            lost = sorted(set(range(1, per_node + 1)) - seqs.get(f"node{node:03}", set()))
            print(f"node{node:03}: {count} missing, from {lost[0]} to {lost[-1]}; its stderr: {texts[node].strip()!r}")
    duplicates = len(subscriber.lines) - sum(len(s) for s in seqs.values())
    spread = subscriber.last - subscriber.first if subscriber.first else 0.0
    shutil.rmtree(folder, ignore_errors=True)

    print(f"nodes {NODES}, {per_node} states each ({BOARD_SECONDS} s of board time, a state every cycle)")
    print(f"broker restarted {restart_after:.1f} s into the run, after {restarted_at} states had "
          f"arrived, down {outage:.2f} s; "
          f"nodes that reconnected: {sum(1 for r in reconnects if r >= 1)} of {NODES}")
    if back:
        print(f"reconnected after the restart: first {back[0]:.2f} s, median {back[len(back) // 2]:.2f} s, "
              f"last {back[-1]:.2f} s")
    print(f"states at the broker: {len(subscriber.lines)} in {spread:.1f} s, "
          f"{len(subscriber.lines) / spread if spread else 0:.0f} per second")
    print(f"missing {missing}, dropped {dropped}, delivered twice {duplicates}, "
          f"exit statuses other than 0: {sum(1 for s in statuses if s != 0)}")
    loss = missing + dropped
    print(f"loss {loss}")
    return 0 if loss == 0 and all(s == 0 for s in statuses) and all(r >= 1 for r in reconnects) else 1


if __name__ == "__main__":
    sys.exit(main())
