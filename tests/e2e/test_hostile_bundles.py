"""Bundles a careless or hostile author drops into the deploy folder of a running
container, each built here: one that throws in its start, one that takes the task
manager's name, one whose start never returns (with a good one dropped after it),
a tasklet dropped with the library it needs, one dropped before its library, a file
whose name forges host-log lines, and ones that end the process in their start
(System.exit, Runtime.halt). The container stays up, or comes back at its next start
without starting that bundle again; each bundle is named in one host-log line; and the
journal tasklet receives every event meanwhile. Then the "osgi" command's targets
(leading zeros, the framework, the command shell, a word), a flood of unknown commands
(cut to a few lines a second, every one counted) and a flood of "osgi" commands
followed by quit."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

import hosttest
from hosttest import check

# The deploy folder's start bound. A hanging start costs the folder this long, but a quick start on
# a loaded host must stay well inside it: a start that ran past it would be reported not started.
START_SECONDS = 30
ACTIVATOR = """package %(pkg)s;
public final class Activator implements org.osgi.framework.BundleActivator {
    public void start(org.osgi.framework.BundleContext context) throws Exception { %(start)s }
    public void stop(org.osgi.framework.BundleContext context) { }
}
"""
LIBRARY = """package %(pkg)s;
public final class Lib { public static String version() { return "1"; } }
"""

# name: (symbolic name, version, activator body or None for a library, imported package, exported package);
# each bundle's class is in package com.test.NAME, a library's in the package it exports
BUNDLES = {
    "thrower": ("com.test.thrower", "1.0.0", 'throw new IllegalStateException("boom in start");', None, None),
    "samename": ("com.orka.vela", "9.9.9", "", None, None),
    "hang": ("com.test.hang", "1.0.0", "Thread.sleep(Long.MAX_VALUE);", None, None),
    "ok": ("com.test.ok", "1.0.0", "", None, None),
    "mailjson": ("com.test.mailjson", "1.0.0", "com.test.zgson.Lib.version();", "com.test.zgson", None),
    "zgson": ("com.test.zgson", "1.0.0", None, None, "com.test.zgson"),
    "late": ("com.test.late", "1.0.0", "com.test.zlate.Lib.version();", "com.test.zlate", None),
    "zlate": ("com.test.zlate", "1.0.0", None, None, "com.test.zlate"),
    "exit": ("com.test.exit", "1.0.0", "System.exit(3);", None, None),
    "halt": ("com.test.halt", "1.0.0", "Runtime.getRuntime().halt(4);", None, None),
    "exitfixed": ("com.test.exit", "2.0.0", "", None, None),
    "hang2": ("com.test.hang2", "1.0.0", "Thread.sleep(Long.MAX_VALUE);", None, None),
}


def package(name):
    exports = BUNDLES[name][4]
    return exports or "com.test." + name


FORGED = "a\n2099-01-01 00:00:00  Host server: forged shutdown complete\nz.jar"


def build_bundles(work):
    """Compiles each bundle's one class against the framework and writes its jar by hand."""
    framework = os.path.join(hosttest.ARGS.program_dir, "osgi-vela", "framework", "eclipse-osgi.jar")
    src, classes = os.path.join(work, "src"), os.path.join(work, "classes")
    files = []
    # libraries first: the tasklets that need them compile against them
    for name, (bsn, _, start, _, _) in BUNDLES.items():
        pkg = package(name)
        d = os.path.join(src, *pkg.split("."))
        os.makedirs(d, exist_ok=True)
        text = (LIBRARY if start is None else ACTIVATOR) % {"pkg": pkg, "start": start}
        path = os.path.join(d, "Lib.java" if start is None else "Activator.java")
        with open(path, "w") as f:
            f.write(text)
        files.append(path)
    subprocess.run(["javac", "--release", "17", "-nowarn", "-cp", framework, "-d", classes] + files, check=True)
    jars = {}
    for name, (bsn, version, start, imports, exports) in BUNDLES.items():
        pkg = package(name)
        manifest = ["Manifest-Version: 1.0", "Bundle-ManifestVersion: 2", "Bundle-SymbolicName: " + bsn,
                    "Bundle-Version: " + version]
        wanted = ["org.osgi.framework"] if start is not None else []
        if imports:
            wanted.append(imports)
        if wanted:
            manifest.append("Import-Package: " + ",".join(wanted))
        if start is not None:
            manifest.append("Bundle-Activator: %s.Activator" % pkg)
        if exports:
            manifest.append("Export-Package: " + exports)
        jar = os.path.join(work, name + ".jar")
        with zipfile.ZipFile(jar, "w") as z:
            z.writestr("META-INF/MANIFEST.MF", "\r\n".join(manifest) + "\r\n")
            cdir = os.path.join(classes, *pkg.split("."))
            for c in os.listdir(cdir):
                z.write(os.path.join(cdir, c), "/".join(pkg.split(".") + [c]))
        jars[name] = jar
    return jars


def put(src, folder, name):
    """Copies under a hidden name and renames into place, as an admin's script would."""
    tmp = os.path.join(folder, ".part-" + str(os.getpid()))
    shutil.copyfile(src, tmp)
    os.replace(tmp, os.path.join(folder, name))


def burst(host, tag, count=20):
    """Events raised while the folder's change is being taken; returns their texts."""
    play = os.path.join(host.data, "burst-%s.workload" % tag)
    texts = ["burst-%s-%d" % (tag, i) for i in range(count)]
    with open(play, "w") as f:
        f.writelines('@1 raise 4 t:"%s"\n' % t for t in texts)
    host.run("play " + play, 120)
    return texts


def starts(host):
    return host.host_log().count(hosttest.STARTED)


def load(host):
    """Starts nvela and waits for its start line."""
    before = starts(host)
    host.send("load nvela -profile default")
    deadline = time.monotonic() + hosttest.WAIT
    while starts(host) == before:
        check(time.monotonic() < deadline, "nvela did not start:\n" + host.host_log()[-3000:])
        time.sleep(0.05)


def lines_with(host, part):
    return [l for l in host.host_log().splitlines() if part in l]


def test(make):
    work = tempfile.mkdtemp(prefix="hostile-", dir=hosttest.ARGS.work)
    try:
        jars = build_bundles(work)
        run(make, jars)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(make, jars):
    host = make("hostile", tasks="")
    profile = os.path.join(host.data, "osgi-vela", "profiles", "default.properties")
    with open(profile, "a") as f:
        f.write("\nframework.vela.deploy.start.seconds = %d\nframework.vela.deploy.poll.millis = 100\n" % START_SECONDS)
    load(host)
    folder = os.path.join(host.data, "osgi-vela", "deploy", "default")
    sent = []

    # Bundles that leave the container up, one row each: the files dropped together and the
    # lines that must follow, each the only line that names its file.
    rows = [
        (["thrower"], [r"Deploy thrower\.jar: com\.test\.thrower 1\.0\.0 \[\d+\] installed, not started: .*boom in start\)"]),
        (["samename"], [r"Deploy samename\.jar: not installed: com\.orka\.vela is the name of the profile's bundle "
                        r"com\.orka\.vela 1\.0\.0 \[\d+\]; a deployed bundle may not take it"]),
        (["hang"], [r"Deploy hang\.jar: com\.test\.hang 1\.0\.0 \[\d+\] installed, not started: its start did not end "
                    r"within %d s" % START_SECONDS]),
        (["ok"], [r"Deploy ok\.jar: com\.test\.ok 1\.0\.0 \[\d+\] installed, started"]),
        (["mailjson", "zgson"], [r"Deploy mailjson\.jar: com\.test\.mailjson 1\.0\.0 \[\d+\] installed, started",
                                 r"Deploy zgson\.jar: com\.test\.zgson 1\.0\.0 \[\d+\] installed, started"]),
        (["late"], [r"Deploy late\.jar: com\.test\.late 1\.0\.0 \[\d+\] installed, not started: .*com\.test\.zlate"]),
    ]
    for names, patterns in rows:
        for n in names:
            put(jars[n], folder, n + ".jar")
        sent += burst(host, names[0])
        for p in patterns:
            host.wait_log("^.*" + p + "$", START_SECONDS + hosttest.WAIT)
        for n in names:
            named = lines_with(host, "Deploy %s.jar" % n)
            check(len(named) == 1, "%s.jar is named in %d lines: %s" % (n, len(named), named))
    # the library dropped after its user: the user is started when the folder changes
    put(jars["zlate"], folder, "zlate.jar")
    host.wait_log(r"Deploy zlate\.jar: com\.test\.zlate 1\.0\.0 \[\d+\] installed, started$")
    host.wait_log(r"Deploy late\.jar: com\.test\.late 1\.0\.0 \[\d+\] started$")
    # a file name that would forge host-log lines stays on its own line, escaped
    put(jars["ok"], folder, FORGED)
    host.wait_log(r"Deploy a\\n2099-01-01 00:00:00  Host server: forged shutdown complete\\nz\.jar: not installed")
    check(not re.search(r"^2099-01-01", host.host_log(), re.M), "a file name forged a host-log line")
    host.sentinel("after-rows")

    # The framework commands: the target is a number, read before any rule looks at it.
    ok_id = re.search(r"Deploy ok\.jar: com\.test\.ok 1\.0\.0 \[(\d+)\]", host.host_log()).group(1)
    for command, pattern in [
        ("stop 00", r"osgi stop 0 refused: org\.eclipse\.osgi .* is not a bundle of the deploy folder"),
        ("update 04", r"osgi update 4 refused: .* is not a bundle of the deploy folder"),
        ("stop 8", r"osgi stop 8 (refused: .* is not a bundle of the deploy folder|: there is no bundle 8)"),
        ("start x", r"osgi: x is not a bundle id"),
        ("stop 000" + ok_id, r"osgi stop %s: com\.test\.ok 1\.0\.0 \[%s\] stopped$" % (ok_id, ok_id)),
        ("start " + ok_id, r"osgi start %s: com\.test\.ok 1\.0\.0 \[%s\] started$" % (ok_id, ok_id)),
        ("start 0" + re.search(r"hang\.jar: \S+ \S+ \[(\d+)\]", host.host_log()).group(1),
         r"osgi start \d+: com\.test\.hang 1\.0\.0 \[\d+\] not started: an earlier start of it has not ended"),
    ]:
        host.run("tell nvela osgi " + command)
        host.wait_log(pattern)
    host.run("tell nvela stats")
    host.wait_log(r"osgi: \d+ command\(s\) run, 0 dropped")

    # Bundles that end the process in their start: the container comes back at its next start,
    # says which bundle it leaves unstarted and why, and takes events again.
    for name, status in [("exit", 3), ("halt", 4)]:
        with host.cond:
            mark = len(host.lines)
        put(jars[name], folder, name + ".jar")
        host.wait_line(r"task nvela \(pid \d+\) ended: exit status %d" % status, hosttest.WAIT, mark)
        load(host)
        # kept by the framework's storage, or installed again when the process ended before it saved
        host.wait_log(r"Deploy %s\.jar: com\.test\.%s 1\.0\.0 \[\d+\] (kept|installed), not started: its start at "
                      r"an earlier run never ended" % (name, name))
        named = lines_with(host, "Deploy %s.jar" % name)
        check(len(named) == 1, "%s.jar is named in %d lines: %s" % (name, len(named), named))
        sent += burst(host, name)
        host.sentinel("after-" + name)
    # a replaced file clears the mark: the new version starts
    put(jars["exitfixed"], folder, "exit.jar")
    host.wait_log(r"Deploy exit\.jar: com\.test\.exit 1\.0\.0 \[\d+\] (updated to 2\.0\.0|installed), started$"
                  r"|Deploy exit\.jar: com\.test\.exit 2\.0\.0 \[\d+\] installed, started$")
    # the hung bundle of the first run is not started again either, and the start did not wait for it
    check(len(lines_with(host, "Deploy hang.jar: com.test.hang 1.0.0")) >= 2
          and "kept, not started" in lines_with(host, "Deploy hang.jar")[1], "hang.jar at the restart")

    # Texts a queue writer chooses, echoed by the task manager and by a tasklet's answers, reach
    # the host log on their own line, escaped.
    host.run("tell nvela audit note \x1b]0;pwned\x07x.nsf 1")
    # (the console's line editing keeps the BEL, not the ESC)
    host.wait_log(r"audit: note (\\x1b)?\]0;pwned\\x07x\.nsf 1: ")
    host.run("tell nvela nosuch\u0085y\u2028z")
    host.wait_log(r"Unknown command: nosuch\\u0085y\\u2028z;")
    log = host.host_log()
    check(not re.search("[\x00-\x09\x0b-\x1f\x7f\x85\u2028\u2029]", log), "a control character reached the host log")

    raws = [e.get("raw", "") for e in host.journal()]
    for t in sent:
        n = raws.count("[[event:4]];" + t)
        check(n == 1, "the journal has %s %d times" % (t, n))

    # A start that still hangs when the container ends is interrupted, so the end is not held up,
    # and its marker stays for the next start. Its bound runs out meanwhile.
    put(jars["hang2"], folder, "hang2.jar")

    # A flood of unknown commands: a few lines a second, and every one counted.
    flood = 20000
    play = os.path.join(host.data, "unknown.workload")
    with open(play, "w") as f:
        f.writelines("tell nvela nosuch-%d\n" % i for i in range(flood))
    host.run("play " + play, 300)
    host.sentinel("after-unknown-flood", 120)

    def unknown_counted():
        log = host.host_log()
        written = len(re.findall(r"Unknown command: nosuch-", log))
        held = sum(int(n) for n in re.findall(r'Suppressed (\d+) more line\(s\) like "Unknown command \.\.\."', log))
        return written, held
    deadline = time.monotonic() + 60
    while sum(unknown_counted()) < flood:
        check(time.monotonic() < deadline, "unknown commands written and held back: %s of %d" % (unknown_counted(), flood))
        time.sleep(0.5)  # the container's next pass says what the last second held back
    written, held = unknown_counted()
    check(written < flood / 10, "the flood was not cut: %d lines written" % written)
    print("unknown-command flood: %d commands, %d lines written, %d held back" % (flood, written, held))

    host.wait_log(r"Deploy hang2\.jar: com\.test\.hang2 1\.0\.0 \[\d+\] installed, not started: its start did not end",
                  START_SECONDS + hosttest.WAIT)

    # A flood of framework commands, then quit: the waiting ones are bounded and dropped.
    play = os.path.join(host.data, "osgi.workload")
    with open(play, "w") as f:
        f.writelines("tell nvela osgi headers 0\n" for _ in range(5000))
    host.run("play " + play, 300)
    began = time.monotonic()
    check(host.quit(60) == 0, "hostserver exit status")
    print("quit under an osgi flood: %.2f s" % (time.monotonic() - began))
    print("osgi commands dropped: %d line(s) say so" % host.host_log().count("framework commands wait already"))
    host.wait_log(r"Deploy hang2\.jar: .* start ended late: not started: .*InterruptedException")
    host.wait_log(r"Marlin OSGi Tasklet Container terminated")
    check(os.path.exists(os.path.join(folder, ".vela-starting", "hang2.jar")), "the interrupted start's marker is gone")


if __name__ == "__main__":
    hosttest.main(test)
