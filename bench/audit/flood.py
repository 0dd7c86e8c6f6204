"""The audit database under a flood of forged note-open texts: the size of its file after SECONDS
of texts put on MQ$VELA by WRITERS processes at once (each text a different note of up to 255
bytes, so every one is a row), against the profile's size limit.

    python3 flood.py --program-dir DIR --data-template DIR --work DIR [--seconds 30] [--writers 2]
        [--max-bytes N]

Prints the file's size before and after, the rows it holds, and what the audit logged about its
limit. Runs about SECONDS plus the container's start (some 10 s).
"""
import argparse
import ctypes
import multiprocessing
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import hosttest  # noqa: E402


USER = b"F" * 40
PATH = b"forged" * 27


def writer(program_dir, data, seconds, index, counts):
    os.environ["HOST_DATA_DIR"] = data
    os.environ["HOST_PROGRAM_DIR"] = program_dir
    rt = ctypes.CDLL(os.path.join(program_dir, "libhostrt.so"))
    rt.HostQueueOpen.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
    rt.HostQueuePut.argtypes = [ctypes.c_uint32, ctypes.c_uint16, ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint32]
    rt.HostQueueClose.argtypes = [ctypes.c_uint32, ctypes.c_uint32]
    queue = ctypes.c_uint32()
    if rt.HostQueueOpen(b"MQ$VELA", 0, ctypes.byref(queue)) != 0:
        raise SystemExit("writer %d: MQ$VELA cannot be opened" % index)
    end = time.monotonic() + seconds
    sent = dropped = 0
    while time.monotonic() < end:
        for _ in range(1000):
            # as long as a hook message gets (255 bytes), each a note of its own
            text = b"[[dbhookevent:501]];%s%d,C:\\srv\\data\\%s%d.nsf,%x,1" % (USER, index, PATH, sent % 1000, sent)
            if rt.HostQueuePut(queue, 0, text, len(text), 0) == 0:
                sent += 1
            else:
                dropped += 1
    rt.HostQueueClose(queue, 0)
    counts.put((sent, dropped))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--writers", type=int, default=2)
    p.add_argument("--max-bytes", default="")
    args, _ = p.parse_known_args()
    hosttest.parse_args()
    host = hosttest.Host("audit-flood", tasks="")
    try:
        if args.max_bytes:
            with open(os.path.join(host.data, "osgi-vela/profiles/default.properties"), "a") as f:
                f.write("component.audit.max.bytes = %s\n" % args.max_bytes)
        host.run("load nvela -profile default")
        host.wait_started()
        db = os.path.join(host.data, "vela-audit.db")
        host.run("tell nvela audit stats")
        host.wait_log(r"audit: this run:")
        before = os.path.getsize(db)
        print("flooding for %s s with %d writer(s)..." % (args.seconds, args.writers), flush=True)
        counts = multiprocessing.Queue()
        procs = [multiprocessing.Process(target=writer, args=(host.program_dir, host.data, args.seconds, i, counts))
                 for i in range(args.writers)]
        for w in procs:
            w.start()
        for w in procs:
            w.join()
        sent = dropped = 0
        for _ in procs:
            s, d = counts.get()
            sent += s
            dropped += d
        host.tasklet_settled("audit", 600)
        host.quit(120)
        after = sum(os.path.getsize(os.path.join(host.data, f)) for f in os.listdir(host.data)
                    if f.startswith("vela-audit.db"))
        with sqlite3.connect(db) as c:
            rows = c.execute("SELECT count(*) FROM note_access").fetchone()[0]
        print("texts put: %d (%d refused by a full queue)" % (sent, dropped))
        print("vela-audit.db before: %d bytes; after (with its -wal): %d bytes (%.1f MiB), %d rows"
              % (before, after, after / 1048576, rows))
        for line in host.host_log().splitlines():
            if "audit:" in line and ("removed" in line or "limit" in line):
                print(line)
    finally:
        host.kill()
        host.clean()


if __name__ == "__main__":
    main()
