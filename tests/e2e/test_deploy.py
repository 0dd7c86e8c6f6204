"""The deploy folder of a running container: a bundle dropped in receives the
next events, a replaced file updates it, a removed one is gone, one that cannot
resolve says why in the host log, and the journal tasklet loses no event and
gets none twice while bundles come and go. The framework commands answer
through "osgi". (Bundles that throw, hang or end the process: test_hostile_bundles.py.)"""
import os
import shutil
import time

import hosttest
from hosttest import check

STEPS = ("install", "update", "remove", "unresolvable")
BURST = 40


def fixture(name):
    # the fixture bundles are built beside the data-directory template
    build = os.path.dirname(os.path.abspath(hosttest.ARGS.data_template))
    return os.path.join(build, "java", "test-bundles", name)


def put(src, dest):
    """Copies under a hidden name and renames into place, as an admin's script would."""
    tmp = os.path.join(os.path.dirname(dest), "." + os.path.basename(dest) + ".part")
    shutil.copyfile(src, tmp)
    os.replace(tmp, dest)


def drop_events(host):
    path = os.path.join(host.data, "drop-events.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def wait_drop(host, line, timeout=hosttest.WAIT):
    """The drop tasklet's own thread writes its file: the journal having an event says
    nothing about when that line comes."""
    deadline = time.monotonic() + timeout
    while line not in drop_events(host):
        check(time.monotonic() < deadline, "the drop tasklet did not write %r: %s" % (line, drop_events(host)[-5:]))
        time.sleep(0.05)


def burst(host, step):
    """Events raised while the folder's change is being taken."""
    play = os.path.join(host.data, "burst-%s.workload" % step)
    with open(play, "w") as f:
        for i in range(BURST):
            f.write('@1 raise 4 t:"burst-%s-%d"\n' % (step, i))
    host.run("play " + play, 120)


def test(make):
    host = make("deploy")
    host.wait_queue()
    folder = os.path.join(host.data, "osgi-vela", "deploy", "default")
    deadline = time.monotonic() + hosttest.WAIT
    while not os.path.isdir(folder):
        check(time.monotonic() < deadline, "the deploy folder %s was not made" % folder)
        time.sleep(0.1)
    target = os.path.join(folder, "drop.jar")

    put(fixture("drop-1.jar"), target)
    burst(host, "install")
    host.wait_log(r"Deploy drop\.jar: com\.orka\.vela\.test\.drop 1\.0\.0 \[\d+\] installed, started$")
    host.sentinel("after-install")
    wait_drop(host, "1.0.0 [[event:4]];after-install")

    put(fixture("drop-2.jar"), target)
    burst(host, "update")
    host.wait_log(r"Deploy drop\.jar: com\.orka\.vela\.test\.drop 1\.0\.0 \[\d+\] updated to 2\.0\.0, started$")
    host.sentinel("after-update")
    wait_drop(host, "2.0.0 [[event:4]];after-update")
    after = [l for l in drop_events(host) if l.endswith(";after-update")]
    check(after == ["2.0.0 [[event:4]];after-update"], "after the update: %s" % after)

    os.remove(target)
    burst(host, "remove")
    host.wait_log(r"Deploy drop\.jar: com\.orka\.vela\.test\.drop 2\.0\.0 \[\d+\] removed$")
    host.sentinel("after-remove")
    time.sleep(0.5)
    check(not any(l.endswith(";after-remove") for l in drop_events(host)), "a removed bundle received an event")

    put(fixture("unresolvable.jar"), os.path.join(folder, "unresolvable.jar"))
    burst(host, "unresolvable")
    m = host.wait_log(r"^.*Deploy unresolvable\.jar: com\.orka\.vela\.test\.unresolvable 1\.0\.0 \[(\d+)\] "
                       r"installed, not started: .*com\.orka\.vela\.nosuch.*$")
    check("\n" not in m.group(0), "the reason is not one line")
    bundle_id = m.group(1)

    # No event lost for the journal, none twice, and none twice for the dropped bundle either.
    host.sentinel("end")
    raws = [e.get("raw", "") for e in host.journal()]
    for step in STEPS:
        for i in range(BURST):
            n = raws.count("[[event:4]];burst-%s-%d" % (step, i))
            check(n == 1, "journal has burst-%s-%d %d times" % (step, i, n))
    drops = drop_events(host)
    check(len(drops) == len(set(drops)), "the dropped bundle got an event twice")

    # The framework commands, through the console.
    host.run("tell nvela osgi lb")
    host.wait_log(r"osgi: +%s\|Installed +\|.*com\.orka\.vela\.test\.unresolvable" % bundle_id)
    host.run("tell nvela osgi headers %s" % bundle_id)
    host.wait_log(r"osgi: .*Import-Package.*com\.orka\.vela\.nosuch")
    host.run("tell nvela osgi start %s" % bundle_id)
    host.wait_log(r"osgi start %s: com\.orka\.vela\.test\.unresolvable 1\.0\.0 \[%s\] not started: "
                  r"Could not resolve module: com\.orka\.vela\.test\.unresolvable \[%s\]" % (bundle_id, bundle_id, bundle_id))
    log = host.host_log()
    check(log.count("Tasklet drop added") == 2 and log.count("Tasklet drop removed") == 2,
          "the drop tasklet did not come and go once per version:\n" + log)
    # the profile's bundles are the profile's: start, stop and update take only the folder's
    samples = host.wait_log(r"osgi: +(\d+)\|Active +\|.*\|vela sample tasklets").group(1)
    host.run("tell nvela osgi stop %s" % samples)
    host.wait_log(r"osgi stop %s refused: com\.orka\.vela\.samples .* is not a bundle of the deploy folder" % samples)
    host.run("tell nvela osgi stop 0")
    host.wait_log(r"osgi stop 0 refused: .* is not a bundle of the deploy folder")
    host.run("tell nvela osgi update com.orka.vela")
    host.wait_log(r"osgi: com\.orka\.vela is not a bundle id")
    host.run("tell nvela osgi exec rm -rf /")
    host.wait_log(r"osgi: unknown command exec; Usage: osgi lb")
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
