"""Live configuration: a NAME.cfg file in the deploy folder of a running container becomes
component NAME's configuration through Configuration Admin, laid over the profile's settings;
a change reaches the component's @Modified method while it runs (it is not removed and added
again), and a removed file gives it the profile's settings back. One host-log line per change,
which names the keys, not the values. The lines are printed."""
import os
import re
import time

import hosttest
from hosttest import check


def show(m):
    print("(host log) " + m.group(0).split("  ", 1)[-1], flush=True)
    return m


def answer(host, expected):
    """Asks the tuned tasklet until it answers as expected (the runtime applies a change on its own thread)."""
    deadline = time.monotonic() + hosttest.WAIT
    while True:
        mark = len(host.host_log())
        host.run("tell nvela tuned")
        m = host.wait_log(r"tuned: settings .*")
        if expected in host.host_log()[mark:]:
            return show(host.wait_log(r"^.*tuned: settings " + re.escape(expected) + "$"))
        check(time.monotonic() < deadline, "tuned did not answer %r: %s" % (expected, m.group(0)))
        time.sleep(0.3)


def test(make):
    host = make("live-config")
    with open(os.path.join(host.data, "osgi-vela", "profiles", "default.properties"), "a") as f:
        f.write("\ncomponent.tuned.limit = 5\ncomponent.tuned.mode = quiet\n")
    host.wait_queue()
    folder = hosttest.deploy_folder(host)
    hosttest.put_file(os.path.join(folder, "mistakes.jar"), src=hosttest.fixture_bundle("mistakes.jar"))
    host.wait_log(r"Tasklet tuned added")
    answer(host, "{limit=5, mode=quiet}, modified 0 time(s)")

    cfg = os.path.join(folder, "tuned.cfg")
    hosttest.put_file(cfg, text="# live settings\nlimit = 50\nsecret.token = s3cr3t\n")
    m = show(host.wait_log(r"^.*Configuration tuned\.cfg: component tuned configured with key\(s\) limit, "
                           r"secret\.token over the profile's$"))
    check("s3cr3t" not in m.group(0), "a value reached the host log")
    answer(host, "{limit=50, mode=quiet, secret.token=s3cr3t}, modified 1 time(s)")

    hosttest.put_file(cfg, text="limit = 60\n")
    show(host.wait_log(r"^.*Configuration tuned\.cfg: component tuned reconfigured with key\(s\) limit over the profile's$"))
    answer(host, "{limit=60, mode=quiet}, modified 2 time(s)")

    hosttest.put_file(cfg, text="limit = \\u12\n")
    show(host.wait_log(r"^.*Configuration tuned\.cfg: not read: .*; the component keeps its settings$"))
    hosttest.put_file(os.path.join(folder, "bad name!.cfg"), text="a = 1\n")
    show(host.wait_log(r"^.*Configuration bad name!\.cfg: passed over: the name is not a component name.*$"))

    os.remove(cfg)
    show(host.wait_log(r"^.*Configuration tuned\.cfg: removed; component tuned has the profile's settings again$"))
    answer(host, "{limit=5, mode=quiet}, modified 3 time(s)")
    log = host.host_log()
    check(log.count("Tasklet tuned added") == 1 and "Tasklet tuned removed" not in log,
          "the changes reactivated the component:\n" + log)
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
