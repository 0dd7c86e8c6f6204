"""A PostgreSQL 15 server of a test's own: initdb into a temporary directory, run as the
unprivileged user nobody (the tests run as root, which PostgreSQL refuses), on a free port of
127.0.0.1 with its socket in that directory. A guardian process removes it when the test ends in
any way, a kill included: it waits for the end of a pipe that only the test holds.

    with PostgresServer() as pg:
        pg.sql("CREATE DATABASE domain")
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = "/usr/lib/postgresql/15/bin"
USER = "audit"
PASSWORD = "domain-test-password"
RUN_AS = "nobody"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _as_owner(argv):
    return ["runuser", "-u", RUN_AS, "--"] + argv


def _stop(data):
    subprocess.run(_as_owner([BIN + "/pg_ctl", "-D", data, "stop", "-m", "immediate", "-w", "-t", "30"]),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class PostgresServer:
    def __init__(self):
        owner = pwd.getpwnam(RUN_AS)
        self.dir = tempfile.mkdtemp(prefix="vela-pg-")
        os.chown(self.dir, owner.pw_uid, owner.pw_gid)
        self.data = os.path.join(self.dir, "data")
        # the guardian first, so that nothing outlives the test however it ends
        self.guard = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--guard", self.dir],
                                      stdin=subprocess.PIPE, start_new_session=True)
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w") as f:
            f.write(PASSWORD + "\n")
        os.chown(pwfile, owner.pw_uid, owner.pw_gid)
        os.chmod(pwfile, 0o600)
        self._run([BIN + "/initdb", "-D", self.data, "-U", USER, "--pwfile", pwfile, "--auth-host=scram-sha-256",
                   "--auth-local=trust", "-E", "UTF8", "--no-sync"])
        os.remove(pwfile)
        self.port = free_port()
        self.start()

    def _run(self, argv):
        r = subprocess.run(_as_owner(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise RuntimeError("%s failed (%d):\n%s" % (argv[0], r.returncode, r.stdout))

    def start(self):
        self._run([BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"), "-w", "-t", "60",
                   "-o", "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off" % (self.port, self.dir), "start"])

    def stop(self):
        """A fast stop: the connections are ended, as when an admin restarts the server."""
        self._run([BIN + "/pg_ctl", "-D", self.data, "stop", "-m", "fast", "-w", "-t", "60"])

    def url(self, database, port=None):
        return "jdbc:postgresql://127.0.0.1:%d/%s" % (port or self.port, database)

    def sql(self, query, database="postgres"):
        """The rows of a query, each a list of texts."""
        r = subprocess.run([BIN + "/psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", USER, "-d", database,
                            "-At", "-F", "|", "-v", "ON_ERROR_STOP=1", "-c", query],
                           env=dict(os.environ, PGPASSWORD=PASSWORD), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
        if r.returncode != 0:
            raise RuntimeError("psql %r: %s" % (query, r.stderr))
        return [l.split("|") for l in r.stdout.splitlines()]

    def log(self):
        try:
            with open(os.path.join(self.dir, "server.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        _stop(self.data)
        shutil.rmtree(self.dir, ignore_errors=True)
        try:
            self.guard.stdin.close()
            self.guard.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def guard(directory):
    """Waits for the end of standard input (the test has ended or was killed), then removes the server."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    try:
        sys.stdin.buffer.read()
    finally:
        data = os.path.join(directory, "data")
        if os.path.isdir(data):
            _stop(data)
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--guard":
    guard(sys.argv[2])
