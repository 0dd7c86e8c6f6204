"""A second nvela started with command words forwards them to the running one,
which hands them to the task manager; the second ends without starting a
task service of its own."""
import os
import subprocess

import hosttest
from hosttest import check

STARTED = "Marlin OSGi Tasklet Container started ( profile VELA )"


def test(make):
    host = make("second")
    host.wait_queue()
    second = subprocess.run([os.path.join(host.program_dir, "nvela"), "-profile", "default", "counter"],
                            env=host.env, cwd=host.data, capture_output=True, text=True, timeout=120)
    check(second.returncode == 0, "the second nvela ended with %d: %s %s" % (second.returncode, second.stdout,
                                                                            second.stderr))
    # The first hands "counter " to the task manager, which asks the counter tasklet.
    host.sentinel("second-instance-sentinel")
    host.wait_log("counter: ")
    log = host.host_log()
    check(log.count(STARTED) == 1, "a second task service started:\n%s" % log)
    out = host.run("show tasks")
    check(sum(1 for l in out if "Marlin OSGi Tasklet Container" in l) == 1,
          "more than one container status line:\n%s" % "\n".join(out))
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
