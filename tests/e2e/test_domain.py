"""A domain of three host servers, each with its own data directory, server name and nvela, whose
audits write into one PostgreSQL database of the test's own. A workload opens and updates notes
and sends mail on all three; PostgreSQL is stopped for 10 s in its middle and started again.
Afterwards every access and mail of every server is stored exactly once (compared with each
server's journal, row for row), each host log has its one away line and its one back line, and
`audit note` on any server lists all three. Then a batch whose commit went through but whose
answer was lost (a proxy cuts the connection after the server's answer to COMMIT) is stored once;
a database that does not answer (its table locked) holds up the audit alone, while the journal
and the container go on; and a domain database of a newer schema is refused with a clear line."""
import datetime
import os
import re
import socket
import subprocess
import threading
import time

import hosttest
from hosttest import check
import pgserver
from pgserver import PostgresServer

SERVERS = ("alpha", "beta", "gamma")
DATABASE = "domain"
ROUNDS = 120  # about 0.2 s each: the workload runs some 25 s, around the outage


class CommitCutProxy:
    """Forwards TCP to PostgreSQL; once armed, it takes the server's answer to the next COMMIT,
    drops it and cuts both connections: the commit went through, and the client cannot know."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.armed = threading.Event()
        self.cuts = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, True), daemon=True).start()

    def _pump(self, src, dst, answers):
        # the server's CommandComplete of a COMMIT; the client's side cannot be matched, since the
        # driver names a statement it sends often instead of sending its text
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if answers and self.armed.is_set() and b"C\0\0\0\x0bCOMMIT\0" in data:
                    self.armed.clear()
                    self.cuts += 1
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.listener.close()


def micros(iso):
    """Microseconds since 1970 of the journal's "received" time (UTC, up to nanoseconds)."""
    m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$", iso)
    base = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(base.timestamp()) * 1_000_000 + int((m.group(2) or "0")[:6].ljust(6, "0"))


def expected_rows(host):
    """What the audit must have stored, from the journal: one access per hook event (the host
    events 47 and 102 that follow are the same accesses) and one row per mail."""
    accesses, mails = [], []
    for e in host.journal():
        if e.get("kind") == "hook" or e["raw"].startswith("[[dbhookevent:"):
            accesses.append((micros(e["received"]), "dbhook %d" % e["id"]))
        elif e["id"] == 83:
            mails.append(micros(e["received"]))
    return sorted(accesses), sorted(mails)


def stored_rows(pg, server):
    accesses = sorted((int(a), s) for a, s in pg.sql("SELECT at_us, source FROM note_access WHERE server = '%s'"
                                                   % server, DATABASE))
    mails = sorted(int(r[0]) for r in pg.sql("SELECT at_us FROM mail WHERE server = '%s'" % server, DATABASE))
    return accesses, mails


def start_server(make, pg, name, port=None):
    host = make("domain-" + name, tasks="", ini_extra="ServerName=%s\n" % name)
    password = os.path.join(host.data, "audit.password")
    with open(password, "w") as f:
        f.write(pgserver.PASSWORD + "\n")
    os.chmod(password, 0o600)
    with open(os.path.join(host.data, "osgi-vela/profiles/default.properties"), "a") as f:
        f.write("component.audit.url = %s\ncomponent.audit.user = %s\ncomponent.audit.password.file = audit.password\n"
                % (pg.url(DATABASE, port), "audit"))
    host.run("load nvela -profile default")
    host.wait_started()
    host.wait_log(r"audit: recording as server %s in the domain database " % name)
    return host


def workload(host, name):
    path = os.path.join(host.data, "work.workload")
    with open(path, "w") as f:
        for i in range(ROUNDS):
            f.write("open sales 812\n")
            f.write("update sales %d 3\n" % (812 if i % 2 else 418))
            if i % 10 == 0:
                f.write('mail "Jane Doe/Orka" "Joe Bloggs/Orka,%s/Orka"\n' % name)
            f.write("sleep 200\n")
    return path


def settle(host):
    """Everything the audit took is in the database: the journal's and the audit's work done, the
    spool empty (stats answer from the domain database with nothing waiting)."""
    host.tasklet_settled("journal", 120)
    host.tasklet_settled("audit", 120)
    deadline = time.monotonic() + hosttest.WAIT
    while True:
        before = len(re.findall(r"audit: spool .*: 0 record\(s\) waiting", host.host_log()))
        host.run("tell nvela audit stats")
        time.sleep(0.3)
        if len(re.findall(r"audit: spool .*: 0 record\(s\) waiting", host.host_log())) > before:
            return
        check(time.monotonic() < deadline, "%s: the spool did not empty\n%s" % (host.name, host.host_log()[-3000:]))


def test(make):
    with PostgresServer() as pg:
        pg.sql("CREATE DATABASE " + DATABASE)
        proxy = CommitCutProxy(pg.port)
        try:
            hosts = {n: start_server(make, pg, n, proxy.port if n == "gamma" else None) for n in SERVERS}

            # the workload on all three, with the database away for 10 s in its middle
            for name, host in hosts.items():
                host.send("play " + workload(host, name))
            time.sleep(6)
            pg.stop()
            time.sleep(10)
            pg.start()
            for host in hosts.values():
                host.run("echo workload-done", timeout=300)
                settle(host)

            for name, host in hosts.items():
                log = host.host_log()
                away = re.findall(r"audit: the domain database \S+ is away \(.*\); records wait in the spool", log)
                back = re.findall(r"audit: the domain database \S+ is back after (\d+) s; (\d+) record\(s\) waited", log)
                check(len(away) == 1 and len(back) == 1, "%s: away/back lines %s %s\n%s" % (name, away, back, log[-3000:]))
                check(int(back[0][1]) > 0, "%s: no record waited during the outage: %s" % (name, back))
                want = expected_rows(host)
                got = stored_rows(pg, name)
                check(len(want[0]) >= ROUNDS * 2 and len(want[1]) >= ROUNDS // 10,
                      "%s: the journal holds %d accesses and %d mails" % (name, len(want[0]), len(want[1])))
                check(got == want, "%s: stored %d accesses and %d mails, the journal has %d and %d"
                      % (name, len(got[0]), len(got[1]), len(want[0]), len(want[1])))

            hosts["beta"].run("tell nvela audit note sales 812")
            hosts["beta"].wait_log(r"audit:   latest 20:")
            answer = hosts["beta"].host_log().split("audit: note sales.nsf 812:\n")[-1]
            servers = re.findall(r"audit:   on (\w+):\n(?:.*audit:     admin update \d+ time.*\n)?"
                                 r".*audit:     admin open %d time\(s\)" % ROUNDS, answer)
            check(servers == list(SERVERS), "audit note on beta does not list the %d opens of each server:\n%s"
                  % (ROUNDS, answer))

            # a commit that went through, its answer lost: the batch is sent again and stored once
            gamma = hosts["gamma"]
            proxy.armed.set()
            gamma.run("open sales 418")
            gamma.run("update sales 418 3")
            gamma.wait_log(r"audit: the domain database \S+ is back after \d+ s; [1-9]\d* record\(s\) waited.*\n"
                           r"(?:.*\n)*.*audit: the domain database \S+ is away(?:.*\n)*.*is back after", 60)
            check(proxy.cuts == 1, "the proxy cut %d commit answers" % proxy.cuts)
            settle(gamma)
            check(stored_rows(pg, "gamma") == expected_rows(gamma), "gamma: a batch sent twice is not stored once")
            check(pg.sql("SELECT count(*) FROM note_access WHERE server = 'gamma' AND note_id = 418 AND action = 'open'",
                         DATABASE) == [["1"]], "gamma: the open of note 418 is not stored once")

            # a database that does not answer holds up the audit's thread alone: with the table
            # locked, the journal still takes every event and the container answers; once the
            # lock goes, the audit stores what waited, once
            alpha = hosts["alpha"]
            locker = subprocess.Popen([pgserver.BIN + "/psql", "-h", "127.0.0.1", "-p", str(pg.port), "-U", pgserver.USER,
                                       "-d", DATABASE, "-c", "BEGIN; LOCK TABLE note_access; SELECT pg_sleep(600);"],
                                      env=dict(os.environ, PGPASSWORD=pgserver.PASSWORD),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                held = "SELECT count(*) FROM pg_locks WHERE relation = 'note_access'::regclass AND mode = 'AccessExclusiveLock'"
                deadline = time.monotonic() + hosttest.WAIT
                while pg.sql(held, DATABASE) != [["1"]]:
                    check(time.monotonic() < deadline, "the test's lock on note_access was not taken")
                    time.sleep(0.1)
                # the question makes the audit write what waits, which the lock holds up; the
                # opens after it wait in the audit's queue
                alpha.run("open sales 418")
                alpha.run("tell nvela audit stats")
                for _ in range(5):
                    alpha.run("open sales 418")
                alpha.sentinel("while-the-database-is-locked")
                alpha.tasklet_settled("journal", hosttest.WAIT)
                queued, done = (int(n) for n in re.findall(r"audit: (\d+) queued, (\d+) done", alpha.host_log())[-1])
                check(done < queued, "the audit did not wait for the locked table (%d queued, %d done)" % (queued, done))
                check(pg.sql(held, DATABASE) == [["1"]], "the lock went before the check")
            finally:
                pg.sql("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE relation = 'note_access'::regclass "
                       "AND mode = 'AccessExclusiveLock'", DATABASE)
                locker.wait(30)
            settle(alpha)
            check(stored_rows(pg, "alpha") == expected_rows(alpha), "alpha: what waited behind the lock is not stored once")

            # a domain database written by a newer audit is refused, and nothing is lost meanwhile
            pg.sql("UPDATE audit_schema SET version = 3", DATABASE)
            alpha.run("tell nvela quit")
            alpha.run("wait ended nvela %d" % hosttest.WAIT, timeout=hosttest.WAIT + 30)
            alpha.run("load nvela -profile default")
            alpha.wait_started()
            alpha.wait_log(r"audit: the domain database \S+ is away \(%s has schema version 3; this audit writes 2\)"
                           % re.escape(pg.url(DATABASE)))
            for host in hosts.values():
                check(host.quit() == 0, "%s: hostserver exit status" % host.name)
        finally:
            proxy.close()


if __name__ == "__main__":
    hosttest.main(test)
