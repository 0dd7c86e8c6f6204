"""Latency from an event raised in a worker to its arrival at the task manager
(the time processCommand took the text, which the journal tasklet writes as
"received"), beside a baseline reader without a JVM; and the highest sustained
rate with no drops.

A worker raises events 4 at a fixed rate ("pace RATE COUNT"), each text
carrying its send time in nanoseconds of the realtime clock. Two readers take
them from the same queue, in turns:

- the baseline, latency_reader: a server task that reads the queue exactly as
  the container's loop does (one-second idle wait, 511-byte gets) and notes
  the time of each get; what it shows is the queue's own wake-up and the
  reader process's scheduling;
- nvela with the task manager, which stamps each event when processCommand
  takes it, before any tasklet sees it. What nvela adds to the baseline is the
  container's C++ per message, the JNI call and the JVM (its collections and
  safepoints stop the container's thread too).

For nvela the run also shows the later hand-offs: the journal tasklet's line
(written on its own thread after its queue and wake-up) and the JVM's
safepoints (from its own log, -Xlog:safepoint), with the share of the events
above p99 whose wait overlapped one. Rounds alternate between the two readers;
each figure is the median over the rounds, and the ratio is nvela's over the
baseline's. Both clocks are this machine's realtime clock.

With --collector NAME (repeatable: g1, g1-tuned, serial, shenandoah, shenandoah-soft, zgc) each
round runs the baseline and then nvela once per collector, in turns, and the
summary gives every collector's medians beside the baseline's. Every nvela run
also gives the bytes its JVM allocated per event on the event path (the
container's thread and the journal's and counter's threads, from the JVM's
per-thread counters, sampled once a second by a flight recording that records
nothing else).

    python3 latency.py --program-dir DIR --data-template DIR --work DIR --reader FILE
        [--rounds N] [--seconds S] [--rates 1000,10000,50000] [--no-ladder] [--ladder RATES]
        [--jvm-option OPTION]... [--collector NAME]... [--watch MICROS,...] [--memory EVENTS] [--idle SECONDS]
"""
import argparse
import bisect
import datetime
import functools
import json
import os
import re
import shutil
import subprocess
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import hosttest  # noqa: E402

PACE = re.compile(r"^\[\[event:4\]\];pace (\d+) (\d+) (\d+)$")
SAFEPOINT = re.compile(r"^\[(\d+)ms\].*Safepoint \"([^\"]+)\".*Total: (\d+) ns")
GC_LINE = re.compile(r"^\[(\d+)ms\].* GC\((\d+)\) (.*)$")
LADDER = (1000, 10000, 50000, 100000, 200000, 300000, 500000, 750000, 1000000, 1500000, 2000000)
# The collectors compared by --collector: the JVM's own choice on a server-class machine (G1) and
# the ones with short pauses for a small live heap. Without --collector, nvela runs under the one
# the install's options give it (shipped_collector).
COLLECTORS = {
    "g1": ["-XX:+UseG1GC"],
    "g1-tuned": ["-XX:+UseG1GC", "-XX:MaxGCPauseMillis=1", "-Xmn16m"],
    "serial": ["-XX:+UseSerialGC"],
    "shenandoah": ["-XX:+UseShenandoahGC"],
    # a soft bound on the heap makes Shenandoah collect at a small live heap instead of first
    # growing the heap by a few hundred megabytes of garbage
    "shenandoah-soft": ["-XX:+UseShenandoahGC", "-XX:SoftMaxHeapSize=96m"],
    "zgc": ["-XX:+UseZGC"],
}
# The threads every event passes through: the container's (it calls processCommand) and the
# tasklets that take every event.
EVENT_THREADS = ("main", "tasklet-journal", "tasklet-counter")
ALLOCATION_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="allocation per thread">
  <event name="jdk.ThreadAllocationStatistics">
    <setting name="enabled">true</setting>
    <setting name="period">1 s</setting>
  </event>
</configuration>
"""
# The host setting both readers take their queue watch from.
WATCH_SETTING = "VELA_QueueWatchMicros"
OPTIONS = None


def parse_options():
    p = argparse.ArgumentParser()
    p.add_argument("--reader", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--rates", default="1000,10000,50000",
                   help="RATE or RATE:SECONDS, comma-separated: a rate with its own length overrides --seconds")
    p.add_argument("--no-ladder", action="store_true")
    p.add_argument("--ladder", default=",".join(str(r) for r in LADDER), help="the ladder's rates")
    p.add_argument("--jvm-option", action="append", default=[],
                   help="one more line for nvela's JVM options file, e.g. -XX:ParallelGCThreads=2")
    p.add_argument("--memory", type=int, default=0, metavar="EVENTS",
                   help="only measure nvela's resident memory idle and after EVENTS events at 50,000/s")
    p.add_argument("--idle", type=float, default=0, metavar="SECONDS",
                   help="only measure the processor nvela's threads use that long while no event comes")
    p.add_argument("--stamps", metavar="DIR", default="",
                   help="write every nvela run's events to DIR, a line each: sent, taken by processCommand, journal"
                        " line written (ns of the realtime clock), to set beside a trace of the same run")
    p.add_argument("--collector", action="append", default=[], choices=sorted(COLLECTORS),
                   help="compare this collector (repeat for more); the rounds take them in turns")
    p.add_argument("--property", action="append", default=[], metavar="KEY=VALUE",
                   help="one more line for nvela's profile, e.g. framework.vela.tasklet.spin.micros=200")
    p.add_argument("--watch", default="",
                   help="comma-separated spans in microseconds for the host setting " + WATCH_SETTING + ", how"
                        " long both readers watch an emptied queue in a dense stream: each round runs both readers"
                        " once per span, in turns (default: the setting unset, as installed)")
    return p.parse_known_args()[0]


def shipped_collector():
    """The collector options the install gives the container, as the build wrote them."""
    path = os.path.join(os.path.dirname(os.path.abspath(hosttest.ARGS.data_template)), "jvm-collector.options")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def iso_ns(text):
    # the flight recording's times: 2026-12-20T20:30:16.207100991Z
    return instant_ns(text)


def instant_ns(text):
    # 2026-12-20T05:30:01.123456Z, a fraction of 0 to 9 digits
    m = re.match(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$", text)
    fraction = (m.group(2) or "").ljust(9, "0")[:9]
    return epoch_seconds(m.group(1)) * 1000000000 + int(fraction)


@functools.lru_cache(maxsize=4096)
def epoch_seconds(text):
    # millions of lines share a few seconds: each is parsed once
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc).timestamp())


def string_bytes(text):
    """What the JVM allocates for the Java string of an ASCII text: the object (24 bytes with
    compressed references) and its byte array (16 bytes of header), each a multiple of 8."""
    return 24 + (16 + len(text) + 7) // 8 * 8


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * (len(sorted_values) - 1)))))
    return sorted_values[k]


def figures(latencies_ms):
    s = sorted(latencies_ms)
    return {"n": len(s), "p50": percentile(s, 50), "p99": percentile(s, 99), "p99.9": percentile(s, 99.9),
            "max": s[-1] if s else float("nan")}


def queue_dropped(host):
    for l in host.run("show queues"):
        m = re.match(r"^MQ\$VELA .* dropped (\d+)", l)
        if m:
            return int(m.group(1))
    return 0


def pace(host, rate, seconds):
    count = int(rate * seconds)
    out = host.run("pace %d %d" % (rate, count), timeout=count / rate + 120)
    reached = 0.0
    for l in out:
        m = re.search(r"ok raised (\d+) in ([0-9.]+) s", l)
        if m and float(m.group(2)) > 0:
            reached = int(m.group(1)) / float(m.group(2))
    host.run("wait drained MQ$VELA 60", timeout=90)
    return count, reached


# ------------------------------------------------------------ the baseline


def watch_setting(watch):
    """The host.ini line giving both readers the span watch (None: the setting unset)."""
    return "" if watch is None else "%s=%d\n" % (WATCH_SETTING, watch)


class ReaderRun:
    def __init__(self, make, watch=None):
        self.host = make("bench-reader", workers=1, tasks="", ini_extra=watch_setting(watch))
        self.dir = os.path.join(self.host.data, "reports")
        os.makedirs(self.dir)
        mark = len(self.host.lines)
        self.host.run("load %s VELA %s" % (OPTIONS.reader, self.dir))
        m, _ = self.host.wait_line(r"task \S+ started \(pid (\d+)\)", hosttest.WAIT, mark)
        self.pid = int(m.group(1))
        self.host.wait_queue()
        self.reports = 0

    def measure(self, rate, seconds):
        cpu_before, start = process_cpu_ns(self.pid), time.monotonic()
        sent, reached = pace(self.host, rate, seconds)
        cpu = (process_cpu_ns(self.pid) - cpu_before) / (time.monotonic() - start) / 1e7
        self.reports += 1
        name = "r%d" % self.reports
        self.host.run('@1 raise 4 t:"report %s"' % name)
        path = os.path.join(self.dir, name + ".txt")
        deadline = time.monotonic() + 120
        while not os.path.exists(path):
            hosttest.check(time.monotonic() < deadline, "the baseline reader wrote no report %s" % name)
            time.sleep(0.05)
        with open(path) as f:
            lat = [int(l) / 1e6 for l in f if l.strip()]
        os.remove(path)
        r = figures(lat)
        r.update(sent=sent, reached=reached, cpu=cpu)
        return r

    def end(self):
        self.host.run("tell latency_reader close")
        self.host.quit()
        self.host.clean()


# ------------------------------------------------------------------ nvela


class SafepointLog:
    """The JVM's safepoints as (start ms, end ms) in realtime milliseconds."""

    def __init__(self, path):
        self.path = path

    def windows(self):
        spans = []
        if not os.path.exists(self.path):
            return spans
        with open(self.path, errors="replace") as f:
            for l in f:
                m = SAFEPOINT.match(l)
                if m:
                    end = int(m.group(1))
                    spans.append((end - int(m.group(3)) / 1e6, end, m.group(2)))
        spans.sort()
        return spans


def collections(path, first_ms, last_ms):
    """The collector's cycles that logged a line between first_ms and last_ms (realtime ms), and how
    many of those lines were pauses: with too few cycles in a run it says nothing of a collector."""
    cycles, pauses = set(), 0
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            for l in f:
                m = GC_LINE.match(l)
                if m and first_ms <= int(m.group(1)) <= last_ms:
                    cycles.add(int(m.group(2)))
                    pauses += m.group(3).startswith("Pause")
    return len(cycles), pauses


def overlapping(spans, starts, intervals):
    """How many of the intervals (send ms, arrival ms) overlap a span."""
    n = 0
    for a, b in intervals:
        i = bisect.bisect_right(starts, b) - 1
        while i >= 0 and spans[i][1] >= a - 1:  # the log's times are whole milliseconds
            if spans[i][0] <= b:
                n += 1
                break
            i -= 1
    return n


class Allocations:
    """Bytes allocated per thread over time, from the JVM's own per-thread counters, sampled by a
    flight recording that records only them."""

    def __init__(self, work):
        self.settings = os.path.join(work, "allocation.jfc")
        self.dump = os.path.join(work, "allocation.jfr")
        with open(self.settings, "w") as f:
            f.write(ALLOCATION_SETTINGS)

    def option(self):
        return "-XX:StartFlightRecording=name=allocation,settings=%s" % self.settings

    def per_event(self, pid, start_ns, end_ns, events):
        """Bytes per event the event threads allocated from the last sample before start_ns to the
        first after end_ns; nan when the recording could not be read."""
        deadline = time.monotonic() + 5
        while True:
            samples = self.samples(pid)
            if samples is None:
                return float("nan")
            if any(t >= end_ns for t, _, _ in samples) or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        total = 0
        for thread in EVENT_THREADS:
            mine = sorted((t, n) for t, name, n in samples if name == thread)
            before = [n for t, n in mine if t <= start_ns]
            after = [n for t, n in mine if t >= end_ns]
            if not before or not after:
                return float("nan")
            total += after[0] - before[-1]
        return total / events if events else float("nan")

    def samples(self, pid):
        if os.path.exists(self.dump):
            os.remove(self.dump)
        done = subprocess.run(["jcmd", str(pid), "JFR.dump", "name=allocation", "filename=" + self.dump],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if done.returncode != 0 or not os.path.exists(self.dump):
            return None
        out = subprocess.run(["jfr", "print", "--json", "--events", "jdk.ThreadAllocationStatistics", self.dump],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        try:
            events = json.loads(out.stdout)["recording"]["events"]
        except (ValueError, KeyError):
            return None
        return [(iso_ns(e["values"]["startTime"]), (e["values"]["thread"] or {}).get("javaName"),
                 e["values"]["allocated"]) for e in events]


def thread_times(pid):
    """Per thread of the process, by name: (processor ns, ns waited runnable for a processor, times
    scheduled in), summed over threads of one name."""
    times = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base) if os.path.isdir(base) else []:
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(base, tid, "schedstat")) as f:
                run, wait, slices = (int(v) for v in f.read().split()[:3])
        except (OSError, ValueError):
            continue  # the thread ended
        old = times.get(name, (0, 0, 0))
        times[name] = (old[0] + run, old[1] + wait, old[2] + slices)
    return times


def thread_report(before, after, seconds, top=6):
    """The busiest threads over a run: share of one processor, and the mean wait for a processor
    each time one was scheduled in."""
    rows = []
    for name, (run, wait, slices) in after.items():
        r0, w0, s0 = before.get(name, (0, 0, 0))
        if slices - s0 > 0:
            rows.append((run - r0, name, (wait - w0) / (slices - s0)))
    rows.sort(reverse=True)
    return ", ".join("%s %.0f%% (waits %.0f us)" % (name, run / seconds / 1e7, wait / 1e3)
                     for run, name, wait in rows[:top])


class NvelaRun:
    def __init__(self, make, tasklet_queue=None, collector_options=None, plain=False, watch=None):
        """collector_options: None for the collector the install gives the container. plain: the
        JVM gets only the given options (no safepoint log, no flight recording), and nothing is
        raised before the run's first measurement."""
        if collector_options is None:
            collector_options = shipped_collector()
        os.makedirs(hosttest.ARGS.work, exist_ok=True)
        work = tempfile.mkdtemp(prefix="jvm-", dir=hosttest.ARGS.work)
        self.work = work
        options = os.path.join(work, "jvm.options")
        self.safepoints = SafepointLog(os.path.join(work, "safepoints.log"))
        self.gc_log = os.path.join(work, "gc.log")
        self.allocations = Allocations(work)
        with open(options, "w") as f:
            if not plain:
                f.write("-Xlog:safepoint:file=%s:timemillis\n" % self.safepoints.path)
                f.write("-Xlog:gc:file=%s:timemillis\n" % self.gc_log)
                f.write(self.allocations.option() + "\n")
            for option in list(collector_options) + OPTIONS.jvm_option:
                f.write(option + "\n")
        self.host = make("bench-nvela", workers=1, tasks="",
                         ini_extra="VELA_JavaOptionsFile=%s\n%s" % (options, watch_setting(watch)))
        with open(os.path.join(self.host.data, "osgi-vela", "profiles", "default.properties"), "a") as f:
            # the journal is read back whole: no rotation during the run
            f.write("\ncomponent.journal.rotate.bytes = 1000000000000\n")
            if tasklet_queue:
                f.write("framework.vela.tasklet.queue = %d\n" % tasklet_queue)
            for line in OPTIONS.property:
                f.write(line + "\n")
        mark = len(self.host.lines)
        self.host.run("load nvela -profile default")
        self.pid = self.host.task_pid(mark)
        self.host.wait_queue()
        self.sentinels = 0
        self.journal_offset = 0
        self.stats_seen = 0
        self.tasklet_drops = 0
        if not plain:
            self.warm_up()

    def warm_up(self):
        # The JIT compiles the event path before anything is measured, and sees the sentinel and
        # the stats call that end every measurement more than once: code compiled before it met
        # them is thrown away at the first of them and compiled again, which would otherwise fall
        # into the first measurement (a few hundred milliseconds at a fraction of the speed).
        for rate, seconds in ((2000, 2), (20000, 1), (50000, 1)):
            pace(self.host, rate, seconds)
            self.sentinel()
            self.tasklet_drops = self.journal_dropped()

    def sentinel(self, take=None):
        """Everything raised before has reached the journal once the sentinel has. A sentinel that
        found the journal's queue full was dropped, so it is raised again until one arrives. Each
        journal line that arrived meanwhile goes to take, read once: a step of millions of events
        is never held whole."""
        self.sentinels += 1
        text = "bench-%d" % self.sentinels
        mark = '"raw":"[[event:4]];%s"' % text
        for _ in range(100):
            self.host.run('@1 raise 4 t:"%s"' % text)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                seen = False
                for l in self.new_journal_lines():
                    if take:
                        take(l)
                    seen = seen or mark in l
                if seen:
                    return
                time.sleep(0.05)
        raise hosttest.Failure("sentinel %s never reached the journal" % text)

    def new_journal_lines(self):
        """The journal's whole lines written since the last call (it is not rotated in a run)."""
        path = os.path.join(self.host.data, "vela-journal.jsonl")
        if not os.path.exists(path):
            return
        with open(path, "rb") as f:
            f.seek(self.journal_offset)
            while True:
                chunk = f.read(16 << 20)
                end = chunk.rfind(b"\n") + 1
                if end == 0:
                    return
                self.journal_offset += end
                f.seek(self.journal_offset)
                for l in chunk[:end].decode("utf-8", errors="replace").split("\n")[:-1]:
                    yield l

    def journal_dropped(self):
        self.host.run("tell nvela stats")
        for _ in range(400):
            found = re.findall(r"journal: \d+ queued, \d+ done, \d+ failed, (\d+) dropped", self.host.host_log())
            if len(found) > self.stats_seen:
                self.stats_seen = len(found)
                return int(found[-1])
            self.host.run("sleep 25")
        return -1

    def measure(self, rate, seconds):
        for _ in self.new_journal_lines():
            pass
        queue_before = queue_dropped(self.host)
        threads_before, faults_before = thread_times(self.pid), minor_faults(self.pid)
        start_ns = time.time_ns()
        sent, reached = pace(self.host, rate, seconds)
        end_ns = time.time_ns()
        threads = thread_report(threads_before, thread_times(self.pid), (end_ns - start_ns) / 1e9)
        threads += "; %d minor page faults" % (minor_faults(self.pid) - faults_before)
        lat, written, intervals, strings, stamps = [], [], [], 0, []

        def take(line):
            nonlocal strings
            if '"raw":"[[event:4]];pace ' not in line:
                return
            e = json.loads(line)
            m = PACE.match(e.get("raw", ""))
            if m:
                strings += string_bytes(e["raw"])
                send = int(m.group(3))
                arrival = instant_ns(e["received"])
                if OPTIONS.stamps:
                    stamps.append("%d %d %d\n" % (send, arrival, instant_ns(e["time"])))
                lat.append((arrival - send) / 1e6)
                written.append((instant_ns(e["time"]) - send) / 1e6)
                intervals.append((send / 1e6, arrival / 1e6))
        self.sentinel(take)
        drops = self.journal_dropped()
        tasklet_drops = drops - self.tasklet_drops
        self.tasklet_drops = drops
        if OPTIONS.stamps:
            os.makedirs(OPTIONS.stamps, exist_ok=True)
            with open(os.path.join(OPTIONS.stamps, "nvela-%d-%d.txt" % (rate, start_ns)), "w") as f:
                f.writelines(stamps)
        r = figures(lat)
        w = figures(written)
        r.update(bytes_per_event=self.allocations.per_event(self.pid, start_ns, end_ns, sent),
                 string_bytes=strings / len(lat) if lat else float("nan"))
        r.update(threads=threads, sent=sent, reached=reached, queue_drops=queue_dropped(self.host) - queue_before,
                 tasklet_drops=tasklet_drops, written_p50=w["p50"], written_p99=w["p99"], written_p999=w["p99.9"])
        # which of the slow ones waited through a safepoint of the JVM
        spans = self.safepoints.windows()
        cut = r["p99"]
        slow = [iv for iv, l in zip(intervals, lat) if l > cut]
        first, last = (intervals[0][0], intervals[-1][1]) if intervals else (0, 0)
        inside = [s for s in spans if first <= s[1] and s[0] <= last]
        r["gc_cycles"], r["gc_pauses"] = collections(self.gc_log, first, last)
        r.update(slow=len(slow), slow_in_safepoint=overlapping(spans, [s[0] for s in spans], slow),
                 safepoints=len(inside), safepoint_max_ms=max((s[1] - s[0] for s in inside), default=0.0),
                 safepoint_kinds=sorted({s[2] for s in inside}))
        return r

    def end(self):
        self.host.quit()
        self.host.clean()
        shutil.rmtree(self.work, ignore_errors=True)


# ---------------------------------------------------------------- reporting


def median_of(runs, key):
    return statistics.median(r[key] for r in runs)


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name (empty when the process is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()
    except OSError:
        return []


def process_cpu_ns(pid):
    """Processor time the process has used, all its threads, in ns."""
    fields = process_stat(pid)
    return (int(fields[11]) + int(fields[12])) * 1000000000 // os.sysconf("SC_CLK_TCK") if fields else 0


def minor_faults(pid):
    """Page faults the process took that needed no read (a page of the queue's ring or the heap touched
    for the first time, or taken away by the kernel and given back)."""
    fields = process_stat(pid)
    return int(fields[7]) if fields else 0


def watch_label(name, watch):
    return name if watch is None else "%s/w%d" % (name, watch)


def side_by_side(make, rates, rounds, seconds, variants, watches):
    """seconds: how long each rate runs, by rate; watches: the queue watch spans to run each reader
    with (None: the setting unset)."""
    print("== latency, event raised in a worker to the reader; %d round(s) of %s s per rate, %d cores, running on %s,"
          " load %.1f" % (rounds, "/".join("%g" % seconds[r] for r in rates), os.cpu_count(), ",".join(str(c) for c in sorted(os.sched_getaffinity(0))),
                          os.getloadavg()[0]))
    base = {(w, rate): [] for w in watches for rate in rates}
    vela = {(w, name, rate): [] for w in watches for name, _ in variants for rate in rates}
    for n in range(rounds):
        for w in watches:
            reader = ReaderRun(make, watch=w)
            for rate in rates:
                r = reader.measure(rate, seconds[rate])
                base[(w, rate)].append(r)
                print("round %d %-10s %7d/s: received %d of %d; p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms;"
                      " reader %.0f%% of a processor (load %.1f)"
                      % (n + 1, watch_label("baseline", w), rate, r["n"], r["sent"], r["p50"], r["p99"], r["p99.9"],
                         r["max"], r["cpu"], os.getloadavg()[0]))
                sys.stdout.flush()
            reader.end()
            for name, options in variants:
                run = NvelaRun(make, collector_options=options, watch=w)
                for rate in rates:
                    r = run.measure(rate, seconds[rate])
                    vela[(w, name, rate)].append(r)
                    print("round %d %-10s %7d/s: received %d of %d; p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms;"
                          " %.1f bytes allocated per event (a string of the text would be %.1f); journal line written p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms;"
                          " %d collection cycle(s), %d pause(s); %d safepoint(s), longest %.1f ms %s; %d of the %d above p99 overlap one (load %.1f)"
                          % (n + 1, watch_label(name, w), rate, r["n"], r["sent"], r["p50"], r["p99"], r["p99.9"], r["max"],
                             r["bytes_per_event"], r["string_bytes"], r["written_p50"], r["written_p99"], r["written_p999"], r["gc_cycles"], r["gc_pauses"], r["safepoints"],
                             r["safepoint_max_ms"], ",".join(r["safepoint_kinds"]), r["slow_in_safepoint"], r["slow"],
                             os.getloadavg()[0]))
                    print("    busiest threads: %s" % r["threads"])
                    sys.stdout.flush()
                run.end()
    if not rounds or not rates:
        return
    print("== medians over the rounds: nvela | baseline reader without a JVM | ratio (load now %.1f)"
          % os.getloadavg()[0])
    for w in watches:
        for name, _ in variants:
            for rate in rates:
                runs, bases = vela[(w, name, rate)], base[(w, rate)]
                cells = []
                for key in ("p50", "p99", "p99.9", "max"):
                    v, b = median_of(runs, key), median_of(bases, key)
                    cells.append("%s %.3f | %.3f ms | %.1fx" % (key, v, b, v / b if b > 0 else float("nan")))
                cells.append("%.1f B/event (a string of the text: %.1f); collection cycles per run %s; nvela's p99.9 per"
                             " round %s"
                             % (median_of(runs, "bytes_per_event"), median_of(runs, "string_bytes"),
                                ",".join(str(r["gc_cycles"]) for r in runs),
                                ",".join("%.2f" % r["p99.9"] for r in runs)))
                print("%-10s %7d/s: %s" % (watch_label(name, w), rate, ";  ".join(cells)))
    sys.stdout.flush()


def ladder(make, seconds):
    print("== highest sustained rate with no drops (nvela with the default profile, %g s per step)" % seconds)
    run = NvelaRun(make)
    best = None
    for rate in [int(r) for r in OPTIONS.ladder.split(",") if r]:
        r = run.measure(rate, seconds)
        ok = r["queue_drops"] == 0 and r["tasklet_drops"] == 0 and r["n"] == r["sent"] and \
            r["reached"] >= 0.98 * rate
        print("%7d/s (reached %.0f/s): received %d of %d, dropped %d in the queue and %d by the journal tasklet;"
              " p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms; journal line written p99 %.3f ms;"
              " %.1f bytes allocated per event (a string of the text: %.1f) (load %.1f)"
              % (rate, r["reached"], r["n"], r["sent"], r["queue_drops"], r["tasklet_drops"], r["p50"], r["p99"],
                 r["p99.9"], r["max"], r["written_p99"], r["bytes_per_event"], r["string_bytes"],
                 os.getloadavg()[0]))
        print("    busiest threads: %s" % r["threads"])
        sys.stdout.flush()
        if not ok:
            break
        best = rate
    run.end()
    print("highest sustained rate with no drops: %s events per second" % (best if best else "below the first step"))


def resident(pid):
    """Resident memory of the process in MB: all of it and the shared part (the queue's ring)."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for l in f:
            name, _, value = l.partition(":")
            if value.strip().endswith("kB"):
                fields[name] = int(value.split()[0]) / 1024.0
    return fields.get("VmRSS", 0.0), fields.get("RssShmem", 0.0)


def heap(pid):
    out = subprocess.run(["jcmd", str(pid), "GC.heap_info"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True, timeout=60).stdout
    return " ".join(l.strip() for l in out.splitlines()[1:4])


def memory(make, events, rate):
    print("== resident memory of nvela (default profile, the JVM options as shipped plus --jvm-option), idle and"
          " after %d events at %d/s; load %.1f" % (events, rate, os.getloadavg()[0]))
    run = NvelaRun(make, plain=True)
    run.host.wait_started()
    time.sleep(2)
    idle, idle_shared = resident(run.pid)
    print("idle: %.1f MB resident, %.1f MB of it shared (the queue's ring); heap: %s" % (idle, idle_shared, heap(run.pid)))
    pace(run.host, rate, events / rate)
    run.sentinel()
    after, after_shared = resident(run.pid)
    print("after %d events: %.1f MB resident (%.2fx idle), %.1f MB of it shared; heap: %s"
          % (events, after, after / idle, after_shared, heap(run.pid)))
    print("without the ring's pages: %.1f MB idle, %.1f MB after (%.2fx)"
          % (idle - idle_shared, after - after_shared, (after - after_shared) / (idle - idle_shared)))
    run.end()


def idle(make, seconds, watch):
    """What nvela's threads take of the processor while nothing comes, after the warm-up's streams."""
    print("== nvela idle for %g s after its warm-up (default profile%s)"
          % (seconds, "" if watch is None else ", queue watch %d us" % watch))
    run = NvelaRun(make, watch=watch)
    time.sleep(1)  # the tasklet threads' back-off after the last stream
    before = thread_times(run.pid)
    time.sleep(seconds)
    after = thread_times(run.pid)
    print("busiest threads: %s" % thread_report(before, after, seconds))
    used = sum(after[n][0] - before.get(n, (0, 0, 0))[0] for n in after if n.startswith("tasklet-"))
    print("tasklet threads together: %.3f ms of processor in %g s" % (used / 1e6, seconds))
    run.end()


def bench(make):
    watches = [int(w) for w in OPTIONS.watch.split(",") if w] or [None]
    if OPTIONS.idle:
        idle(make, OPTIONS.idle, watches[0])
        return
    if OPTIONS.memory:
        memory(make, OPTIONS.memory, 50000)
        return
    entries = [e.partition(":") for e in OPTIONS.rates.split(",") if e]
    rates = [int(rate) for rate, _, _ in entries]
    seconds = {int(rate): float(length) if length else OPTIONS.seconds for rate, _, length in entries}
    variants = [(name, COLLECTORS[name]) for name in OPTIONS.collector] or [("nvela", shipped_collector())]
    side_by_side(make, rates, OPTIONS.rounds, seconds, variants, watches)
    if not OPTIONS.no_ladder:
        ladder(make, OPTIONS.seconds)


if __name__ == "__main__":
    OPTIONS = parse_options()
    # The reader is loaded by the host server, whose working directory is elsewhere.
    OPTIONS.reader = os.path.abspath(OPTIONS.reader)
    # A run takes minutes: each round's line shows at once, also in a file or a pipe.
    sys.stdout.reconfigure(line_buffering=True)
    hosttest.main(bench)
