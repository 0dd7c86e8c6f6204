"""A host server with nvela in a data directory of its own, driven through its
console, for the end-to-end tests. Every test gets its own data directory, so
tests may run in parallel.

    python3 test_x.py --program-dir DIR --data-template DIR --work DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None
STARTED = "Marlin OSGi Tasklet Container started ( profile VELA )"
# The bound of a wait for a start, a service or a line: only a hang may reach it, not a host as
# busy as an admin's often is (a JVM start there takes many times its quiet time).
WAIT = 120


def parse_args():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--program-dir", required=True)
    p.add_argument("--data-template", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--golden", default="")
    ARGS, _ = p.parse_known_args()
    # The server runs in its data directory: paths given relative to here must still lead there.
    for name in ("program_dir", "data_template", "work"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    return ARGS


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Host:
    """hostserver with its console on a pipe; every output line is kept."""

    def __init__(self, name, workers=2, tasks="nvela -profile default", ini_extra=""):
        os.makedirs(ARGS.work, exist_ok=True)
        self.name = name
        self.program_dir = ARGS.program_dir
        self.data = tempfile.mkdtemp(prefix=name + "-", dir=ARGS.work)
        if os.path.isdir(ARGS.data_template):
            shutil.copytree(ARGS.data_template, self.data, dirs_exist_ok=True)
        with open(os.path.join(self.data, "host.ini"), "w") as f:
            f.write("ServerTasks=%s\nExtensions=velaExtMgr\nHookDrivers=velaDbHook\nWorkers=%d\nTaskStopSeconds=%d\n%s"
                    % (tasks, workers, WAIT, ini_extra))
        self.env = dict(os.environ, HOST_PROGRAM_DIR=self.program_dir, HOST_DATA_DIR=self.data)
        self.lines = []
        self.cond = threading.Condition()
        self.marks = 0
        self.proc = subprocess.Popen([os.path.join(self.program_dir, "hostserver")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                                     cwd=self.data, text=True, bufsize=1, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # end of output
            self.cond.notify_all()

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_line(self, pattern, timeout, start=0):
        """The first output line from index start on that matches; its match and index."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        i = start
        with self.cond:
            while True:
                while i < len(self.lines):
                    line = self.lines[i]
                    if line is None:
                        raise Failure("%s: hostserver ended while waiting for /%s/\n%s" % (self.name, pattern, self.output()))
                    m = rx.search(line)
                    if m:
                        return m, i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s: no line /%s/ within %s s\n%s" % (self.name, pattern, timeout, self.output()))
                self.cond.wait(left)

    def run(self, line, timeout=WAIT):
        """Sends a command and waits until it is done; returns its output lines."""
        with self.cond:
            start = len(self.lines)
        self.marks += 1
        mark = "MARK-%d-done" % self.marks
        self.send(line)
        self.send("echo " + mark)
        _, end = self.wait_line("^" + re.escape(mark) + "$", timeout, start)
        with self.cond:
            return [l for l in self.lines[start:end] if l is not None]

    def output(self):
        with self.cond:
            return "\n".join(l for l in self.lines[-80:] if l is not None)

    def task_pid(self, start=0):
        m, _ = self.wait_line(r"task nvela started \(pid (\d+)\)", WAIT, start)
        return int(m.group(1))

    def wait_queue(self, timeout=WAIT):
        out = self.run("wait queue MQ$VELA %d" % timeout, timeout + 30)
        check(any("done after" in l for l in out), "%s: the queue MQ$VELA did not appear\n%s" % (self.name, self.output()))

    def wait_started(self, timeout=WAIT):
        """Waits for the container's start line: the queue appears before the framework and the
        tasklets have started, and only from that line on is the queue read."""
        deadline = time.monotonic() + timeout
        while STARTED not in self.host_log():
            check(time.monotonic() < deadline, "%s: the container did not start within %s s\n%s"
                  % (self.name, timeout, self.host_log()[-2000:]))
            time.sleep(0.05)

    def journal(self):
        """The journal's entries, those of its rotated files (FILE.N down to FILE.1) first. A line
        that is not JSON (cut by a kill in the middle of its write) is left out and kept in
        self.unreadable."""
        name = "vela-journal.jsonl"
        rotated = sorted((int(m.group(1)), f) for f in os.listdir(self.data)
                         for m in [re.match(re.escape(name) + r"\.(\d+)$", f)] if m)
        entries, unreadable = [], []
        for path in [f for _, f in reversed(rotated)] + [name]:
            path = os.path.join(self.data, path)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            # A line still being written has no newline yet.
            for l in text.split("\n")[:-1]:
                try:
                    entries.append(json.loads(l))
                except ValueError:
                    unreadable.append(l)
        self.unreadable = unreadable
        return entries

    def wait_journal(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            entries = self.journal()
            if predicate(entries):
                return entries
            if time.monotonic() > deadline:
                raise Failure("%s: journal: %s not reached within %s s (%d lines)\n%s"
                              % (self.name, what, timeout, len(entries), self.output()))
            time.sleep(0.05)

    def sentinel(self, text, timeout=WAIT):
        """Raises event 4 carrying text and waits until the journal has it: everything
        raised before from the same worker has then been received too."""
        self.run('@1 raise 4 t:"%s"' % text)
        return self.wait_journal(lambda es: any(e.get("raw", "").endswith(";" + text) for e in es), timeout,
                                 "sentinel " + text)

    def host_log(self):
        path = os.path.join(self.data, "host.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, pattern, timeout=WAIT):
        """The first match of pattern (multi-line) in the host log, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.host_log(), re.M)
            if m:
                return m
            check(time.monotonic() < deadline, "no host-log line /%s/ within %s s:\n%s"
                  % (pattern, timeout, self.host_log()[-4000:]))
            time.sleep(0.1)

    def tasklet_settled(self, name, timeout):
        """Asks nvela for its stats until tasklet name has performed all the work it took and
        none waits; its (queued, done, failed, dropped) then. The container hands a message to
        the tasklets before it reads the next, so once the queue is drained every event is in
        these counts, the dropped ones too."""
        rx = re.compile(r"^\S+ \S+\s+%s: (\d+) queued, (\d+) done, (\d+) failed, (\d+) dropped, "
                        r"\d+ run\(s\) skipped, (\d+) waiting$" % re.escape(name), re.MULTILINE)
        deadline = time.monotonic() + timeout
        while True:
            before = len(rx.findall(self.host_log()))
            self.run("tell nvela stats")
            while True:
                found = rx.findall(self.host_log())
                if len(found) > before:
                    break
                check(time.monotonic() < deadline, "%s: no stats of tasklet %s within %s s\n%s"
                      % (self.name, name, timeout, self.host_log()[-2000:]))
                time.sleep(0.05)
            queued, done, failed, dropped, waiting = (int(n) for n in found[-1])
            if done + failed == queued and waiting == 0:
                return queued, done, failed, dropped
            check(time.monotonic() < deadline, "%s: tasklet %s not settled within %s s, last stats %s"
                  % (self.name, name, timeout, found[-1]))
            time.sleep(0.2)

    def quit(self, timeout=WAIT + 60):
        try:
            self.send("quit")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            status = self.proc.wait(timeout)
            # The process has ended, but its last lines may still sit in the
            # pipe: callers read them from self.lines right after this.
            self.reader.join(timeout)
            return status
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("%s: hostserver did not shut down within %s s\n%s" % (self.name, timeout, self.output()))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def runtime_dir(self):
        """Where the host runtime keeps this data directory's queues and status
        lines (platform/runtime/README.md): FNV-1a 64 of its real path."""
        h = 1469598103934665603
        for b in os.path.realpath(self.data).encode():
            h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        return "/dev/shm/hostrt-%d/%016x" % (os.geteuid(), h)

    def clean(self):
        runtime = self.runtime_dir()
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)


def fixture_bundle(name):
    """A fixture bundle the build made beside the data-directory template."""
    build = os.path.dirname(os.path.abspath(ARGS.data_template))
    return os.path.join(build, "java", "test-bundles", name)


def deploy_folder(host, timeout=WAIT):
    """The profile's deploy folder, once the container has made it."""
    folder = os.path.join(host.data, "osgi-vela", "deploy", "default")
    deadline = time.monotonic() + timeout
    while not os.path.isdir(folder):
        check(time.monotonic() < deadline, "the deploy folder %s was not made" % folder)
        time.sleep(0.1)
    return folder


def put_file(dest, src=None, text=None):
    """Writes under a hidden name and renames into place, as an admin's script would: the file
    is never seen half-written. The content is the file src, or text."""
    tmp = os.path.join(os.path.dirname(dest), "." + os.path.basename(dest) + ".part")
    if src is not None:
        shutil.copyfile(src, tmp)
    else:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
    os.replace(tmp, dest)


def main(test):
    """Runs test(Host factory); exit status 0 on success. The data directory is
    kept when the test fails."""
    parse_args()
    hosts = []

    def make(*a, **k):
        h = Host(*a, **k)
        hosts.append(h)
        return h

    try:
        test(make)
    except Failure as e:
        print("FAILED: %s" % e)
        for h in hosts:
            h.kill()
            print("(data directory kept: %s)" % h.data)
        sys.exit(1)
    except BaseException:
        for h in hosts:
            h.kill()
            print("(data directory kept: %s)" % h.data)
        raise
    for h in hosts:
        h.kill()
        h.clean()
    print("passed")
