#!/usr/bin/env python3
"""Measures envmon-sim and envmon-publish-sim and prints one table of figures, each checked against
its target: wall times against the waits a cycle must take, processor time against a floor that
sleeps the same cycle and does nothing else, measured side by side."""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

import web_bench

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SIM = os.path.join(BUILD, "envmon-sim")
SEPARATOR = b"\r\n /-------------------------------------------------------------/ \r\n"


def environment(**settings):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({"ENVMON_SIM_" + name: str(value) for name, value in settings.items()})
    return env


def thread_counters(pid):
    """{thread id: (processor ns, wake-ups)} of each thread of the process. A wake-up is a
    voluntary context switch: the thread slept (a timer, a futex, a descriptor) and was woken."""
    counters = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                processor_ns = int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                wake_ups = next(int(line.split()[1]) for line in status
                                if line.startswith("voluntary_ctxt_switches:"))
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        counters[int(task)] = (processor_ns, wake_ups)
    return counters


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


# What the monitor must wait for, whatever its drivers do. Each cycle: the light sensor's shortest
# integration (100 ms) and its 200 ms more until both channels are valid, the VOC sensor's
# 250 ms measurement, the magnetometer's 20 ms for a sample. Start-up: its waits for the chips'
# resets and settling, the VOC sensor's 320 ms self test among them.
CYCLE_WAIT_SECONDS = 3 * 0.100 + 0.250 + 0.020
START_UP_WAIT_SECONDS = 1.010
# The I2C traffic, as (transfers, messages per transfer, bytes on the wire per transfer with the
# address bytes): a register read is two messages of two bytes each, a register write one of three.
CYCLE_TRANSFERS = [(32, 2, 4),   # register reads of a byte
                   (2, 2, 5),    # register reads of a word (the light sensor's channels)
                   (1, 2, 6),    # the VOC sensor's 3-byte result
                   (19, 1, 3),   # register writes
                   (1, 1, 9)]    # the VOC sensor's measure command with its compensation
START_UP_TRANSFERS = [(232, 2, 4), (2, 2, 6), (37, 1, 3)]
BUS_HZ = 100000


def bus_seconds(transfers):
    """A start per message, nine bits per byte with its acknowledge, a stop per transfer."""
    bits = sum(count * (messages + 9 * wire_bytes + 1) for count, messages, wire_bytes in transfers)
    return bits / BUS_HZ


CYCLE_SECONDS = CYCLE_WAIT_SECONDS + bus_seconds(CYCLE_TRANSFERS)
FIRST_BLOCK_SECONDS = START_UP_WAIT_SECONDS + bus_seconds(START_UP_TRANSFERS) + CYCLE_SECONDS
# Each timing figure is the median of this many runs, made side by side.
RUNS = 9
# Cycles (blocks, records, states) per run: the figures are taken from the second on.
BLOCKS = 20


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def side_by_side(start, finish, runs=RUNS):
    """Starts `runs` children with start(), then returns finish(child) of each."""
    children = [start() for _ in range(runs)]
    return [finish(child) for child in children]


def is_block(line):
    return SEPARATOR.strip().decode() in line


def is_record(line):
    return line.startswith("{")


def cycle_schedule(program, folder):
    """One steady report cycle of `program`, as the floor sleeps it. The program runs on the
    virtual clock with its lgpio calls traced; a call's board time runs until the next call's
    start (a wait's is its own, a transfer's is its bus time). The cycle is the shortest run of
    calls that repeats from the middle of the run on and waits about as long as a cycle must (a
    shorter run may repeat within one); outputs come from threads of their own, so they mark no
    cycle. Returns the schedule file's path."""
    trace = os.path.join(folder, program + ".trace")
    subprocess.run([os.path.join(BUILD, program)],
                   env=environment(CLOCK="virtual", SCENE="still", STOP_AFTER=10, TRACE=trace),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(trace) as file:
        calls = [line.split() for line in file if line[:1].isdigit()]
    # A call is known by its function and what it sends; what it reads back may vary.
    kinds = [tuple(call[1:call.index("r")] if "r" in call else call[1:call.index("->")])
             for call in calls]
    steps = []
    for call, following in zip(calls, calls[1:]):
        if call[1] == "lguSleep":
            steps.append(("wait", round(float(call[2]) * 1e9)))
        else:
            steps.append(("bus", round((float(following[0]) - float(call[0])) * 1e9)))
    middle = len(steps) // 2
    for period in range(1, (len(steps) - middle) // 3):
        waits = sum(ns for kind, ns in steps[middle:middle + period] if kind == "wait")
        if waits >= 0.9 * CYCLE_WAIT_SECONDS * 1e9 and all(
                kinds[middle + k] == kinds[middle + k + period] for k in range(2 * period)):
            break
    else:
        raise SystemExit(f"run-bench: no repeating cycle in {program}'s trace")
    path = os.path.join(folder, program + ".schedule")
    with open(path, "w") as file:
        file.write("".join(f"{kind} {ns}\n" for kind, ns in steps[middle:middle + period] if ns > 0))
    return path


class Measured:
    """A program on the real clock whose threads are sampled at each cycle's end, as read from
    `marks` (its own output, or a subscriber's for what it sends to MQTT)."""

    def __init__(self, command, marks=None, ends_cycle=is_record, stop_signal=signal.SIGINT,
                 stderr=subprocess.DEVNULL):
        self.process = subprocess.Popen(command, env=environment(CLOCK="real", SCENE="still"),
                                        stdout=subprocess.PIPE if marks is None else
                                        subprocess.DEVNULL, stderr=stderr, text=True)
        self.started = time.monotonic()
        self.marks = marks or self.process
        self.ends_cycle = ends_cycle
        self.stop_signal = stop_signal
        self.times, self.samples = [], []
        self.pending = ""

    def take(self, text, now):
        """Reads a chunk of the marking stream; samples at each cycle's end."""
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            if self.ends_cycle(line) and len(self.times) < BLOCKS:
                self.times.append(now - self.started)
                self.samples.append(thread_counters(self.process.pid))

    def stop(self):
        self.memory = (status_kib(self.process.pid, "VmHWM"), status_kib(self.process.pid, "RssAnon"))
        self.process.send_signal(self.stop_signal)
        try:
            self.process.communicate(timeout=SILENCE_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        if self.marks is not self.process:
            self.marks.kill()
            self.marks.wait()

    def cycles(self):
        return len(self.times) - 2

    def period(self):
        return (self.times[-1] - self.times[1]) / self.cycles()

    def per_cycle(self, threads, field):
        """A counter's rise per cycle, summed over the given threads (None: all)."""
        first, last = self.samples[1], self.samples[-1]
        chosen = [tid for tid in last if threads is None or tid in threads]
        return sum(last[tid][field] - first.get(tid, (0, 0))[field] for tid in chosen) / self.cycles()

    def main_thread(self):
        return {self.process.pid}

    def other_threads(self):
        return set(self.samples[-1]) - self.main_thread()


# A program that shows no cycle's end for this long has hung or failed to start.
SILENCE_LIMIT_SECONDS = 60


def watch(children, until=lambda: False):
    """Reads every child's marking stream at once until each has shown BLOCKS cycle ends, or until
    until() holds."""
    pending = {child.marks.stdout.fileno(): child for child in children
               if len(child.times) < BLOCKS}
    while pending and not until():
        ready, _, _ = select.select(list(pending), [], [], SILENCE_LIMIT_SECONDS)
        if not ready:
            silent = sorted({" ".join(child.process.args) for child in pending.values()})
            raise SystemExit(f"run-bench: no cycle from {'; '.join(silent)} in "
                             f"{SILENCE_LIMIT_SECONDS} s")
        for fd in ready:
            child = pending[fd]
            chunk = os.read(fd, 65536)
            child.take(chunk.decode(errors="replace"), time.monotonic())
            if not chunk or len(child.times) >= BLOCKS:
                del pending[fd]


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_broker(folder):
    port = free_loopback_port()
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as file:
        file.write(f"persistence false\nuser root\nallow_anonymous true\nlistener {port} 127.0.0.1\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", config],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.01)
    return broker, port


def subscribe_to_states(port, node):
    """A subscriber to the node's states, whose lines mark its cycles."""
    return subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                             f"envmon/{node}/state"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


def start_mqtt_publisher(port, node, subscriber):
    """envmon-publish-sim sending every cycle's state; its cycles are the states `subscriber`
    receives."""
    return Measured([os.path.join(BUILD, "envmon-publish-sim"), "--mqtt",
                     f"mqtt://127.0.0.1:{port}", "--node", node, "--interval", "0"],
                    marks=subscriber, stop_signal=signal.SIGINT)


def traced_cycle_period(trace_path):
    """Mean board time between the cycles' first reads (the BME280's data), from the second on."""
    with open(trace_path) as trace:
        starts = [float(line.split()[0]) for line in trace if " w f7 " in line]
    return (starts[-1] - starts[1]) / (len(starts) - 2)


def silent_broker_period_ratio(board_seconds=8):
    """The publisher's cycle period on the real clock, every cycle sent to a broker that takes the
    connection and never answers, over the console monitor's beside it."""
    with tempfile.TemporaryDirectory() as folder, socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        url = f"mqtt://127.0.0.1:{silent.getsockname()[1]}"

        def start(name, arguments):
            trace = os.path.join(folder, f"{name}-{len(os.listdir(folder))}.trace")
            open(trace, "w").close()
            child = subprocess.Popen([os.path.join(BUILD, name)] + arguments,
                                     env=environment(CLOCK="real", SCENE="still",
                                                     STOP_AFTER=board_seconds, TRACE=trace),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            child.trace = trace
            return child

        pairs = [(start("envmon-publish-sim", ["--mqtt", url, "--node", "bench", "--interval", "0"]),
                  start("envmon-sim", [])) for _ in range(RUNS)]
        ratios = []
        for publisher, monitor in pairs:
            publisher.wait()
            monitor.wait()
            ratios.append(traced_cycle_period(publisher.trace) / traced_cycle_period(monitor.trace))
        return median(ratios)


def blocked_stdout_sigint_seconds():
    """Seconds from SIGINT to the monitor's exit while it is blocked writing to a full pipe."""
    reader, writer = os.pipe()
    child = subprocess.Popen([SIM], env=environment(CLOCK="virtual"), stdout=writer,
                             stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        wchan = f"/proc/{child.pid}/wchan"
        for _ in range(10000):
            with open(wchan) as file:
                if "pipe_write" in file.read():
                    break
            time.sleep(0.001)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        child.wait()
        return time.monotonic() - sent
    finally:
        os.close(reader)


HALT_SECONDS = 4.0


def main_thread_seconds(pid):
    """Processor time of the process's main thread alone: the halt is the monitor's own wait, while
    lgpio's event thread goes on polling the open chip 50 times a second beside it, as on the Pi."""
    return thread_counters(pid)[pid][0] / 1e9


def start_halt():
    child = subprocess.Popen([os.path.join(BUILD, "bench", "halt_probe")],
                             env=environment(CLOCK="real"), stdout=subprocess.DEVNULL)
    time.sleep(1.0)
    child.marks = (main_thread_seconds(child.pid), time.monotonic())
    return child


def finish_halt(child):
    time.sleep(max(0.0, child.marks[1] + HALT_SECONDS - time.monotonic()))
    share = (main_thread_seconds(child.pid) - child.marks[0]) / (time.monotonic() - child.marks[1])
    child.send_signal(signal.SIGINT)
    child.wait()
    return share


def virtual_throughput(board_seconds):
    start = time.monotonic()
    out = subprocess.run([SIM], env=environment(CLOCK="virtual", SCENE="room",
                                                STOP_AFTER=board_seconds),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return out.count(SEPARATOR) / (time.monotonic() - start)


def benchmark_costs(executable):
    """(name, processor ns per call) of each Google Benchmark in an executable, none when not
    built: processor time, which a busy machine does not stretch as it does the wall time. A
    benchmark that measures it itself reports it as its manual time."""
    path = os.path.join(BUILD, "bench", executable)
    if not os.path.exists(path):
        return []
    out = subprocess.run([path, "--benchmark_format=csv"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[0].startswith('"') and fields[0] != '"name"':
            name = fields[0].strip('"')
            rows.append((name, float(fields[2] if name.endswith("/manual_time") else fields[3])))
    return rows


def in_turn(run, *starts):
    """Calls start(run) for each of `starts` in turn, the other way round in every other run."""
    for start in starts[::-1] if run % 2 else starts:
        start(run)


# Processor time per cycle against the floor's, measured side by side.
CONSOLE_TARGET = 2.0      # the console monitor's own thread
JSON_LINES_TARGET = 2.0   # envmon-publish-sim writing JSON Lines, all its threads
MQTT_TARGET = 2.3         # envmon-publish-sim sending every cycle to MQTT, all its threads
MQTT_OVER_JSON_LINES_TARGET = 1.15
# The publisher's main thread wakes for the cycle's waits and bus time (the floor's wake-ups) and
# at most once more for its work; an output's thread for a record queued and what its delivery
# waits for (the MQTT network thread: the socket taking the state, the broker's acknowledgement).
MAIN_THREAD_EXTRA_WAKE_UPS = 1.0
OUTPUT_THREAD_WAKE_UPS = 3.0


def main():
    # A shell starts a background job with SIGINT ignored, and the programs started here would
    # inherit that: the floors have no handler of their own, and each would then be waited for
    # SILENCE_LIMIT_SECONDS at its stop before being killed.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rows = []

    def row(name, value, target=None, unit=""):
        verdict = "" if target is None else ("pass" if value <= target else "FAIL")
        shown_target = "" if target is None else f"<= {target:.6g}"
        rows.append((name, f"{value:.6g}{unit}", shown_target, verdict))

    def us(ns):
        return ns / 1000

    has_publisher = os.path.exists(os.path.join(BUILD, "envmon-publish-sim"))
    has_broker = has_publisher and os.path.exists("/usr/sbin/mosquitto")
    with tempfile.TemporaryDirectory() as folder:
        console_schedule = cycle_schedule("envmon-sim", folder)
        floor = os.path.join(BUILD, "bench", "floor_probe")
        publisher = os.path.join(BUILD, "envmon-publish-sim")
        publisher_schedule = cycle_schedule("envmon-publish-sim", folder) if has_publisher else None
        # Everything runs side by side, so that a busy machine weighs on the programs and on their
        # floors alike: they mostly sleep. Programs started together run their cycles in step and
        # share what they have just brought into the caches, so every program starts in the same
        # company as what it is compared with: one of each kind in turn, in either order. The
        # monitors start first, and the rest once they have shown their first block, so that
        # their start-up is theirs alone.
        monitors, console_floors, publishers, publisher_floors, mqtt_publishers = [], [], [], [], []
        broker, port, subscribers = None, None, []

        def everyone():
            return monitors + console_floors + publishers + publisher_floors + mqtt_publishers

        def monitor(run):
            monitors.append(Measured([SIM], ends_cycle=is_block))

        def console_floor(run):
            console_floors.append(Measured([floor, console_schedule], ends_cycle=bool))

        def json_lines(run):
            publishers.append(Measured([publisher], stop_signal=signal.SIGTERM))

        def publisher_floor(run):
            publisher_floors.append(Measured([floor, publisher_schedule], ends_cycle=bool))

        def mqtt(run):
            if has_broker:
                mqtt_publishers.append(start_mqtt_publisher(port, f"bench{run}", subscribers[run]))

        for run in range(RUNS):
            in_turn(run, monitor, console_floor)
        try:
            watch(monitors + console_floors, until=lambda: all(child.times for child in monitors))
            if has_broker:
                broker, port = start_broker(folder)
                subscribers = [subscribe_to_states(port, f"bench{run}") for run in range(RUNS)]
            for run in range(RUNS if has_publisher else 0):
                in_turn(run, json_lines, publisher_floor, mqtt)
            watch(everyone())
        finally:
            for child in everyone():
                child.stop()
            if broker:
                broker.kill()
                broker.wait()

    def processor_us(children, threads=lambda child: None):
        return median(us(child.per_cycle(threads(child), 0)) for child in children)

    def wake_ups(children, threads=lambda child: None):
        return median(child.per_cycle(threads(child), 1) for child in children)

    def main_thread(child):
        return child.main_thread()

    def other_threads(child):
        return child.other_threads()

    def threads(child, kind):
        count = len(other_threads(child))
        return f"{kind} thread" if count == 1 else f"{count} {kind} threads"

    period = median(child.period() for child in monitors)
    row("cycle period / required waits and bus time per cycle", period / CYCLE_SECONDS, 1.01)
    row("first block / start-up, its bus time and one cycle",
        median(child.times[0] for child in monitors) / FIRST_BLOCK_SECONDS, 1.01)

    console_floor = processor_us(console_floors)
    console_own = processor_us(monitors, main_thread)
    row("envmon-sim's floor: processor per cycle, sleeping its waits and bus time", console_floor,
        unit=" us")
    row("processor per cycle, envmon-sim's own thread", console_own, unit=" us")
    row("processor per cycle, envmon-sim's own thread / its floor", console_own / console_floor,
        CONSOLE_TARGET)
    row("processor per cycle, envmon-sim as a whole", processor_us(monitors), unit=" us")
    row("envmon-sim's floor: wake-ups per cycle", wake_ups(console_floors))
    row("wake-ups per cycle, envmon-sim's own thread", wake_ups(monitors, main_thread))
    row(f"wake-ups per cycle, envmon-sim's {threads(monitors[0], 'library')}",
        wake_ups(monitors, other_threads))

    if publishers:
        publisher_floor = processor_us(publisher_floors)
        floor_wake_ups = wake_ups(publisher_floors)
        json_lines = processor_us(publishers)
        row("envmon-publish-sim's floor: processor per cycle, sleeping its waits and bus time",
            publisher_floor, unit=" us")
        row("envmon-publish-sim's floor: wake-ups per cycle", floor_wake_ups)
        row("processor per cycle, envmon-publish-sim to JSON Lines", json_lines, unit=" us")
        row("processor per cycle, envmon-publish-sim to JSON Lines / its floor",
            json_lines / publisher_floor, JSON_LINES_TARGET)
        row("wake-ups per cycle, envmon-publish-sim to JSON Lines, main thread",
            wake_ups(publishers, main_thread), floor_wake_ups + MAIN_THREAD_EXTRA_WAKE_UPS)
        if other_threads(publishers[0]):
            row(f"wake-ups per cycle, envmon-publish-sim to JSON Lines, "
                f"its {threads(publishers[0], 'output')}", wake_ups(publishers, other_threads),
                OUTPUT_THREAD_WAKE_UPS)
        row("envmon-publish-sim's processor per cycle / envmon-sim's",
            json_lines / processor_us(monitors), 1.0)
    if mqtt_publishers:
        mqtt = processor_us(mqtt_publishers)
        row("processor per cycle, envmon-publish-sim to MQTT every cycle", mqtt, unit=" us")
        row("processor per cycle, envmon-publish-sim to MQTT every cycle / its floor",
            mqtt / publisher_floor, MQTT_TARGET)
        row("processor per cycle, envmon-publish-sim to MQTT every cycle / to JSON Lines",
            mqtt / json_lines, MQTT_OVER_JSON_LINES_TARGET)
        row("wake-ups per cycle, envmon-publish-sim to MQTT, main thread",
            wake_ups(mqtt_publishers, main_thread), floor_wake_ups + MAIN_THREAD_EXTRA_WAKE_UPS)
        row(f"wake-ups per cycle, envmon-publish-sim to MQTT, "
            f"its {threads(mqtt_publishers[0], 'network')}",
            wake_ups(mqtt_publishers, other_threads), OUTPUT_THREAD_WAKE_UPS)
        row("peak resident memory, envmon-publish-sim to MQTT",
            median(child.memory[0] for child in mqtt_publishers) / 1024, None, " MiB")
    if publishers:
        row("cycle period to a broker that never answers / envmon-sim's", silent_broker_period_ratio(),
            1.01)
    row("SIGINT to exit while standard output is blocked", median(
        blocked_stdout_sigint_seconds() for _ in range(RUNS)), 0.25, " s")
    row("processor / wall, halt (the main thread)", median(side_by_side(start_halt, finish_halt, 3)), 0.0001)
    row("peak resident memory, envmon-sim", median(child.memory[0] for child in monitors) / 1024,
        4.0, " MiB")
    row("anonymous resident memory, envmon-sim",
        median(child.memory[1] for child in monitors) / 1024, None, " MiB")
    row("virtual clock: report cycles per wall second", virtual_throughput(3600))
    for name, ns in benchmark_costs("compute_bench"):
        row(f"{name} per call", ns, None, " ns")
    for name, ns in benchmark_costs("voc_index_bench"):
        row(f"{name}: VOC index, one sample", ns, 1000.0, " ns")
    for name, ns in benchmark_costs("record_bench"):
        row(f"{name}: one record built and written", ns, 5000.0, " ns")
    web_bench.rows(BUILD, row, benchmark_costs)

    print(f"required per cycle {CYCLE_SECONDS:.5f} s ({CYCLE_WAIT_SECONDS:.3f} s of waits, "
          f"{bus_seconds(CYCLE_TRANSFERS) * 1000:.2f} ms on the bus at {BUS_HZ // 1000} kHz); to the "
          f"first block {FIRST_BLOCK_SECONDS:.5f} s; measured period {period:.5f} s; medians of "
          f"{RUNS} runs side by side, each over {BLOCKS - 2} cycles; a floor sleeps its program's "
          f"cycle and does nothing else")
    widths = [max(len(r[i]) for r in rows + [("figure", "value", "target", "")]) for i in range(4)]
    print("  ".join(h.ljust(w) for h, w in zip(("figure", "value", "target", "result"), widths)))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
    return 1 if any(r[3] == "FAIL" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
