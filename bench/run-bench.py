#!/usr/bin/env python3
"""Measures envmon-sim and prints one table of ratios, each checked against its target."""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SIM = os.path.join(BUILD, "envmon-sim")
SEPARATOR = b"\r\n /-------------------------------------------------------------/ \r\n"
# A BME280 data read opens every report cycle.
CYCLE_MARK = re.compile(r"0x76 w f7\b")


def environment(**settings):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({"ENVMON_SIM_" + name: str(value) for name, value in settings.items()})
    return env


def processor_seconds(pid):
    """Processor time of all the process's threads, to the nanosecond (schedstat's first field)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
            total += int(schedstat.read().split()[0])
    return total / 1e9


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


# What a cycle must wait for, whatever the drivers do: the light sensor's integration and its
# 100 ms more, the VOC measurement and the magnetometer's shortest wait for data.
SGP40_MEASURE_SECONDS = 0.250
MAGNETOMETER_SECONDS = 0.020
TSL2591_CONTROL_WRITE = re.compile(r"0x29 w a1 ([0-9a-f]{2})\b")


def required_cycle_waits(time_code):
    return (time_code + 2) * 0.100 + SGP40_MEASURE_SECONDS + MAGNETOMETER_SECONDS


def waits_from_trace():
    """Seconds of lguSleep per steady cycle and before the first block, on the virtual clock, and
    the light sensor's integration time code."""
    with tempfile.NamedTemporaryFile(suffix=".trace") as trace:
        subprocess.run([SIM], env=environment(CLOCK="virtual", SCENE="still", STOP_AFTER=60,
                                              TRACE=trace.name),
                       stdout=subprocess.DEVNULL, check=True)
        slept, marks, time_code = 0.0, [], None
        for line in open(trace.name):
            if CYCLE_MARK.search(line):
                marks.append(slept)
            control = TSL2591_CONTROL_WRITE.search(line)
            if control and not marks:
                time_code = int(control.group(1), 16) & 0x07
            fields = line.split()
            if len(fields) > 2 and fields[1] == "lguSleep":
                slept += float(fields[2])
    steady = [b - a for a, b in zip(marks[1:], marks[2:])]
    return sum(steady) / len(steady), marks[1], time_code


def real_clock_run(blocks):
    """Wall times of the first `blocks` separators on the real clock, processor and memory use."""
    start = time.monotonic()
    child = subprocess.Popen([SIM], env=environment(CLOCK="real", SCENE="still"),
                             stdout=subprocess.PIPE)
    seen, times, cpu = b"", [], []
    while len(times) < blocks:
        select.select([child.stdout], [], [])
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
        while SEPARATOR in seen:
            seen = seen.split(SEPARATOR, 1)[1]
            times.append(time.monotonic() - start)
            cpu.append(processor_seconds(child.pid))
    peak_kib = status_kib(child.pid, "VmHWM")
    anon_kib = status_kib(child.pid, "RssAnon")
    child.send_signal(signal.SIGINT)
    child.communicate()
    return times, cpu, peak_kib, anon_kib


def publisher_processor_share(records):
    """Processor / wall of envmon-publish-sim on the real clock, between its second record and
    the last of `records`."""
    child = subprocess.Popen([os.path.join(BUILD, "envmon-publish-sim")],
                             env=environment(CLOCK="real", SCENE="still"),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen, times, cpu = b"", [], []
    while len(times) < records:
        select.select([child.stdout], [], [])
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
        while b"\n" in seen:
            seen = seen.split(b"\n", 1)[1]
            times.append(time.monotonic())
            cpu.append(processor_seconds(child.pid))
    child.send_signal(signal.SIGTERM)
    child.communicate()
    return (cpu[-1] - cpu[1]) / (times[-1] - times[1])


def halt_processor_share(seconds):
    child = subprocess.Popen([os.path.join(BUILD, "bench", "halt_probe")],
                             env=environment(CLOCK="real"), stdout=subprocess.DEVNULL)
    time.sleep(1.0)
    cpu0, wall0 = processor_seconds(child.pid), time.monotonic()
    time.sleep(seconds)
    share = (processor_seconds(child.pid) - cpu0) / (time.monotonic() - wall0)
    child.send_signal(signal.SIGINT)
    child.wait()
    return share


def virtual_throughput(board_seconds):
    start = time.monotonic()
    out = subprocess.run([SIM], env=environment(CLOCK="virtual", SCENE="room",
                                                STOP_AFTER=board_seconds),
                         stdout=subprocess.PIPE, check=True).stdout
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

    made_waits, startup_waits, time_code = waits_from_trace()
    cycle_waits = required_cycle_waits(time_code)
    blocks = 16
    times, cpu, peak_kib, anon_kib = real_clock_run(blocks)
    period = (times[-1] - times[1]) / (len(times) - 2)
    row("cycle period / required waits per cycle", period / cycle_waits, 1.01)
    row("waits the drivers make / required waits", made_waits / cycle_waits, 1.01)
    row("first block / start-up and first cycle waits", times[0] / startup_waits, 1.01)
    monitor_share = (cpu[-1] - cpu[1]) / (times[-1] - times[1])
    row("processor / wall, report loop", monitor_share, 0.001)
    if os.path.exists(os.path.join(BUILD, "envmon-publish-sim")):
        publisher_share = publisher_processor_share(blocks)
        row("processor / wall, envmon-publish-sim", publisher_share, 0.001)
        row("publisher's processor share / the monitor's", publisher_share / monitor_share, 1.0)
    row("processor / wall, halt", halt_processor_share(5.0), 0.0001)
    row("peak resident memory, envmon-sim", peak_kib / 1024, 4.0, " MiB")
    row("anonymous resident memory, envmon-sim", anon_kib / 1024, None, " MiB")
    row("virtual clock: report cycles per wall second", virtual_throughput(3600))
    for name, ns in benchmark_costs("compute_bench"):
        row(f"{name} per call", ns, None, " ns")
    for name, ns in benchmark_costs("voc_index_bench"):
        row(f"{name}: VOC index, one sample", ns, 1000.0, " ns")

    print(f"required waits per cycle {cycle_waits:.3f} s (light time code {time_code}), made "
          f"{made_waits:.3f} s; start-up and first cycle {startup_waits:.3f} s, "
          f"measured period {period:.4f} s")
    widths = [max(len(r[i]) for r in rows + [("figure", "value", "target", "")]) for i in range(4)]
    print("  ".join(h.ljust(w) for h, w in zip(("figure", "value", "target", "result"), widths)))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
    return 1 if any(r[3] == "FAIL" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
