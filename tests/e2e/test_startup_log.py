"""The task manager's start-up lines reach the host log while the container
starts, with no queue message ever sent: the framework's start logs through
the profile's native, which works before the task manager's own is
registered, so its lines come in the order they happened, with their dates."""
import re
import time

import hosttest
from hosttest import check

STARTED = "Marlin OSGi Tasklet Container started ( profile VELA )"
SERVICE = "Tasklet service started"
FRAMEWORK = "OSGi framework started for profile"
OTHERS = ["Tasklet journal added", "journal: writing to "]
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  ")


def test(make):
    host = make("startup-log", workers=1)
    host.wait_queue()
    deadline = time.monotonic() + hosttest.WAIT
    while not all(t in host.host_log() for t in [STARTED, SERVICE, FRAMEWORK] + OTHERS):
        check(time.monotonic() < deadline, "start-up lines missing with no message sent:\n%s" % host.host_log())
        time.sleep(0.05)
    log = host.host_log().splitlines()
    where = {}
    for text in [STARTED, SERVICE, FRAMEWORK] + OTHERS:
        found = [i for i, l in enumerate(log) if text in l]
        check(len(found) == 1, "'%s' is in the host log %d times:\n%s" % (text, len(found), "\n".join(log)))
        where[text] = found[0]
    # The task manager's bundle starts inside the launch, which the launcher reports when it is
    # over and the container after that: a line held back until later would come after both.
    check(where[SERVICE] < where[FRAMEWORK] < where[STARTED], "start-up lines out of order:\n%s" % "\n".join(log))
    check(where[OTHERS[0]] < where[OTHERS[1]], "the journal wrote before it was added:\n%s" % "\n".join(log))
    stamps = [STAMP.match(l) for l in log]
    check(all(stamps), "a line without its date:\n%s" % "\n".join(log))
    times = [m.group(1) for m in stamps]
    check(times == sorted(times), "dates out of order:\n%s" % "\n".join(log))
    host.quit()
    host.clean()


if __name__ == "__main__":
    hosttest.main(test)
