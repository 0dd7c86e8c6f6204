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

    python3 latency.py --program-dir DIR --data-template DIR --work DIR --reader FILE
        [--rounds N] [--seconds S] [--rates 1000,10000,50000] [--no-ladder] [--ladder RATES]
        [--jvm-option OPTION]...
"""
import argparse
import bisect
import datetime
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import hosttest  # noqa: E402

PACE = re.compile(r"^\[\[event:4\]\];pace (\d+) (\d+) (\d+)$")
SAFEPOINT = re.compile(r"^\[(\d+)ms\].*Safepoint \"([^\"]+)\".*Total: (\d+) ns")
LADDER = (1000, 10000, 50000, 100000, 150000, 200000, 250000, 300000)
OPTIONS = None


def parse_options():
    p = argparse.ArgumentParser()
    p.add_argument("--reader", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--rates", default="1000,10000,50000")
    p.add_argument("--no-ladder", action="store_true")
    p.add_argument("--ladder", default=",".join(str(r) for r in LADDER), help="the ladder's rates")
    p.add_argument("--jvm-option", action="append", default=[],
                   help="one more line for nvela's JVM options file, e.g. -XX:ParallelGCThreads=2")
    return p.parse_known_args()[0]


def instant_ns(text):
    # 2026-12-20T05:30:01.123456Z, a fraction of 0 to 9 digits
    m = re.match(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$", text)
    base = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    fraction = (m.group(2) or "").ljust(9, "0")[:9]
    return int(base.timestamp()) * 1000000000 + int(fraction)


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


class ReaderRun:
    def __init__(self, make):
        self.host = make("bench-reader", workers=1, tasks="")
        self.dir = os.path.join(self.host.data, "reports")
        os.makedirs(self.dir)
        self.host.run("load %s VELA %s" % (OPTIONS.reader, self.dir))
        self.host.wait_queue()
        self.reports = 0

    def measure(self, rate, seconds):
        sent, reached = pace(self.host, rate, seconds)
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
        r.update(sent=sent, reached=reached)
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


class NvelaRun:
    def __init__(self, make, tasklet_queue=None):
        work = tempfile.mkdtemp(prefix="jvm-", dir=hosttest.ARGS.work)
        self.work = work
        options = os.path.join(work, "jvm.options")
        self.safepoints = SafepointLog(os.path.join(work, "safepoints.log"))
        with open(options, "w") as f:
            f.write("-Xlog:safepoint:file=%s:timemillis\n" % self.safepoints.path)
            for option in OPTIONS.jvm_option:
                f.write(option + "\n")
        self.host = make("bench-nvela", workers=1, tasks="", ini_extra="VELA_JavaOptionsFile=%s\n" % options)
        with open(os.path.join(self.host.data, "osgi-vela", "profiles", "default.properties"), "a") as f:
            # the journal is read back whole: no rotation during the run
            f.write("\ncomponent.journal.rotate.bytes = 1000000000000\n")
            if tasklet_queue:
                f.write("framework.vela.tasklet.queue = %d\n" % tasklet_queue)
        self.host.run("load nvela -profile default")
        self.host.wait_queue()
        self.sentinels = 0
        self.stats_seen = 0
        self.tasklet_drops = 0
        self.warm_up()

    def warm_up(self):
        # the JIT compiles the event path before anything is measured
        pace(self.host, 2000, 2)
        pace(self.host, 20000, 1)
        self.sentinel()
        self.tasklet_drops = self.journal_dropped()

    def sentinel(self):
        """Everything raised before has reached the journal once the sentinel has. A sentinel that
        found the journal's queue full was dropped, so it is raised again until one arrives."""
        self.sentinels += 1
        text = "bench-%d" % self.sentinels
        for _ in range(100):
            self.host.run('@1 raise 4 t:"%s"' % text)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                entries = self.host.journal()
                if any(e.get("raw", "").endswith(";" + text) for e in entries[-200:]):
                    return entries
                time.sleep(0.05)
        raise hosttest.Failure("sentinel %s never reached the journal" % text)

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
        lines_before = len(self.host.journal())
        queue_before = queue_dropped(self.host)
        sent, reached = pace(self.host, rate, seconds)
        journal = self.sentinel()
        drops = self.journal_dropped()
        tasklet_drops = drops - self.tasklet_drops
        self.tasklet_drops = drops
        lat, written, intervals = [], [], []
        for e in journal[lines_before:]:
            m = PACE.match(e.get("raw", ""))
            if m:
                send = int(m.group(3))
                arrival = instant_ns(e["received"])
                lat.append((arrival - send) / 1e6)
                written.append((instant_ns(e["time"]) - send) / 1e6)
                intervals.append((send / 1e6, arrival / 1e6))
        r = figures(lat)
        w = figures(written)
        r.update(sent=sent, reached=reached, queue_drops=queue_dropped(self.host) - queue_before,
                 tasklet_drops=tasklet_drops, written_p50=w["p50"], written_p99=w["p99"], written_p999=w["p99.9"])
        # which of the slow ones waited through a safepoint of the JVM
        spans = self.safepoints.windows()
        cut = r["p99"]
        slow = [iv for iv, l in zip(intervals, lat) if l > cut]
        first, last = (intervals[0][0], intervals[-1][1]) if intervals else (0, 0)
        inside = [s for s in spans if first <= s[1] and s[0] <= last]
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


def side_by_side(make, rates, rounds, seconds):
    print("== latency, event raised in a worker to the reader; %d round(s) of %g s per rate, %d cores, load %.1f"
          % (rounds, seconds, os.cpu_count(), os.getloadavg()[0]))
    base = {rate: [] for rate in rates}
    vela = {rate: [] for rate in rates}
    for n in range(rounds):
        reader = ReaderRun(make)
        for rate in rates:
            r = reader.measure(rate, seconds)
            base[rate].append(r)
            print("round %d baseline %7d/s: received %d of %d; p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms"
                  % (n + 1, rate, r["n"], r["sent"], r["p50"], r["p99"], r["p99.9"], r["max"]))
            sys.stdout.flush()
        reader.end()
        run = NvelaRun(make)
        for rate in rates:
            r = run.measure(rate, seconds)
            vela[rate].append(r)
            print("round %d nvela    %7d/s: received %d of %d; p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms;"
                  " journal line written p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms; %d safepoint(s), longest %.1f ms %s;"
                  " %d of the %d above p99 overlap one"
                  % (n + 1, rate, r["n"], r["sent"], r["p50"], r["p99"], r["p99.9"], r["max"], r["written_p50"],
                     r["written_p99"], r["written_p999"], r["safepoints"], r["safepoint_max_ms"],
                     ",".join(r["safepoint_kinds"]), r["slow_in_safepoint"], r["slow"]))
            sys.stdout.flush()
        run.end()
    print("== medians over the rounds: nvela | baseline reader without a JVM | ratio (load now %.1f)"
          % os.getloadavg()[0])
    for rate in rates:
        cells = []
        for key in ("p50", "p99", "p99.9", "max"):
            v, b = median_of(vela[rate], key), median_of(base[rate], key)
            cells.append("%s %.3f | %.3f ms | %.1fx" % (key, v, b, v / b if b > 0 else float("nan")))
        print("%7d/s: %s" % (rate, ";  ".join(cells)))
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
              " p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms; journal line written p99 %.3f ms"
              % (rate, r["reached"], r["n"], r["sent"], r["queue_drops"], r["tasklet_drops"], r["p50"], r["p99"],
                 r["p99.9"], r["max"], r["written_p99"]))
        sys.stdout.flush()
        if not ok:
            break
        best = rate
    run.end()
    print("highest sustained rate with no drops: %s events per second" % (best if best else "below the first step"))


def bench(make):
    rates = [int(r) for r in OPTIONS.rates.split(",") if r]
    side_by_side(make, rates, OPTIONS.rounds, OPTIONS.seconds)
    if not OPTIONS.no_ladder:
        ladder(make, OPTIONS.seconds)


if __name__ == "__main__":
    OPTIONS = parse_options()
    # The reader is loaded by the host server, whose working directory is elsewhere.
    OPTIONS.reader = os.path.abspath(OPTIONS.reader)
    # A run takes minutes: each round's line shows at once, also in a file or a pipe.
    sys.stdout.reconfigure(line_buffering=True)
    hosttest.main(bench)
