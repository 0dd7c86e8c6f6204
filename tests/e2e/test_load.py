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
    # The queue is there before the framework has started; a flood then would only fill it.
    host.wait_started()
    start = time.monotonic()
    out = host.run("flood %d %d" % (TOTAL, THREADS), timeout=600)
    raised = 0
    for l in out:
        m = re.match(r"^flood: raised (\d+) events", l)
        if m:
            raised = int(m.group(1))
            print(l)
    check(raised == TOTAL, "raised %d of %d:\n%s" % (raised, TOTAL, "\n".join(out)))
    out = host.run("wait drained MQ$VELA 120", timeout=180)
    check(any("done after" in l for l in out), "the queue did not drain:\n%s" % "\n".join(out))
    # Drained means the container took every message: nothing is left for it, whatever the moment.
    queues = host.run("show queues")
    check(any(re.match(r"^MQ\$VELA .* depth 0 .* reader waiting$", l) for l in queues),
          "drained, yet:\n%s" % "\n".join(queues))
    dropped_queue = queue_dropped(queues)

    # The container has handed every event on, but the journal tasklet may still be writing a
    # backlog as long as its queue; whatever arrives while that queue is full is dropped and
    # counted, and a sentinel raised now would be dropped with the rest and never seen. Once the
    # backlog is written the sentinel finds room: it shows that a lone event after the burst
    # reaches the file, and the stats taken after it hold all the journal took or dropped.
    host.tasklet_settled("journal", timeout=300)
    host.sentinel("load-sentinel", timeout=60)
    _, _, _, dropped_tasklet = host.tasklet_settled("journal", timeout=hosttest.WAIT)
    journal = host.journal()
    check(not host.unreadable, "lines that are not JSON: %s" % host.unreadable[:3])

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
