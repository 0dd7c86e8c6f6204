"""Load: several worker processes with several threads each raise 1,000,000
events in total; events received plus drops counted equal events raised, and
every received line is whole."""
import re
import time

import hosttest
from hosttest import check

TOTAL = 1000000
WORKERS = 4
THREADS = 4
LINE = re.compile(r"^\[\[event:4\]\];flood (\d+) (\d+) (\d+)$")


def queue_dropped(out):
    for l in out:
        m = re.match(r"^MQ\$VELA .* dropped (\d+)", l)
        if m:
            return int(m.group(1))
    raise hosttest.Failure("no MQ$VELA in show queues: %s" % out)


def test(make):
    host = make("load", workers=WORKERS)
    host.wait_queue()
    start = time.monotonic()
    out = host.run("flood %d %d" % (TOTAL, THREADS), timeout=600)
    raised = 0
    for l in out:
        m = re.match(r"^flood: raised (\d+) events", l)
        if m:
            raised = int(m.group(1))
    check(raised == TOTAL, "raised %d of %d:\n%s" % (raised, TOTAL, "\n".join(out)))
    print(out[-1])
    host.run("wait drained MQ$VELA 120", timeout=180)
    dropped_queue = queue_dropped(host.run("show queues"))

    # What the container took but the journal tasklet could not queue is in its stats.
    journal = host.sentinel("load-sentinel", timeout=300)
    host.run("tell nvela stats")
    log = ""
    for _ in range(400):
        log = host.host_log()
        if re.search(r"journal: \d+ queued, \d+ done, \d+ failed, \d+ dropped", log):
            break
        host.run("sleep 25")
    m = re.findall(r"journal: (\d+) queued, (\d+) done, (\d+) failed, (\d+) dropped", log)
    check(m, "no journal stats in the host log:\n%s" % log[-2000:])
    dropped_tasklet = int(m[-1][3])
    # The sentinel vouches only for its own worker's events; once the stats are
    # in, the journal tasklet has written all it took.
    journal = host.journal()

    received = 0
    seen = set()
    for e in journal:
        raw = e.get("raw", "")
        if raw.endswith(";load-sentinel"):
            continue
        lm = LINE.match(raw)
        check(lm is not None, "a line is not whole: %r" % raw)
        key = lm.groups()
        check(key not in seen, "received twice: %r" % raw)
        seen.add(key)
        received += 1
    print("raised %d, received %d, dropped in the queue %d, dropped by the journal tasklet %d, %.1f s"
          % (raised, received, dropped_queue, dropped_tasklet, time.monotonic() - start))
    check(received + dropped_queue + dropped_tasklet == raised,
          "received %d + dropped %d + %d != raised %d" % (received, dropped_queue, dropped_tasklet, raised))
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
