#!/usr/bin/env python3
"""The container's JVM scenarios: each runs the real nvela against the host
runtime stand-in, the JVM stand-in and the Java fixture, in a host program
directory and data directory of its own.

    scenarios.py --hostprog DIR --jar FIXTURE.jar --hostctl HOSTCTL --scenario NAME
    scenarios.py --list

Every run adds -Xcheck:jni through an options file and fails on any JNI
warning in the container's output."""

import argparse
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

PR_SET_PDEATHSIG = 1


def end_with_runner():
    """In the child: a container outlives no runner that ctest had to kill."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


WAIT = 120  # seconds any one wait may take: a JVM start on a loaded host may take a minute, only a hang takes this

STARTED = "Marlin OSGi Tasklet Container started ( profile %s )"
TERMINATED_PROFILE = "Marlin OSGi Tasklet Container terminated ( profile %s )"
ALREADY = "Marlin OSGi Tasklet Container is already running with this profile"
QUEUE_EXISTS_TEXT = "The message queue already exists"  # the host runtime's text of 1121


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def units(text):
    """A text's UTF-16 units in hex, as the fixture records them."""
    raw = text.encode("utf-16-be", "surrogatepass")
    return " ".join(raw[i:i + 2].hex() for i in range(0, len(raw), 2))


class Host:
    """One scenario's host: directories, the container process and the tools."""

    def __init__(self, args, root, config=None):
        self.args = args
        self.root = root
        self.prog = os.path.join(root, "prog")
        self.data = os.path.join(root, "data")
        os.makedirs(os.path.join(self.prog, "osgi-vela"))
        os.makedirs(self.data)
        for name in ("nvela", "libhostrt.so", "jvm"):
            os.symlink(os.path.join(args.hostprog, name), os.path.join(self.prog, name))
        shutil.copy(args.jar, os.path.join(self.prog, "osgi-vela", "launcher.jar"))
        with open(os.path.join(self.data, "jvm.options"), "w") as f:
            f.write("-Xcheck:jni\n")
        lines = {"VELA_JavaOptionsFile": "jvm.options"}
        lines.update(config or {})
        with open(os.path.join(self.data, "host.ini"), "w") as f:
            for name, value in lines.items():
                f.write("%s=%s\n" % (name, value))
        self.env = dict(os.environ, HOST_PROGRAM_DIR=self.prog, HOST_DATA_DIR=self.data)
        self.processes = []
        self.helpers = []

    def launcher_jar(self, remove=(), variant=None):
        """launcher.jar made of the fixture without the classes in remove, with a variant's classes in place."""
        replaced = {}
        if variant:
            top = os.path.join(self.args.variants, variant)
            for folder, _, files in os.walk(top):
                for name in files:
                    path = os.path.join(folder, name)
                    replaced[os.path.relpath(path, top)] = path
        target = os.path.join(self.prog, "osgi-vela", "launcher.jar")
        with zipfile.ZipFile(self.args.jar) as source, zipfile.ZipFile(target, "w") as jar:
            for item in source.infolist():
                if item.filename not in replaced and item.filename not in remove:
                    jar.writestr(item, source.read(item))
            for name, path in replaced.items():
                jar.write(path, name)

    def runtime_dir(self):
        """The host runtime's directory of this data directory (platform/runtime/README.md)."""
        h = 1469598103934665603
        for c in os.path.realpath(self.data).encode():
            h = ((h ^ c) * 1099511628211) % (1 << 64)
        return "/dev/shm/hostrt-%d/%016x" % (os.geteuid(), h)

    def start(self, *words, faults=None):
        """Starts a container; its output goes to a file of its own. faults: the host fault seam's rules."""
        out = open(os.path.join(self.root, "out%d.txt" % len(self.processes)), "wb")
        env = self.env
        if faults is not None:
            env = dict(env, LD_PRELOAD=self.args.faults, HOST_FAULTS=faults,
                       HOST_FAULTS_RECORD=os.path.join(self.root, "faults.txt"))
        p = subprocess.Popen([os.path.join(self.prog, "nvela")] + list(words), env=env,
                             stdout=out, stderr=subprocess.STDOUT, cwd=self.data, preexec_fn=end_with_runner)
        p.out_path = out.name
        out.close()
        self.processes.append(p)
        return p

    def run(self, *words, faults=None):
        """Runs a container to its end; returns its exit status."""
        p = self.start(*words, faults=faults)
        return self.finish(p)

    def faults_record(self):
        """The calls the fault seam saw, "OP status" each, and forgets them."""
        path = os.path.join(self.root, "faults.txt")
        try:
            with open(path) as f:
                lines = [line.rstrip("\n") for line in f]
            os.remove(path)
            return lines
        except FileNotFoundError:
            return []

    def flood(self, queue):
        """A writer process that puts event lines as fast as it can until the queue is gone."""
        p = subprocess.Popen([self.args.hostctl, "flood", queue, str(2 * WAIT)], env=self.env,
                             preexec_fn=end_with_runner)
        self.helpers.append(p)
        return p

    def finish(self, p):
        try:
            return p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            # A run that outlives the bound is looked at before it is killed,
            # so the failure tells a container that never took its stop from
            # one stuck on its way out.
            stage = "after its service was stopped" if "dispose" in self.record() else "its service never stopped"
            where = self.where_it_waits(p.pid)
            p.kill()
            p.wait()
            raise Failure("nvela did not end within %d s, %s; its main thread:\n%s" % (WAIT, stage, where))

    def where_it_waits(self, pid):
        """The main thread's scheduler state, kernel wait and native stack (when gdb is at hand)."""
        lines = []
        for name in ("stat", "wchan"):
            try:
                with open("/proc/%d/%s" % (pid, name)) as f:
                    lines.append("%s: %s" % (name, f.read().strip()))
            except OSError as failure:
                lines.append("%s: %s" % (name, failure))
        gdb = shutil.which("gdb")
        if gdb:
            try:
                trace = subprocess.run([gdb, "-batch", "-p", str(pid), "-ex", "bt"], capture_output=True, text=True,
                                       timeout=WAIT)
                lines += [line for line in trace.stdout.splitlines() if line.startswith("#")]
            except subprocess.SubprocessError as failure:
                lines.append("gdb: %s" % failure)
        return "\n".join(lines)

    def ctl(self, *words):
        return subprocess.run([self.args.hostctl] + list(words), env=self.env, timeout=WAIT + 10).returncode

    def put(self, queue, *texts):
        """Puts each text (str or bytes) as one message."""
        hexes = [(t.encode() if isinstance(t, str) else t).hex() for t in texts]
        check(self.ctl("put", queue, *hexes) == 0, "put to %s" % queue)

    def wait_log(self, text):
        check(self.ctl("wait-log", text, str(WAIT)) == 0, "host.log never held %r" % text)

    def wait_record(self, line):
        deadline = time.monotonic() + WAIT
        while line not in self.record():
            check(time.monotonic() < deadline, "the fixture never recorded %r" % line)
            time.sleep(0.005)

    def clear_record(self):
        try:
            os.remove(os.path.join(self.data, "record.txt"))
        except FileNotFoundError:
            pass

    def release(self):
        open(os.path.join(self.data, "release"), "w").close()

    def log(self):
        """host.log's texts, timestamps cut off."""
        return [line[21:] for line in self.log_lines()]

    def log_lines(self):
        """host.log's lines as they are."""
        try:
            with open(os.path.join(self.data, "host.log"), encoding="utf-8", errors="replace", newline="\n") as f:
                return [line[:-1] if line.endswith("\n") else line for line in f]
        except FileNotFoundError:
            return []

    def record(self):
        try:
            with open(os.path.join(self.data, "record.txt"), encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def output(self):
        text = ""
        for p in self.processes:
            with open(p.out_path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def stop_all(self):
        for p in self.processes + self.helpers:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.runtime_dir(), ignore_errors=True)


def in_order(lines, *wanted):
    """The wanted lines appear in lines in this order (others may come between)."""
    at = 0
    for w in wanted:
        while at < len(lines) and lines[at] != w:
            at += 1
        if at == len(lines):
            return False
        at += 1
    return True


def commands(h):
    return [line for line in h.record() if "processCommand" in line]


# ---------------------------------------------------------------- scenarios

def profile_constructor_throws(h):
    check(h.run("-profile", "ctor-throws") == 0, "exit status 0")
    check(in_order(h.log(), "Unable to load the specified profile. Make sure the path is correct",
                   "Marlin OSGi Tasklet Container terminated"), "13082 then 13058")
    check("IllegalStateException: this profile cannot be loaded" in h.output(), "the exception is described")


def queue_name_null(h):
    check(h.run("-profile", "no-mqname") == 0, "exit status 0")
    check(in_order(h.log(), "Unable to access getMQName method from OSGiProfile class, make sure launcher.jar is "
                   "up-to-date in osgi-vela directory", "Error accessing the task executable"), "13071 then 13078")
    check(not any("started" in line for line in h.log()), "never started")


def long_queue_name(h, profile, name, queue):
    p = h.start("-profile", profile)
    h.wait_log(STARTED % name)
    check(h.ctl("wait-queue", "MQ$" + queue, str(WAIT)) == 0, "queue MQ$ + its first 252 bytes")
    h.put("MQ$" + queue, "close")
    check(h.finish(p) == 0, "exit status 0")
    check(TERMINATED_PROFILE % name in h.log(), "terminated with the cut name")


def queue_name_300_chars(h):
    digits = "".join(str(i % 10) for i in range(300))
    long_queue_name(h, "long-name", digits[:254], digits[:252])


def queue_name_cut_at_a_character(h):
    # 300 two-byte characters: 127 of them fill 254 bytes of the 255 the buffer holds.
    long_queue_name(h, "wide-name", "\u00e9" * 127, "\u00e9" * 126)


def queue_name_cut_before_a_split_pair(h):
    # The 254-character limit falls inside a surrogate pair: the whole pair is left out.
    long_queue_name(h, "pair-name", "a" * 253, "a" * 252)


def no_framework(h):
    p = h.start("-profile", "launch-null")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "dropped", "showprofile", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check(not commands(h), "commands dropped")
    for absent in ("addinDispatch", "showProfileDescription", "dispose", "stopOSGIFramework"):
        check(absent not in rec, "no %s" % absent)
    check(TERMINATED_PROFILE % "VELA" in h.log(), "ends normally")


def task_manager_subclass(h):
    p = h.start("-profile", "subclass")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "log hello from the subclass", "close")
    check(h.finish(p) == 0, "exit status 0")
    check("subclass processCommand " + units("log hello from the subclass") in h.record(), "the subclass took it")
    check("hello from the subclass" in h.log(), "its native reached the host log")
    check("UnsatisfiedLinkError" not in h.output(), "natives bound on the runtime class")


def dispatch_throws(h):
    p = h.start("-profile", "dispatch-throws")
    h.wait_log(STARTED % "VELA")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check(rec.count("addinDispatch") == 1, "the loop ends in the pass that threw")
    check(in_order(rec, "addinDispatch", "dispose", "stopOSGIFramework"), "the service is stopped")
    check(in_order(h.log(), STARTED % "VELA", TERMINATED_PROFILE % "VELA"), "13061 after 13060")
    check("dispatch fails" in h.output(), "the exception is described")


def no_dispose_method(h):
    p = h.start("-profile", "no-dispose")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check("dispose" not in rec and "stopOSGIFramework" not in rec, "neither dispose nor the framework stop")
    check("NoSuchMethodError" in h.output(), "the lookup's exception is described")


def check_batched(h):
    """Profile "batch" gives a task manager that takes a pass's texts in one call: the scenarios
    run with it record the same commands, and their texts came in such calls."""
    rec = h.record()
    check(any(l.startswith("batch ") and l != "batch 0" for l in rec) and "batch cut short" not in rec,
          "the texts came in batches: %r" % rec)


def check_placed(h):
    """Profile "block" gives a task manager that lends the arrays batches are written into: the
    scenarios run with it record the same commands, and their texts were read where written."""
    rec = h.record()
    check(any(l.startswith("placed ") and l != "placed 0" for l in rec) and "batch cut short" not in rec
          and "refused" not in rec, "the texts came in placed batches: %r" % rec)


def lent_blocks_exchanged(h):
    # Texts that fill several lent arrays, and an array the task manager stopped reading: the
    # container writes its next batch into a fresh one and no text is lost or reordered.
    long_texts = ["t%03d " % i + "x" * 500 for i in range(300)]
    p = h.start("-profile", "block")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "hold")
    h.wait_record("holding")
    h.put("MQ$VELA", *long_texts)
    h.release()
    h.put("MQ$VELA", "new-block")
    h.wait_record("processCommand " + units("new-block"))
    h.put("MQ$VELA", "after", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    want = ["hold"] + long_texts + ["new-block", "after"]
    check(commands(h) == ["processCommand " + units(t) for t in want], "every text once, in order")
    lent = [l for l in rec if l.startswith("block ")]
    check(len(lent) >= 4 and rec.count("refused") == 1, "full arrays and the stale one exchanged: %r" % lent)
    check(in_order(rec, "processCommand " + units("new-block"), "refused", lent[-1], "processCommand " + units("after")),
          "the stale array refused once, the batch written again into a fresh one")


def showprofile_in_any_case(h, profile="default"):
    p = h.start("-profile", profile)
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "ShowProfile", "SHOWPROFILE", "showprofile \t ", b"showprofile\0x", " showprofile",
          "showprofiles", "throw", "after", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check(rec.count("showProfileDescription") == 4, "any case, trailing blanks and what follows a NUL are ignored")
    check(commands(h) == ["processCommand " + units(t) for t in (" showprofile", "showprofiles", "throw", "after")],
          "other texts reach processCommand; a throwing command does not stop the loop")
    check("command fails" in h.output(), "the command's exception is described")


def close_leaves_later_messages(h, profile="default"):
    p = h.start("-profile", profile)
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "hold")
    h.wait_record("holding")
    h.put("MQ$VELA", "first", "CLOSE", "second")
    h.release()
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check(commands(h) == ["processCommand " + units("hold"), "processCommand " + units("first")], "second unread")
    check(rec[rec.index("processCommand " + units("first")) + 1] == "dispose", "no dispatch in the pass of CLOSE")


def second_instance_forwards(h):
    first = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    check(h.run("-profile", "second", "show", "status") == 0, "the forwarding put succeeded")
    check(h.run("-profile", "second") == 0, "an empty text is put too")
    check(h.run() == 0, "nothing to forward")
    h.put("MQ$VELA", "close")
    check(h.finish(first) == 0, "the first container ends normally")
    got = commands(h)
    check(got == ["processCommand " + units("show status "), "processCommand "],
          "the first got 'show status ' (twelve bytes) and then the empty text: %r" % got)
    log = h.log()
    check(log.count(STARTED % "VELA") == 1, "the second instances never started")
    already = [line for line in log if line.startswith(ALREADY)]
    check(len(already) == 1, "13062 only for the instance without words")
    check(already[0] == ALREADY + ": " + QUEUE_EXISTS_TEXT, "13062 with the creation's status: %r" % already[0])
    check("dispose" in h.record(), "the first container's service stopped normally")


def quit_from_another_process(h):
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    check(h.ctl("quit", "MQ$VELA") == 0, "quit requested")
    check(h.finish(p) == 0, "exit status 0")
    check(in_order(h.record(), "dispose", "stopOSGIFramework"), "the service is stopped")
    check(TERMINATED_PROFILE % "VELA" in h.log(), "13061")


def texts_reach_java_whole(h, profile="default"):
    cases = [
        ("caf\u00e9 \u20ac \U0001F600".encode(), "caf\u00e9 \u20ac \U0001F600"),
        (b"\x80\x80A", "\ufffd\ufffdA"),
        (b"a\x00b", "a"),
        (b"x\xf0\x9f\x98", "x\ufffd\ufffd\ufffd"),
        (b"\xc0\x80\xed\xa0\x80", "\ufffd" * 5),
    ]
    p = h.start("-profile", profile, "timers")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", *[c[0] for c in cases])
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")
    got = commands(h)
    want = ["processCommand " + units("timers ")] + ["processCommand " + units(c[1]) for c in cases]
    check(got == want, "texts as decoded: %r" % got)
    check("profile log line: caf\u00e9 \u20ac \U0001F600" in h.log(), "the profile's log native in UTF-8")


def many_commands_free_their_references(h):
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "hold")
    h.wait_record("holding")
    h.put("MQ$VELA", *(["c%d" % i for i in range(150)] + ["showprofile"] * 100))
    h.release()
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")
    check(len(commands(h)) == 151 and h.record().count("showProfileDescription") == 100, "all handled")
    check("JNI local refs" not in h.output(), "no local reference outlives its command")


def debugger_attaches(h):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(os.path.join(h.data, "host.ini"), "a") as f:
        f.write("VELA_DEBUGADDRESS=%d\n" % port)
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    jdb = shutil.which("jdb") or "/usr/lib/jvm/java-17-openjdk-amd64/bin/jdb"
    session = subprocess.run([jdb, "-attach", "localhost:%d" % port], input="threads\nquit\n", text=True,
                             capture_output=True, timeout=WAIT)
    check(session.returncode == 0 and "Initializing jdb" in session.stdout, "jdb attached: %s%s" %
          (session.stdout, session.stderr))
    check("main" in session.stdout, "jdb lists the container's threads")
    check(h.ctl("wait-status", "Idle - profile VELA, debug mode (address=%d)" % port, str(WAIT)) == 0,
          "the status line shows 13064 with the queue name and the debug address")
    # A second container in debug mode cannot have the port: its JVM ends it
    # before the queue's name is known, and its command is lost.
    check(h.run("-profile", "second", "show") == 2, "the second one's JVM ended it with status 2")
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")
    check(not commands(h), "the second one's command never arrived")



def no_task_manager_method(h):
    for profile in ("no-dispatch", "no-process-command"):
        check(h.run("-profile", profile) == 0, "%s: exit status 0" % profile)
    log = h.log()
    check(log.count(TERMINATED_PROFILE % "VELA") == 2, "13061 each time")
    check(STARTED % "VELA" not in log, "never 13060")
    check(h.output().count("NoSuchMethodError") >= 2, "each lookup's exception is described")


def stop_words(h, profile="default"):
    # Stop words in any case, with trailing blanks, and ending at a NUL stop
    # the loop; what only looks like one is a command.
    near_misses = ["closed", " close", "exits", "close x", b"\0close", "clos"]
    for i, word in enumerate(["exit", "EXIT ", b"close\0x", "Close \t"]):
        h.clear_record()
        p = h.start("-profile", profile)
        check(h.ctl("wait-queue", "MQ$VELA", str(WAIT)) == 0, "the queue is live")
        # All of them wait in the queue before the container reads on.
        h.put("MQ$VELA", "hold")
        h.wait_record("holding")
        h.put("MQ$VELA", *((near_misses if i == 0 else []) + [word, "after"]))
        h.release()
        check(h.finish(p) == 0, "%r: exit status 0" % word)
        want = ["hold"] + ([m if isinstance(m, str) else m.split(b"\0")[0].decode() for m in near_misses]
                           if i == 0 else [])
        check(commands(h) == ["processCommand " + units(t) for t in want], "%r: only the near misses reached "
              "processCommand: %r" % (word, commands(h)))
        check(h.log().count(TERMINATED_PROFILE % "VELA") == i + 1, "%r ended the run" % word)


def second_instance_close_closes(h):
    first = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    check(h.run("-profile", "second", "close") == 0, "the forwarding put succeeded")
    check(h.finish(first) == 0, "'close ' from a second instance ended the first")
    check(not commands(h) and "dispose" in h.record(), "no command; the service stopped")


def flood_leaves_room_for_quit_and_dispatch(h):
    p = h.start("-profile", "flood")
    h.wait_log(STARTED % "VELA")
    writers = [h.flood("MQ$VELA") for _ in range(2)]

    def dispatches():
        return [(int(f[1]), int(f[2])) for f in (line.split() for line in h.record()) if f[0] == "addinDispatch"]

    deadline = time.monotonic() + WAIT
    while not [d for d in dispatches() if d[0] > 1000000]:
        check(time.monotonic() < deadline, "no dispatch call came after a million commands")
        time.sleep(0.01)
    check(all(w.poll() is None for w in writers), "both writers still flood")
    asked = time.monotonic()
    check(h.ctl("quit", "MQ$VELA") == 0, "quit requested")
    check(h.finish(p) == 0, "the quit request was taken while the writers flooded")
    took = time.monotonic() - asked
    for w in writers:
        w.wait(timeout=WAIT)
    busy = [d for d in dispatches() if d[0] > 0]
    check(len(busy) >= 2, "dispatch calls while commands kept coming")
    gaps = [b[1] - a[1] for a, b in zip(busy, busy[1:])]
    print("quit taken %.3f s after the request; %d dispatch calls during the flood, longest gap %d ms" %
          (took, len(busy), max(gaps) if gaps else 0))
    check(any(line.startswith("dispose ") for line in h.record()) and TERMINATED_PROFILE % "VELA" in h.log(),
          "the service stopped and the run ended")


def read_failure_ends_only_its_pass(h):
    p = h.start("-profile", "default", faults="HostQueueGet~fail-read=1213")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "hold")
    h.wait_record("holding")
    h.put("MQ$VELA", "first", "fail-read", "second")
    h.release()
    h.wait_record("processCommand " + units("second"))
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    at = rec.index("processCommand " + units("first"))
    check(rec[at + 1] == "addinDispatch", "the failed read ended the pass: its dispatch came next")
    check(commands(h)[-1] == "processCommand " + units("second"), "the next pass read on")
    check("HostQueueGet 1213" in h.faults_record(), "the read failed")


def own_queue_failures(h):
    created = "An error occurred while creating the Message Queue"
    rows = [
        # (fault rules, exit status, the status 13072 carries, or None when the run starts)
        ("HostQueueOpen@1=1211", 255, 1211),
        ("HostQueueCreate@1=1122", 0, None),
        ("HostQueueCreate@1=1122;HostQueueCreate@2=1122", 255, 1122),
    ]
    for faults, status, logged in rows:
        before = len(h.log())
        h.clear_record()
        p = h.start("-profile", "default", faults=faults)
        if logged is None:
            h.wait_log(STARTED % "VELA")
            h.put("MQ$VELA", "close")
        check(h.finish(p) == status, "%s: exit status %d" % (faults, status))
        calls = h.faults_record()
        log = h.log()[before:]
        if logged is None:
            check(calls[:2] == ["HostQueueCreate 1122", "HostQueueCreate 0"], "%s: created once more" % faults)
            check(STARTED % "VELA" in log and not any(created in line for line in log), "%s: ran" % faults)
        else:
            check(any(line.startswith(created + ": ") for line in log), "%s: 13072 with its status" % faults)
            check("HostQueue%s %d" % ("Open" if "Open" in faults else "Create", logged) in calls, faults)
            check(STARTED % "VELA" not in log and "launchOSGIFramework" not in h.record(),
                  "%s: no task service" % faults)
    # The runtime directory no longer private: a real failure of the creation.
    check(h.ctl("wait-queue", "MQ$NONE", "0") == 1, "the runtime directory exists")
    queues = os.path.join(h.runtime_dir(), "queues")
    os.chmod(queues, 0o750)
    try:
        check(h.run("-profile", "default") == 255, "exit status -1")
    finally:
        os.chmod(queues, 0o700)
    check(h.log()[-1] == created + ": The host runtime directory is not private to this user", "13072 with 1209")


def second_instance_cannot_open(h):
    first = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    check(h.run("-profile", "second", "show", faults="HostQueueOpen@1=1211") == 0, "exit status 0")
    check(h.faults_record()[:2] == ["HostQueueCreate 1121", "HostQueueOpen 1211"], "present, then not opened")
    already = [line for line in h.log() if line.startswith(ALREADY)]
    check(len(already) == 1 and already[0].startswith(ALREADY + ": "), "13062 with the open's status: %r" % already)
    h.put("MQ$VELA", "close")
    check(h.finish(first) == 0, "the first container ends normally")
    check(not commands(h), "nothing was forwarded")


def missing_profile_parts(h):
    rows = [
        ({"remove": ["com/orka/vela/launcher/OSGiProfile.class"]},
         "Unable to access OSGiProfile class, make sure the launcher.jar is in osgi-vela directory",
         "NoClassDefFoundError"),
        ({"variant": "profile-no-native"}, "Unable to register native methods in OSGiProfile class",
         "NoSuchMethodError"),
        ({"variant": "profile-no-constructor"}, "Unable to find constructor method in OSGiProfile class, make sure "
         "you have the latest version of launcher.jar in vela directory", "NoSuchMethodError"),
    ]
    for jar, message, described in rows:
        h.launcher_jar(**jar)
        before = len(h.log())
        out = len(h.output())
        check(h.run("-profile", "default") == 0, "%s: exit status 0" % message)
        check(h.log()[before:] == [message, "Marlin OSGi Tasklet Container terminated"], "%s then 13058" % message)
        check(described in h.output()[out:], "%s: the exception is described" % message)


def missing_launcher_parts(h):
    h.launcher_jar(remove=["com/orka/vela/launcher/OSGILauncher.class"])
    check(h.run("-profile", "default") == 0, "exit status 0")
    check(h.log()[1:] == ["Unable to access OSGILauncher class, make sure the launcher.jar is in osgi-vela directory",
                          TERMINATED_PROFILE % "VELA"], "the profile's line, 13077, 13061, never 13060: %r" % h.log())
    check("NoClassDefFoundError" in h.output(), "the lookup's exception is described")

    h.launcher_jar(variant="launcher-no-launch")
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "dropped", "close")
    check(h.finish(p) == 0, "exit status 0")
    check("Unable to access static method launchOSGIFramework" in h.log(), "13074 with the method's name")
    rec = h.record()
    check(not commands(h) and "dispose" not in rec and "stopOSGIFramework" not in rec, "no task service")


def java_side_throws(h):
    # An exception from getMQName ends the start-up like a missing name.
    check(h.run("-profile", "mqname-throws") == 0, "exit status 0")
    check(in_order(h.log(), "Unable to access getMQName method from OSGiProfile class, make sure launcher.jar is "
                   "up-to-date in osgi-vela directory", "Error accessing the task executable"), "13071 then 13078")
    check("no queue name today" in h.output(), "getMQName's exception is described")

    # One from launchOSGIFramework leaves no task manager; the loop runs and ends normally.
    p = h.start("-profile", "launch-throws")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "dropped", "close")
    check(h.finish(p) == 0, "exit status 0")
    check(not commands(h) and "dispose" not in h.record(), "commands dropped, nothing to stop")
    check("the framework cannot start" in h.output(), "launchOSGIFramework's exception is described")

    # One from showProfileDescription, and a missing one, are described; the loop goes on.
    for profile, jar, described in (("show-throws", {}, "no description today"),
                                    ("default", {"variant": "profile-no-show"}, "NoSuchMethodError")):
        h.launcher_jar(**jar)
        h.clear_record()
        before = len(h.log())
        p = h.start("-profile", profile)
        check(h.ctl("wait-queue", "MQ$VELA", str(WAIT)) == 0, "the queue is live")
        h.put("MQ$VELA", "showprofile", "after", "close")
        check(h.finish(p) == 0, "%s: exit status 0" % profile)
        check(commands(h) == ["processCommand " + units("after")], "%s: the loop went on" % profile)
        check(described in h.output(), "%s: the exception is described" % profile)
        missing = "Unable to access method" in h.log()[before:]
        check(missing == bool(jar), "%s: 13075, without a name, only for the missing method" % profile)


def task_manager_natives_unregistered(h):
    p = h.start("-profile", "no-natives")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "dropped", "close")
    check(h.finish(p) == 0, "exit status 0")
    check("Unable to register native methods" in h.log(), "13069")
    rec = h.record()
    check(not commands(h) and "addinDispatch" not in rec, "commands dropped, no dispatch calls")
    check(in_order(rec, "dispose", "stopOSGIFramework"), "dispose and the framework stop still run")
    check("NoSuchMethodError" in h.output(), "the registration's exception is described")


def profile_constructor_arguments(h):
    for words, name in ((["-profile", "default"], "default"), (["-profile"], "")):
        h.clear_record()
        p = h.start(*words)
        h.wait_record("launchOSGIFramework")
        h.put("MQ$VELA", "close")
        check(h.finish(p) == 0, "exit status 0")
        check(h.record()[0] == "profile %s | %s | %s" % (units(h.prog), units(h.data), units(name)),
              "program directory, data directory, profile name %r: %r" % (name, h.record()[0]))


def natives_answer(h):
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "timers", "timers", "log first\nsecond\r\nthird\rfourth\n", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    # The host's seconds timer answers no on its first call and yes once 0 seconds passed; no day has passed.
    check([line for line in rec if line.startswith("timers ")] == ["timers false false", "timers true false"],
          "the timers' answers reach Java unchanged")
    lines = h.log_lines()
    at = [line[21:] for line in lines].index("first")
    check([line[21:] for line in lines[at:at + 4]] == ["first", "second", "third", "fourth"],
          "one host-log entry per line: %r" % lines[at:at + 5])
    check(all(re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ", line) for line in lines), "every line has its date")


def tasklet_system_exit(h):
    first = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "system-exit")
    status = h.finish(first)
    check(TERMINATED_PROFILE % "VELA" not in h.log() and "dispose" not in h.record(),
          "the JVM ended the process: no dispose, no 13061")
    began = time.monotonic()
    second = h.start("-profile", "default")
    deadline = time.monotonic() + WAIT
    while h.log().count(STARTED % "VELA") < 2:
        check(second.poll() is None and time.monotonic() < deadline, "the next container started")
        time.sleep(0.005)
    print("System.exit(3) ended the first with exit status %d; the next started in %.3f s" %
          (status, time.monotonic() - began))
    h.put("MQ$VELA", "close")
    check(h.finish(second) == 0, "the next container ends normally")


def long_message_reaches_java_cut(h, profile="default"):
    ascii_text = bytes(ord("a") + i % 26 for i in range(700))
    # A three-byte character across the cut leaves two bytes of it, each U+FFFD.
    wide = b"x" * 509 + "\u20ac".encode() + b"y" * 100
    p = h.start("-profile", profile)
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", ascii_text, wide, "after", "close")
    check(h.finish(p) == 0, "exit status 0")
    want = [ascii_text[:511].decode(), "x" * 509 + "\ufffd\ufffd", "after"]
    check(commands(h) == ["processCommand " + units(t) for t in want], "the first 511 bytes: %r" % commands(h))

SCENARIOS = {
    "profile_constructor_throws": profile_constructor_throws,
    "queue_name_null": queue_name_null,
    "queue_name_300_chars": queue_name_300_chars,
    "queue_name_cut_at_a_character": queue_name_cut_at_a_character,
    "queue_name_cut_before_a_split_pair": queue_name_cut_before_a_split_pair,
    "no_framework": no_framework,
    "task_manager_subclass": task_manager_subclass,
    "no_task_manager_method": no_task_manager_method,
    "dispatch_throws": dispatch_throws,
    "no_dispose_method": no_dispose_method,
    "showprofile_in_any_case": showprofile_in_any_case,
    "close_leaves_later_messages": close_leaves_later_messages,
    "second_instance_forwards": second_instance_forwards,
    "quit_from_another_process": quit_from_another_process,
    "texts_reach_java_whole": texts_reach_java_whole,
    "many_commands_free_their_references": many_commands_free_their_references,
    "debugger_attaches": debugger_attaches,
    "stop_words": stop_words,
    "second_instance_close_closes": second_instance_close_closes,
    "flood_leaves_room_for_quit_and_dispatch": flood_leaves_room_for_quit_and_dispatch,
    "read_failure_ends_only_its_pass": read_failure_ends_only_its_pass,
    "own_queue_failures": own_queue_failures,
    "second_instance_cannot_open": second_instance_cannot_open,
    "missing_profile_parts": missing_profile_parts,
    "missing_launcher_parts": missing_launcher_parts,
    "java_side_throws": java_side_throws,
    "task_manager_natives_unregistered": task_manager_natives_unregistered,
    "profile_constructor_arguments": profile_constructor_arguments,
    "natives_answer": natives_answer,
    "tasklet_system_exit": tasklet_system_exit,
    "long_message_reaches_java_cut": long_message_reaches_java_cut,
    "lent_blocks_exchanged": lent_blocks_exchanged,
}
for _name in ("showprofile_in_any_case", "close_leaves_later_messages", "texts_reach_java_whole", "stop_words",
              "long_message_reaches_java_cut"):
    def _batched(h, scenario=SCENARIOS[_name]):
        scenario(h, "batch")
        check_batched(h)
    SCENARIOS[_name + "_batched"] = _batched

    def _placed(h, scenario=SCENARIOS[_name]):
        scenario(h, "block")
        check_placed(h)
    SCENARIOS[_name + "_placed"] = _placed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostprog")
    parser.add_argument("--jar")
    parser.add_argument("--hostctl")
    parser.add_argument("--variants", help="directory of the fixture's variant classes")
    parser.add_argument("--faults", help="the host fault seam, a library to preload")
    parser.add_argument("--scenario")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the scenario's directories")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    for name in ("hostprog", "jar", "hostctl", "variants", "faults"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    root = tempfile.mkdtemp(prefix="nvela-%s-" % args.scenario)
    try:
        h = Host(args, root)
    except OSError as failure:
        print("FAIL %s: the host's directories: %s" % (args.scenario, failure))
        shutil.rmtree(root, ignore_errors=True)
        return 1
    try:
        SCENARIOS[args.scenario](h)
        out = h.output()
        check("WARNING in native method" not in out, "JNI warnings in the output")
        print("PASS %s" % args.scenario)
        return 0
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print("FAIL %s: %s" % (args.scenario, failure))
        print("--- host.log\n" + "\n".join(h.log()))
        print("--- record.txt\n" + "\n".join(h.record()))
        print("--- output\n" + h.output())
        return 1
    finally:
        h.stop_all()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
