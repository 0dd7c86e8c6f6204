"""Latency from an event raised in a worker to its arrival at the task manager
(the time processCommand took the text, which the journal tasklet writes as
"received"), and the highest sustained rate with no drops.

A worker raises events 4 at a fixed rate ("pace RATE COUNT"), each text
carrying its send time in nanoseconds of the realtime clock; the task manager
stamps each event with the time it took it from the container, before any
tasklet sees it, so the journal thread's own delay is not counted. The journal's
"time" (when its thread wrote the line) is reported as well. Both clocks are the
same machine's realtime clock.

    python3 latency.py --program-dir DIR --data-template DIR --work DIR
"""
import datetime
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import hosttest  # noqa: E402

PACE = re.compile(r"^\[\[event:4\]\];pace (\d+) (\d+) (\d+)$")


def instant_ns(text):
    # Instant.toString(): 2026-12-20T05:30:01.123456Z, fraction of 0 to 9 digits
    m = re.match(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$", text)
    base = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    fraction = (m.group(2) or "").ljust(9, "0")[:9]
    return int(base.timestamp()) * 1000000000 + int(fraction)


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * (len(sorted_values) - 1)))))
    return sorted_values[k]


def dropped(host):
    out = host.run("show queues")
    for l in out:
        m = re.match(r"^MQ\$VELA .* dropped (\d+)", l)
        if m:
            return int(m.group(1))
    return 0


def tasklet_dropped(host, mark):
    host.run("tell nvela stats")
    for _ in range(400):
        found = re.findall(r"journal: \d+ queued, \d+ done, \d+ failed, (\d+) dropped", host.host_log())
        if len(found) > mark:
            return int(found[-1]), len(found)
        host.run("sleep 25")
    return -1, mark


def run_rate(host, rate, count, state):
    before_lines = len(host.journal())
    before_drop = dropped(host)
    out = host.run("pace %d %d" % (rate, count), timeout=count / rate + 120)
    achieved = 0.0
    for l in out:
        m = re.search(r"ok raised (\d+) in ([0-9.]+) s", l)
        if m and float(m.group(2)) > 0:
            achieved = int(m.group(1)) / float(m.group(2))
    host.run("wait drained MQ$VELA 60", timeout=90)
    journal = host.sentinel("bench-%d" % rate, timeout=300)
    tdrop, state["stats"] = tasklet_dropped(host, state["stats"])
    lat = []
    written = []
    for e in journal[before_lines:]:
        m = PACE.match(e.get("raw", ""))
        if m:
            lat.append((instant_ns(e["received"]) - int(m.group(3))) / 1e6)
            written.append((instant_ns(e["time"]) - int(m.group(3))) / 1e6)
    lat.sort()
    written.sort()
    queue_drops = dropped(host) - before_drop
    tasklet_drops = tdrop - state["tasklet"]
    state["tasklet"] = tdrop
    return {"rate": rate, "sent": count, "received": len(lat), "queue_drops": queue_drops,
            "tasklet_drops": tasklet_drops, "achieved": achieved, "median_ms": percentile(lat, 50),
            "p99_ms": percentile(lat, 99), "max_ms": lat[-1] if lat else float("nan"),
            "written_median_ms": percentile(written, 50), "written_p99_ms": percentile(written, 99)}


def show(r):
    print("rate %7d/s (reached %.0f/s): sent %d received %d dropped %d in the queue, %d by the journal tasklet;"
          " latency median %.3f ms  p99 %.3f ms  max %.3f ms (journal line written: median %.3f ms  p99 %.3f ms)"
          % (r["rate"], r["achieved"], r["sent"], r["received"], r["queue_drops"], r["tasklet_drops"], r["median_ms"],
             r["p99_ms"], r["max_ms"], r["written_median_ms"], r["written_p99_ms"]))
    sys.stdout.flush()


def bench_profile(make, tasklet_queue):
    """One pass over the rates; tasklet_queue None keeps the profile's default
    work queue of each tasklet, a number sets the framework property "vela.tasklet.queue"."""
    seconds = 5
    host = make("bench", workers=1, tasks="")
    if tasklet_queue:
        with open(os.path.join(host.data, "osgi-vela", "profiles", "default.properties"), "a") as f:
            f.write("\nframework.vela.tasklet.queue = %d\n" % tasklet_queue)
    host.run("load nvela -profile default")
    host.wait_queue()
    state = {"stats": 0, "tasklet": 0}
    host.run("pace 1000 2000")  # warm up the JVM's paths
    host.sentinel("warm-up")
    state["tasklet"], state["stats"] = tasklet_dropped(host, state["stats"])

    print("== latency at 10,000 events per second for %d s" % seconds)
    show(run_rate(host, 10000, 10000 * seconds, state))

    print("== highest sustained rate with no drops (%d s per step)" % seconds)
    best = None
    for rate in (1000, 2000, 5000, 10000, 15000, 20000, 30000, 50000, 75000, 100000, 150000, 200000, 300000):
        r = run_rate(host, rate, rate * seconds, state)
        show(r)
        ok = r["queue_drops"] == 0 and r["tasklet_drops"] == 0 and r["received"] == r["sent"] and \
            r["achieved"] >= 0.98 * rate
        if not ok:
            break
        best = rate
    print("highest sustained rate with no drops: %s events per second" % (best if best else "below 1000"))
    host.quit()


def bench(make):
    print("=== the default profile (each tasklet's work queue as the profile sets it)")
    bench_profile(make, None)
    print("=== tasklet work queues of 262144 (vela.tasklet.queue)")
    bench_profile(make, 262144)


if __name__ == "__main__":
    hosttest.main(bench)
