"""The starter with a library: a jar in the project's lib/ is on every class path of build.sh
and, named in the .bnd file, embedded in the bundle; resources/ goes into the bundle. The tasklet
uses the library live in a running container; an edit built with --skip-tests replaces it; a
build with nothing changed makes nothing again. Times from the start of build.sh to the host-log
line that the new version is started are printed."""
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

import hosttest
from hosttest import check

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIBRARY = """package com.example.greet;

public final class Greeting {
    private Greeting() {
    }

    public static String of(String who) {
        return "hello " + who;
    }
}
"""


def sh(args, cwd, env):
    print("$ " + " ".join(args), flush=True)
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)
    print(done.stdout, end="", flush=True)
    check(done.returncode == 0, "exit status %d: %s" % (done.returncode, args))
    return done.stdout


def greet_in(source, who):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    old = '        if (args.equalsIgnoreCase("reset")) {'
    if "Greeting.of" in text:
        start = text.index("        if (args.equals(\"greet\"))")
        text = text[:start] + text[text.index(old):]
    text = text.replace(old, '        if (args.equals("greet")) {\n            return com.example.greet.Greeting.of("%s");\n'
                             '        }\n' % who + old)
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)


def test(make):
    host = make("starter-lib")
    host.wait_queue()
    env = dict(os.environ, VELA_HOME=os.path.abspath(hosttest.ARGS.program_dir))
    work = tempfile.mkdtemp(prefix="starter-", dir=hosttest.ARGS.work)
    project = os.path.join(work, "watch")
    folder = hosttest.deploy_folder(host)
    try:
        sh(["scripts/new-tasklet", "watch", project], REPO, env)
        lib_src = os.path.join(work, "greet", "com", "example", "greet")
        os.makedirs(lib_src)
        with open(os.path.join(lib_src, "Greeting.java"), "w") as f:
            f.write(LIBRARY)
        classes = os.path.join(work, "greet-classes")
        sh(["javac", "--release", "17", "-d", classes, os.path.join(lib_src, "Greeting.java")], work, env)
        os.makedirs(os.path.join(project, "lib"))
        sh(["jar", "cf", os.path.join(project, "lib", "greet.jar"), "-C", classes, "."], work, env)
        os.makedirs(os.path.join(project, "resources"))
        with open(os.path.join(project, "resources", "watch.properties"), "w") as f:
            f.write("greeting = hello\n")
        bnd = os.path.join(project, "watch.bnd")
        with open(bnd, encoding="utf-8") as f:
            text = f.read()
        with open(bnd, "w", encoding="utf-8") as f:
            f.write(text.replace("-includeresource: -resources/\n", "-includeresource: -resources/, lib/greet.jar;lib:=true\n"))
        source = os.path.join(project, "src", "com", "example", "watch", "WatchTasklet.java")
        greet_in(source, "lib")

        begun = time.monotonic()
        out = sh([os.path.join(project, "build.sh")], project, env)
        check("[         1 tests successful      ]" in out, "the project's test did not pass")
        jar = os.path.join(project, "build", "watch.jar")
        names = zipfile.ZipFile(jar).namelist()
        check("greet.jar" in names and "watch.properties" in names, "library or resource not in the bundle: %s" % names)
        hosttest.put_file(os.path.join(folder, "watch.jar"), src=jar)
        host.wait_log(r"Deploy watch\.jar: com\.example\.watch 1\.0\.0 \[\d+\] installed, started$")
        first = time.monotonic() - begun
        host.run("tell nvela watch greet")
        host.wait_log(r"watch: hello lib$")

        # an edit, built without the tests, replaces the running version
        greet_in(source, "again")
        begun = time.monotonic()
        out = sh([os.path.join(project, "build.sh"), "--skip-tests"], project, env)
        check("tests skipped" in out, "--skip-tests ran the tests")
        hosttest.put_file(os.path.join(folder, "watch.jar"), src=jar)
        host.wait_log(r"Deploy watch\.jar: com\.example\.watch 1\.0\.0 \[\d+\] updated to 1\.0\.0, started$")
        second = time.monotonic() - begun
        host.run("tell nvela watch greet")
        host.wait_log(r"watch: hello again$")

        # nothing changed: nothing is compiled, and the tests that passed for this bundle run again
        # only because --skip-tests skipped them
        out = sh([os.path.join(project, "build.sh")], project, env)
        check("[         1 tests successful      ]" in out, "the tests of the edit did not run")
        out = sh([os.path.join(project, "build.sh")], project, env)
        check("nothing changed since the tests last passed" in out, "an unchanged project was built again")
        print("edit to active: %.1f s with the tests (first build), %.1f s with --skip-tests" % (first, second))
        check(host.quit() == 0, "hostserver exit status")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    hosttest.main(test)
