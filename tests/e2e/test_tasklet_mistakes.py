"""A developer's usual mistakes, deployed into a running container: each one says what and
where in the host log. A component whose activate method throws, one whose mandatory reference
has no service and one that needs a configuration are reported with the component runtime's
reason and listed by "components"; a tasklet that throws in onEvent names its failure log, which
holds the stack trace and the event's text; a tasklet stuck in onEvent shows how long in "list",
its waiting work is counted when it is abandoned, its waiting command answered, and its thread,
which ignores the interrupt, is named in "stats" until it ends. The lines are printed."""
import os
import time

import hosttest
from hosttest import check


def show(m):
    print("(host log) " + m.group(0).split("  ", 1)[-1], flush=True)
    return m


def test(make):
    host = make("mistakes")
    host.wait_queue()
    target = os.path.join(hosttest.deploy_folder(host), "mistakes.jar")
    hosttest.put_file(target, src=hosttest.fixture_bundle("mistakes.jar"))
    show(host.wait_log(r"^.*Deploy mistakes\.jar: com\.orka\.vela\.test\.mistakes 1\.0\.0 \[\d+\] installed, started$"))

    # the components that never become tasklets, each with the runtime's reason
    bundle = r"\(com\.orka\.vela\.test\.mistakes 1\.0\.0 \[\d+\]\)"
    m = show(host.wait_log(r"^.*Component senders %s did not become a tasklet: its activation failed: .*"
                           r"no mail database configured.*; the stack trace is in (\S+)$" % bundle))
    with open(m.group(1), encoding="utf-8") as f:
        trace = f.read()
    check("SendersTasklet.activate" in trace, "the activation's trace lacks the method:\n" + trace)
    show(host.wait_log(r"^.*Component notifier %s did not become a tasklet: no service for its mandatory "
                       r"reference\(s\) events \(org\.osgi\.service\.event\.EventAdmin\).*$" % bundle))
    show(host.wait_log(r"^.*Component configured %s did not become a tasklet: it needs a configuration "
                       r"\(configuration-policy require\) and there is none with PID configured.*$" % bundle))
    host.run("tell nvela components")
    show(host.wait_log(r"^.*  notifier %s: unsatisfied reference, a tasklet; .*$" % bundle))
    show(host.wait_log(r"^.*  boom %s: active, a tasklet$" % bundle))

    # a failure in onEvent: one line that names the failure log once, the trace and text in it
    host.run('@1 raise 4 t:"boom"')
    m = show(host.wait_log(r"^.*Tasklet boom failed in onEvent 4: java\.lang\.IllegalArgumentException: boom; "
                           r"the stack trace and the text it failed on are in (\S+) \(and those of later failures\)$"))
    log_file = m.group(1)
    check(log_file.startswith(host.data), "the failure log is not in the data directory: " + log_file)
    host.run('@1 raise 4 t:"boom"')
    host.wait_log(r"Tasklet boom failed in onEvent 4: java\.lang\.IllegalArgumentException: boom$")
    with open(log_file, encoding="utf-8") as f:
        entries = f.read()
    check(entries.count("failed in onEvent 4") == 2, "two entries expected:\n" + entries)
    check("text: [[event:4]];boom" in entries and "BoomTasklet.onEvent" in entries,
          "the entry lacks the event's text or the trace:\n" + entries)

    # stuck in onEvent: list says where and how long; the stop drops and answers what waits
    host.run('@1 raise 4 t:"block"')
    host.run('@1 raise 4 t:"after-1"')
    host.run('@1 raise 4 t:"after-2"')
    host.run("tell nvela boom hello")
    deadline = time.monotonic() + hosttest.WAIT
    while True:
        host.run("tell nvela list")
        found = [l for l in host.host_log().splitlines() if "  boom running, in onEvent 4 for " in l]
        if found and int(found[-1].split(" for ")[1].split(" s")[0]) >= 2:
            break
        check(time.monotonic() < deadline, "list does not say the tasklet is stuck:\n" + host.host_log()[-2000:])
        time.sleep(1)
    print("(host log) " + found[-1].split("  ", 1)[-1], flush=True)
    os.remove(target)
    show(host.wait_log(r"^.*Tasklet boom did not stop in time; its thread was interrupted; 3 waiting item\(s\) dropped$"))
    show(host.wait_log(r"^.*Tasklet boom was stopped; command not run: boom hello$"))
    show(host.wait_log(r"^.*Deploy mistakes\.jar: .* removed$"))
    host.run("tell nvela stats")
    show(host.wait_log(r"^.*  thread tasklet-boom left behind: it did not stop \d+ s ago and still runs, in onEvent 4$"))
    open(os.path.join(host.data, "release-boom"), "w").close()
    deadline = time.monotonic() + hosttest.WAIT
    while True:
        mark = len(host.host_log())
        host.run("tell nvela stats")
        host.wait_log(r"Messages: ")
        time.sleep(0.3)
        if "left behind" not in host.host_log()[mark:]:
            break
        check(time.monotonic() < deadline, "the ended thread is still named in stats")
        time.sleep(0.5)
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
