"""Runs AuditBench against SQLite and against a PostgreSQL 15 of its own (tests/e2e/pgserver.py).

    python3 run.py --class-path CP --work DIR [--rows 200000] [--question-rows 10000000] [--only sqlite|postgresql]

The rates take about a minute; loading --question-rows rows takes most of the rest (10 M rows:
some minutes per database). Each step says what it is doing before it starts.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import pgserver  # noqa: E402


def bench(args, what, rows, extra):
    work = os.path.join(args.work, "%s-%s" % (what, "pg" if extra else "sqlite"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("%s with %d rows into %s..." % (what, rows, "PostgreSQL" if extra else "SQLite"), flush=True)
    subprocess.run(["java", "-Xmx2g", "-cp", args.class_path, "com.orka.vela.audit.AuditBench", what, str(rows), work]
                   + extra, check=True)
    shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--class-path", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--rows", type=int, default=200_000)
    p.add_argument("--question-rows", type=int, default=10_000_000)
    p.add_argument("--only", choices=("sqlite", "postgresql"))
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.only != "postgresql":
        bench(args, "rate", args.rows, [])
        bench(args, "questions", args.question_rows, [])
    if args.only == "sqlite":
        return
    with pgserver.PostgresServer() as pg:
        pg.sql("CREATE DATABASE bench")
        password = os.path.join(args.work, "pg.password")
        with open(password, "w") as f:
            f.write(pgserver.PASSWORD + "\n")
        os.chmod(password, 0o600)
        extra = [pg.url("bench"), pgserver.USER, password]
        bench(args, "rate", args.rows, extra)
        pg.sql("DROP TABLE IF EXISTS note_access, mail, audit_schema", "bench")
        bench(args, "questions", args.question_rows, extra)


if __name__ == "__main__":
    main()
