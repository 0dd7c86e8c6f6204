""""tell nvela quit" ends the container, with "Terminating" on its status line
and the terminated line in the host log; shutting the host server down does
the same. How long the end takes is printed, not asserted: timing is a
benchmark's business, and the wait below only guards against a hang."""
import re

import hosttest
from hosttest import check

TERMINATED = "Marlin OSGi Tasklet Container terminated ( profile VELA )"


def ended_line(out, pid):
    for l in out:
        if l.startswith("task nvela (pid %d) ended:" % pid):
            return l
    return None


def test(make):
    host = make("quit")
    pid = host.task_pid()
    host.wait_queue()
    told = host.run("tell nvela quit")
    check(any("quit requested of nvela" in l for l in told), "the quit request was refused:\n%s" % "\n".join(told))
    out = host.run("wait ended nvela %d" % hosttest.WAIT, timeout=hosttest.WAIT + 30)
    line = ended_line(out, pid)
    check(line is not None, "nvela did not end after tell nvela quit:\n%s" % "\n".join(out))
    check(line.endswith("ended: exit status 0; last status: Terminating"), "ended as: %s" % line)
    waited = [re.search(r"done after (\d+) ms", l) for l in out]
    ms = [int(m.group(1)) for m in waited if m]
    check(ms, "no end time reported:\n%s" % "\n".join(out))
    print("nvela ended %d ms after its quit request" % ms[0])
    check(host.host_log().count(TERMINATED) == 1, "terminated line missing:\n%s" % host.host_log())

    # The server's own shutdown asks the task to quit the same way.
    start = len(host.lines)
    host.send("load nvela -profile default")
    pid2 = host.task_pid(start)
    host.wait_queue()
    check(host.quit() == 0, "hostserver exit status")
    shutdown = [l for l in host.lines if l is not None]
    line = ended_line(shutdown, pid2)
    check(line is not None and line.endswith("ended: exit status 0; last status: Terminating"),
          "at shutdown nvela ended as: %s\n%s" % (line, host.output()))
    check(not any("did not end within" in l for l in shutdown), "nvela had to be killed")
    check(host.host_log().count(TERMINATED) == 2, "second terminated line missing:\n%s" % host.host_log())


if __name__ == "__main__":
    hosttest.main(test)
