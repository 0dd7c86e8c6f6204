"""With no nvela running, workers raise events and nothing breaks or waits:
every event, hook call and flood answers, and the server shuts down cleanly."""
import time

import hosttest
from hosttest import check


def test(make):
    host = make("no-container", tasks="")
    out = host.run("show queues")
    check("no queues" in out, "a queue exists without a container: %s" % out)
    start = time.monotonic()
    for _ in range(3):
        out = host.run("raise-all")
        check(any("ok raised 51 events and 2 hook events" in l for l in out), "raise-all: %s" % out)
    out = host.run("flood 20000 4")
    check(sum(1 for l in out if "ok raised 10000" in l) == 2, "flood: %s" % out)
    out = host.run("mail a b c")
    check(all(l.endswith("reached 1 callback(s)") for l in out if l.startswith("worker")), "mail: %s" % out)
    check(host.journal() == [], "events were written somewhere")
    check(host.quit() == 0, "hostserver exit status")
    print("no-container run: %.2f s" % (time.monotonic() - start))


if __name__ == "__main__":
    hosttest.main(test)
