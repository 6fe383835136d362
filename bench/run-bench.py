#!/usr/bin/env python3
"""Measures envmon-sim and prints one table of ratios, each checked against its target."""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SIM = os.path.join(BUILD, "envmon-sim")
SEPARATOR = b"\r\n /-------------------------------------------------------------/ \r\n"


def environment(**settings):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({"ENVMON_SIM_" + name: str(value) for name, value in settings.items()})
    return env


def processor_seconds(pid, tasks=None):
    """Processor time of the process's threads (all, or the given ones), to the nanosecond
    (schedstat's first field)."""
    total = 0
    for task in tasks or os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
            total += int(schedstat.read().split()[0])
    return total / 1e9


def main_thread_seconds(pid):
    """Processor time of the process's main thread alone: the halt is the monitor's own wait, while
    lgpio's event thread goes on polling the open chip 50 times a second beside it, as on the Pi."""
    return processor_seconds(pid, [str(pid)])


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
RUNS = 5
# Blocks (records) per run: the period and the processor share are taken from the second on.
BLOCKS = 12


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def side_by_side(start, finish, runs=RUNS):
    """Starts `runs` children with start(), then returns finish(child) of each."""
    children = [start() for _ in range(runs)]
    return [finish(child) for child in children]


def watch(children, count):
    """Reads every child at once; per child, the wall times (since its start) and the process's
    processor times at each of its first `count` separators (its blocks or records)."""
    pending = {child.stdout.fileno(): child for child in children}
    for child in children:
        child.seen, child.times, child.cpu = b"", [], []
    while pending:
        ready, _, _ = select.select(list(pending), [], [])
        for fd in ready:
            child = pending[fd]
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            child.seen += chunk
            while child.separator in child.seen and len(child.times) < count:
                child.seen = child.seen.split(child.separator, 1)[1]
                child.times.append(now - child.started)
                child.cpu.append(processor_seconds(child.pid))
            if not chunk or len(child.times) >= count:
                del pending[fd]


def start_program(name, stop_signal=signal.SIGINT, separator=SEPARATOR):
    child = subprocess.Popen([os.path.join(BUILD, name)], env=environment(CLOCK="real", SCENE="still"),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    child.started = time.monotonic()
    child.stop_signal = stop_signal
    child.separator = separator
    return child


def stop(child):
    child.send_signal(child.stop_signal)
    child.communicate()


def real_clock_run(child):
    """First block, period and processor share of envmon-sim on the real clock, with its memory."""
    times, cpu = child.times, child.cpu
    peak_kib, anon_kib = status_kib(child.pid, "VmHWM"), status_kib(child.pid, "RssAnon")
    stop(child)
    span = times[-1] - times[1]
    return times[0], span / (len(times) - 2), (cpu[-1] - cpu[1]) / span, peak_kib, anon_kib


def probe_run(child, cycles=BLOCKS):
    """The monitor's own processor share: its thread's time less the board's bus-time sleeps."""
    samples = []
    for line in child.stdout:
        fields = line.split()
        if len(fields) == 3 and all(f.isdigit() for f in fields):
            samples.append([int(f) for f in fields])
            if len(samples) == cycles:
                break
    stop(child)
    (wall0, cpu0, board0), (wall1, cpu1, board1) = samples[1], samples[-1]
    return (cpu1 - cpu0 - (board1 - board0)) / (wall1 - wall0), (board1 - board0) / (wall1 - wall0)


def publisher_run(child):
    times, cpu = child.times, child.cpu
    stop(child)
    return (cpu[-1] - cpu[1]) / (times[-1] - times[1])


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def mqtt_processor_share(seconds):
    """Processor / wall of envmon-publish-sim on the real clock sending every cycle's record to a
    Mosquitto on loopback, over `seconds` after its first state has arrived."""
    port = free_loopback_port()
    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as file:
            file.write(f"persistence false\nuser root\nallow_anonymous true\nlistener {port} 127.0.0.1\n")
        broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", config],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(500):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.01)
            child = subprocess.Popen(
                [os.path.join(BUILD, "envmon-publish-sim"), "--mqtt", f"mqtt://127.0.0.1:{port}",
                 "--node", "bench", "--interval", "0"],
                env=environment(CLOCK="real", SCENE="still"),
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # "mqtt: connected" comes after the board line and the sensors line.
            for _ in range(3):
                if b"mqtt: connected" in child.stderr.readline():
                    break
            time.sleep(1.5)
            cpu0, wall0 = processor_seconds(child.pid), time.monotonic()
            time.sleep(seconds)
            share = (processor_seconds(child.pid) - cpu0) / (time.monotonic() - wall0)
            child.send_signal(signal.SIGINT)
            child.communicate()
            return share
        finally:
            broker.kill()
            broker.wait()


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
    """(name, real ns per call) of each Google Benchmark in an executable, none when not built."""
    path = os.path.join(BUILD, "bench", executable)
    if not os.path.exists(path):
        return []
    out = subprocess.run([path, "--benchmark_format=csv"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[0].startswith('"') and fields[0] != '"name"':
            rows.append((fields[0].strip('"'), float(fields[2])))
    return rows


def main():
    rows = []

    def row(name, value, target=None, unit=""):
        verdict = "" if target is None else ("pass" if value <= target else "FAIL")
        shown_target = "" if target is None else f"<= {target:g}"
        rows.append((name, f"{value:.6g}{unit}", shown_target, verdict))

    # The monitor, its probe and the publisher run side by side: they mostly sleep.
    monitors = [start_program("envmon-sim") for _ in range(RUNS)]
    probes = [start_program(os.path.join("bench", "cycle_probe")) for _ in range(RUNS)]
    publishers = []
    if os.path.exists(os.path.join(BUILD, "envmon-publish-sim")):
        publishers = [start_program("envmon-publish-sim", signal.SIGTERM, b"\n") for _ in range(RUNS)]
    watch(monitors + publishers, BLOCKS)
    runs = [real_clock_run(child) for child in monitors]
    probe = [probe_run(child) for child in probes]
    published = [publisher_run(child) for child in publishers]

    period = median(r[1] for r in runs)
    row("cycle period / required waits and bus time per cycle", period / CYCLE_SECONDS, 1.01)
    row("first block / start-up, its bus time and one cycle", median(r[0] for r in runs) /
        FIRST_BLOCK_SECONDS, 1.01)
    monitor_share = median(p[0] for p in probe)
    board_share = median(p[1] for p in probe)
    process_share = median(r[2] for r in runs)
    row("processor / wall, the monitor's report loop", monitor_share, 0.001)
    row("processor / wall, the board's bus-time sleeps", board_share)
    row("processor / wall, envmon-sim as a whole", process_share)
    if published:
        publisher_share = median(published)
        row("processor / wall, envmon-publish-sim as a whole", publisher_share)
        row("processor / wall, envmon-publish-sim less the board's", publisher_share - board_share,
            0.001)
        row("envmon-publish-sim's processor share / envmon-sim's", publisher_share / process_share,
            1.0)
        if os.path.exists("/usr/sbin/mosquitto"):
            row("processor / wall, envmon-publish-sim to MQTT, every cycle",
                mqtt_processor_share(10.0), 0.002)
    if published:
        row("cycle period to a broker that never answers / envmon-sim's", silent_broker_period_ratio(),
            1.01)
    row("SIGINT to exit while standard output is blocked", median(
        blocked_stdout_sigint_seconds() for _ in range(RUNS)), 0.25, " s")
    row("processor / wall, halt (the main thread)", median(side_by_side(start_halt, finish_halt, 3)), 0.0001)
    row("peak resident memory, envmon-sim", median(r[3] for r in runs) / 1024, 4.0, " MiB")
    row("anonymous resident memory, envmon-sim", median(r[4] for r in runs) / 1024, None, " MiB")
    row("virtual clock: report cycles per wall second", virtual_throughput(3600))
    for name, ns in benchmark_costs("compute_bench"):
        row(f"{name} per call", ns, None, " ns")
    for name, ns in benchmark_costs("voc_index_bench"):
        row(f"{name}: VOC index, one sample", ns, 1000.0, " ns")
    for name, ns in benchmark_costs("record_bench"):
        row(f"{name}: one record built and serialised", ns, 20000.0, " ns")

    print(f"required per cycle {CYCLE_SECONDS:.5f} s ({CYCLE_WAIT_SECONDS:.3f} s of waits, "
          f"{bus_seconds(CYCLE_TRANSFERS) * 1000:.2f} ms on the bus at {BUS_HZ // 1000} kHz); to the "
          f"first block {FIRST_BLOCK_SECONDS:.5f} s; measured period {period:.5f} s; medians of "
          f"{RUNS} runs")
    widths = [max(len(r[i]) for r in rows + [("figure", "value", "target", "")]) for i in range(4)]
    print("  ".join(h.ljust(w) for h, w in zip(("figure", "value", "target", "result"), widths)))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
    return 1 if any(r[3] == "FAIL" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
