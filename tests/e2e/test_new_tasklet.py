"""The tasklet developer's walk-through in java/README.md, run exactly as written
there (only its directories are this test's): scripts/new-tasklet makes a project
outside the tree, its build.sh compiles it, runs its JUnit test without a server
and makes the bundle, the bundle dropped into a running container's deploy folder
is started, and it receives the next live events and answers on the console. The
transcript is printed."""
import os
import re
import shutil
import subprocess
import tempfile

import hosttest
from hosttest import check

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARK = "<!-- walkthrough:"


def walkthrough():
    """The lines of the README's walk-through block: ('$', shell) or ('>', console)."""
    with open(os.path.join(REPO, "java", "README.md"), encoding="utf-8") as f:
        text = f.read()
    at = text.index(MARK)
    block = re.search(r"```\n(.*?)```", text[at:], re.S).group(1)
    steps = [(l[0], l[2:]) for l in block.splitlines() if l[:2] in ("$ ", "> ")]
    check(len(steps) == 5, "the walk-through has %d commands, not five: %s" % (len(steps), steps))
    return steps


def test(make):
    steps = walkthrough()
    host = make("new-tasklet")
    host.wait_queue()
    project = tempfile.mkdtemp(prefix="watch-", dir=hosttest.ARGS.work)
    os.rmdir(project)  # new-tasklet makes it
    places = [("/tmp/watch", project), ("build/dev/main-job/data", host.data)]
    env = dict(os.environ, VELA_HOME=os.path.abspath(hosttest.ARGS.program_dir))
    log_start = len(host.host_log())
    # the names the runtime's own tasklets and the console's command words have are refused at once,
    # not at deploy
    for taken, why in (("counter", "the name of a tasklet the runtime runs"), ("Components", "a command word")):
        done = subprocess.run(["scripts/new-tasklet", taken, project], cwd=REPO, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        print("$ scripts/new-tasklet %s ...\n%s" % (taken, done.stdout), end="", flush=True)
        check(done.returncode == 2 and why in done.stdout and not os.path.exists(project),
              "new-tasklet %s: exit status %d: %s" % (taken, done.returncode, done.stdout))
    try:
        for kind, line in steps:
            for written, here in places:
                line = line.replace(written, here)
            if kind == "$":
                print("$ " + line, flush=True)
                done = subprocess.run(line, shell=True, cwd=REPO, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=240)
                print(done.stdout, end="", flush=True)
                check(done.returncode == 0, "exit status %d: %s" % (done.returncode, line))
                if line.endswith("build.sh"):
                    check("[         1 tests successful      ]" in done.stdout, "the project's JUnit test did not pass")
                if line.startswith("cp "):
                    m = host.wait_log(r"^.*Deploy watch\.jar: com\.example\.watch 1\.0\.0 \[\d+\] installed, started$")
                    print("(host log) " + m.group(0), flush=True)
            else:
                # the console echoes the command itself
                for out in host.run(line):
                    if not out.startswith("> echo MARK-"):
                        print(out, flush=True)
                if line.startswith("tell nvela watch"):
                    m = host.wait_log(r"^.*watch: 2 note event\(s\) in 1 database\(s\): .*sales.*=2$")
                    print("(host log) " + m.group(0), flush=True)
        print("(host log lines of the walk-through)")
        print(host.host_log()[log_start:], end="")
        check(host.quit() == 0, "hostserver exit status")
    finally:
        shutil.rmtree(project, ignore_errors=True)


if __name__ == "__main__":
    hosttest.main(test)
