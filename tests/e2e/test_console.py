"""The console as an admin meets it, with the real nvela: every example that
help prints works as written and in its order; a task that ends before it
started is reported as such, with its own exit status and its last host-log
lines, and all it printed carries its name; a quit request is printed before
what follows from it; a second load of a running task with the same arguments
is refused, one with another profile runs beside it."""
import os
import re

import hosttest
from hosttest import check

TROUBLE = re.compile(r"\busage:|unknown command|\berror\b|not reached|failed|no running task|already running|"
                     r"before it started|no queue")
UNLABELLED = re.compile(r"^(Unrecognized option|Exception in thread|\tat |Caused by|Listening for transport)")


def examples(help_lines):
    i = help_lines.index("examples, in an order that works as written:")
    return [l.strip() for l in help_lines[i + 1:] if l.startswith("  ")]


def test_examples(make):
    host = make("console-examples")
    host.wait_queue()
    lines = examples(host.run("help"))
    check(lines[-1] == "quit", "the last example is not quit: %s" % lines)
    for line in lines[:-1]:
        out = host.run(line, timeout=150)
        bad = [l for l in out if TROUBLE.search(l) and not l.startswith("nvela: ")]
        check(not bad, "example %r answered:\n%s" % (line, "\n".join(out)))
    check(host.quit() == 0, "hostserver exit status after the examples")


def test_start_failures(make):
    host = make("console-start-failures", tasks="")
    with open(os.path.join(host.data, "bad.options"), "w") as f:
        f.write("-Xno-such-option\n")
    cases = [
        # command line, what the reason or the task's output must name
        ("nvela -profile nosuch", "nosuch.properties"),
        ("nvela -profile default -optionsFile bad.options", "-Xno-such-option"),
        ("nvela -profile default -optionsFile missing.options", "missing.options"),
    ]
    for command, named in cases:
        start = len(host.lines)
        host.run("load " + command)
        out = host.run("wait ended nvela %d" % hosttest.WAIT, timeout=hosttest.WAIT + 30)
        everything = [l for l in host.lines[start:] if l is not None]
        ended = [l for l in everything if re.match(r"task nvela \(pid \d+\) ended", l)]
        check(len(ended) == 1 and re.match(r"task nvela \(pid \d+\) ended before it started: exit status -?\d+; "
                                           r"reason \(its last host-log lines?\): \S", ended[0]),
              "%s ended as: %s\n%s" % (command, ended, "\n".join(everything)))
        check(any(named in l for l in everything if l.startswith("nvela: ")),
              "%s: nothing of nvela's output names %s:\n%s" % (command, named, "\n".join(everything)))
        unlabelled = [l for l in everything if UNLABELLED.match(l)]
        check(not unlabelled, "%s: task output without the task's name:\n%s" % (command, "\n".join(unlabelled)))
        check(any("done after" in l for l in out), "%s did not end:\n%s" % (command, "\n".join(out)))
    check(host.quit() == 0, "hostserver exit status")


def other_profile(host):
    """A copy of the default profile with a queue, files and framework storage of its own."""
    profiles = os.path.join(host.data, "osgi-vela", "profiles")
    with open(os.path.join(profiles, "default.properties"), encoding="utf-8") as f:
        text = f.read()
    for key, value in [("queue.name", "OTHER"), ("component.journal.file", "other-journal.jsonl"),
                       ("component.audit.file", "other-audit.db"), ("framework.storage", "osgi-vela/storage/other")]:
        text, n = re.subn(r"(?m)^%s = .*$" % re.escape(key), "%s = %s" % (key, value), text)
        check(n == 1, "the default profile has no %s line" % key)
    with open(os.path.join(profiles, "other.properties"), "w", encoding="utf-8") as f:
        f.write(text)


def test_quit_order_and_second_load(make):
    host = make("console-quit-order")
    pid = host.task_pid()
    host.wait_queue()
    # The framework commands start after the container: a command at once waits for them.
    host.wait_started()
    host.run("tell nvela osgi lb")
    out = host.run('wait log "System Bundle" %d' % hosttest.WAIT, timeout=hosttest.WAIT + 30)
    check(any("done after" in l for l in out) and "framework commands are not running" not in host.host_log(),
          "an early osgi lb was not answered by the command shell:\n%s" % host.host_log()[-3000:])
    # The task's own lines (the rest of the bundle list above) may still be coming.
    again = [l for l in host.run("load nvela -profile default") if not l.startswith(("> ", "nvela: "))]
    check(again == ["load: nvela -profile default is already running (pid %d); tell nvela TEXT gives it a command"
                    % pid], "a second load answered:\n%s" % "\n".join(again))
    # Another profile is a container of its own, with its own queue.
    other_profile(host)
    out = host.run("load nvela -profile other")
    check(any(re.match(r"task nvela started \(pid \d+\): nvela -profile other$", l) for l in out),
          "a load with another profile answered:\n%s" % "\n".join(out))
    host.run("wait queue MQ$OTHER 120", timeout=150)
    tasks = host.run("show tasks")
    check(sum(1 for l in tasks if re.match(r"nvela \(pid \d+\) running", l)) == 2,
          "not two containers:\n%s" % "\n".join(tasks))
    start = len(host.lines)
    host.run("tell nvela quit")
    host.run("wait ended nvela %d" % hosttest.WAIT, timeout=hosttest.WAIT + 30)
    after = [l for l in host.lines[start:] if l is not None]
    asked = [i for i, l in enumerate(after) if l == "quit requested of nvela (MQ$VELA)"]
    reactions = [i for i, l in enumerate(after) if l.startswith("nvela: ") and "terminated" in l]
    ended = [l for l in after if l.startswith("task nvela (pid %d) ended" % pid)]
    check(asked and reactions and asked[0] < reactions[0],
          "the quit request is not printed before the container's end:\n%s" % "\n".join(after))
    check(ended == ["task nvela (pid %d) ended: exit status 0; last status: Terminating" % pid],
          "ended as: %s" % ended)
    # The refused load was a command that failed.
    check(host.quit() == 1, "hostserver exit status")


def test(make):
    test_examples(make)
    test_start_failures(make)
    test_quit_order_and_second_load(make)


if __name__ == "__main__":
    hosttest.main(test)
