"""kill -9 of nvela while worker processes post events: no worker blocks or
fails, the events of that moment are dropped, and a restarted nvela creates
its queue at once and receives what follows; a journal line the kill cut costs
that line only."""
import os
import signal
import time

import hosttest
from hosttest import check


def test(make):
    host = make("kill", workers=3)
    pid = host.task_pid()
    host.wait_queue()
    with host.cond:
        start = len(host.lines)
    host.send("flood 600000 2")
    # Kill the container once its journal shows the flood arriving.
    host.wait_journal(lambda es: len(es) > 100, hosttest.WAIT, "the flood arriving")
    os.kill(pid, signal.SIGKILL)
    _, end = host.wait_line(r"^flood: raised \d+ events", 120, start)
    out = [l for l in host.lines[start:end + 1] if l is not None]
    check(sum(1 for l in out if l.startswith("worker") and "ok raised 200000" in l) == 3,
          "a worker failed or blocked during the kill:\n%s" % "\n".join(out))
    out = host.run("wait ended nvela %d" % hosttest.WAIT, timeout=hosttest.WAIT + 30)
    check(any("killed by signal 9" in l for l in out + host.lines[start:]), "nvela not seen dead:\n%s" % host.output())

    # The restarted container creates its queue at once, though the killed one never released it.
    before = len(host.journal())
    with host.cond:
        start = len(host.lines)
    host.send("load nvela -profile default")
    pid2 = host.task_pid(start)
    host.wait_queue()
    out = host.run("show tasks")
    check(any("Idle - profile VELA" in l for l in out), "the restarted nvela is not idle:\n%s" % "\n".join(out))
    host.run("raise-all")
    journal = host.sentinel("after-restart")
    fresh = journal[before:]
    ids = sorted(e["id"] for e in fresh if e.get("kind") == "event" and not e["raw"].startswith("[[event:4]];flood"))
    check(len([i for i in ids if i != 4]) == 50 and ids.count(4) >= 2,
          "after the restart not every event arrived: %s" % ids)
    # A line the kill cut is the only one lost: the restarted journal begins on a line of its own.
    check(len(host.unreadable) <= 1, "more than the cut line is unreadable: %s" % host.unreadable[:3])
    check(host.quit() == 0, "hostserver exit status")
    check(pid2 != pid, "same pid")


if __name__ == "__main__":
    hosttest.main(test)
