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
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1


def end_with_runner():
    """In the child: a container outlives no runner that ctest had to kill."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


WAIT = 60  # seconds any one wait may take

STARTED = "Marlin OSGi Tasklet Container started ( profile %s )"
TERMINATED_PROFILE = "Marlin OSGi Tasklet Container terminated ( profile %s )"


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

    def start(self, *words):
        """Starts a container; its output goes to a file of its own."""
        out = open(os.path.join(self.root, "out%d.txt" % len(self.processes)), "wb")
        p = subprocess.Popen([os.path.join(self.prog, "nvela")] + list(words), env=self.env,
                             stdout=out, stderr=subprocess.STDOUT, cwd=self.data, preexec_fn=end_with_runner)
        p.out_path = out.name
        out.close()
        self.processes.append(p)
        return p

    def run(self, *words):
        """Runs a container to its end; returns its exit status."""
        p = self.start(*words)
        return self.finish(p)

    def finish(self, p):
        try:
            return p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Failure("nvela did not end within %d s" % WAIT)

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

    def release(self):
        open(os.path.join(self.data, "release"), "w").close()

    def log(self):
        """host.log's texts, timestamps cut off."""
        try:
            with open(os.path.join(self.data, "host.log"), encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n")[21:] for line in f]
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
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()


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


def no_dispatch_method(h):
    check(h.run("-profile", "no-dispatch") == 0, "exit status 0")
    check(TERMINATED_PROFILE % "VELA" in h.log(), "13061")
    check(STARTED % "VELA" not in h.log(), "never 13060")
    check("NoSuchMethodError" in h.output(), "the lookup's exception is described")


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


def showprofile_in_any_case(h):
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    h.put("MQ$VELA", "ShowProfile", "SHOWPROFILE", "showprofile ", "throw", "after", "close")
    check(h.finish(p) == 0, "exit status 0")
    rec = h.record()
    check(rec.count("showProfileDescription") == 2, "both spellings show the profile")
    check(commands(h) == ["processCommand " + units(t) for t in ("showprofile ", "throw", "after")],
          "other texts reach processCommand; a throwing command does not stop the loop")
    check("command fails" in h.output(), "the command's exception is described")


def close_leaves_later_messages(h):
    p = h.start("-profile", "default")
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
    already = [line for line in log if line.startswith(
        "Marlin OSGi Tasklet Container is already running with this profile")]
    check(len(already) == 1, "13062 only for the instance without words")
    check("dispose" in h.record(), "the first container's service stopped normally")


def quit_from_another_process(h):
    p = h.start("-profile", "default")
    h.wait_log(STARTED % "VELA")
    check(h.ctl("quit", "MQ$VELA") == 0, "quit requested")
    check(h.finish(p) == 0, "exit status 0")
    check(in_order(h.record(), "dispose", "stopOSGIFramework"), "the service is stopped")
    check(TERMINATED_PROFILE % "VELA" in h.log(), "13061")


def texts_reach_java_whole(h):
    cases = [
        ("caf\u00e9 \u20ac \U0001F600".encode(), "caf\u00e9 \u20ac \U0001F600"),
        (b"\x80\x80A", "\ufffd\ufffdA"),
        (b"a\x00b", "a\x00b"),
        (b"x\xf0\x9f\x98", "x\ufffd\ufffd\ufffd"),
        (b"\xc0\x80\xed\xa0\x80", "\ufffd" * 5),
    ]
    p = h.start("-profile", "default", "timers")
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
    h.put("MQ$VELA", "close")
    check(h.finish(p) == 0, "exit status 0")


SCENARIOS = {
    "profile_constructor_throws": profile_constructor_throws,
    "queue_name_null": queue_name_null,
    "queue_name_300_chars": queue_name_300_chars,
    "queue_name_cut_at_a_character": queue_name_cut_at_a_character,
    "queue_name_cut_before_a_split_pair": queue_name_cut_before_a_split_pair,
    "no_framework": no_framework,
    "task_manager_subclass": task_manager_subclass,
    "no_dispatch_method": no_dispatch_method,
    "dispatch_throws": dispatch_throws,
    "no_dispose_method": no_dispose_method,
    "showprofile_in_any_case": showprofile_in_any_case,
    "close_leaves_later_messages": close_leaves_later_messages,
    "second_instance_forwards": second_instance_forwards,
    "quit_from_another_process": quit_from_another_process,
    "texts_reach_java_whole": texts_reach_java_whole,
    "many_commands_free_their_references": many_commands_free_their_references,
    "debugger_attaches": debugger_attaches,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostprog")
    parser.add_argument("--jar")
    parser.add_argument("--hostctl")
    parser.add_argument("--scenario")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the scenario's directories")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    for name in ("hostprog", "jar", "hostctl"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    root = tempfile.mkdtemp(prefix="nvela-%s-" % args.scenario)
    h = Host(args, root)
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
