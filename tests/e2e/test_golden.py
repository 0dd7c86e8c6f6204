"""The libraries' golden table replayed through the host server: every case
that the running host can play is raised in a worker (events through the
registered extension callback, hook cases through the hook vector), and the
journal receives exactly the expected messages, each once, in order, and
nothing for the cases that expect nothing.

Cases that script a host failure ("fails") or a HostHandleNumber answer are
left out: the runtime stand-in answers those itself."""
import os
import re
import tempfile

import hosttest
from hosttest import check

READ_LIMIT = 511  # the container reads at most this many bytes of a message


def parse_golden(path):
    cases, case = [], None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(" ")
            if key == "case":
                case = {"name": value, "slots": {}, "items": [], "skip": None, "status": 0}
            elif case is None:
                continue
            elif key == "event":
                case["event"] = int(value)
            elif key == "hook":
                case["hook"] = value
            elif key == "status":
                case["status"] = int(value)
            elif key == "slot":
                index, _, kind = value.partition(" ")
                case["slots"][int(index)] = kind
            elif key == "item":
                slot, _, rest = value.partition(" ")
                name, _, text = rest.partition(" ")
                case["items"].append((int(slot), name, text))
            elif key in ("fails", "handlenumber"):
                case["skip"] = key
            elif key == "expect":
                case["expect"] = value
                cases.append(case)
                case = None
            elif key == "expect-nothing":
                case["expect"] = None
                cases.append(case)
                case = None
    return cases


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def case_lines(n, case):
    """The console lines that play one case in worker 1."""
    defs, dbs, notes = [], {}, {}

    def db(path):
        if path not in dbs:
            dbs[path] = "c%dd%d" % (n, len(dbs))
            defs.append("@1 def db %s %s" % (dbs[path], quote(path)))
        return dbs[path]

    def note(spec):
        path, _, nid = spec.rpartition(":")
        name = db(path)
        if (name, nid) not in notes:
            notes[(name, nid)] = True
            defs.append("@1 def note %s %s" % (name, nid))
        return name, nid

    words = []
    slots = case["slots"]
    top = max(slots) if slots else -1
    i = 0
    while i <= top:
        kind = slots.get(i, "num:0")
        head, _, rest = kind.partition(":")
        if head == "db":
            words.append("db:" + db(rest))
        elif head == "note":
            name, nid = note(rest)
            words.append("note:%s/%s" % (name, nid))
        elif head in ("num", "short", "handle", "raw"):
            words.append(rest)
        elif head == "text":
            words.append("t:" + quote(rest))
        elif head == "block":
            words.append("[" + rest + "]")
        elif kind == "null":
            words.append("null")
        elif head == "item":
            pool, block, name = rest.split(":", 2)
            defs.append("@1 def block %s %s %s" % (pool, block, quote(name)))
            words += [pool, block]
            i += 1
        elif head == "time":
            w0, w1, text = rest.split(":", 2)
            defs.append("@1 def time c%dt%d %s %s %s" % (n, i, w0, w1, quote(text)))
            words.append("time:c%dt%d" % (n, i))
            i += 1
        else:
            raise hosttest.Failure("case %s: slot kind %s not known" % (case["name"], kind))
        i += 1
    items = {}
    for slot, name, text in case["items"]:
        items.setdefault((slot, name), []).append(text)
    for (slot, name), entries in items.items():
        dbname, nid = note(slots[slot][len("note:"):])
        defs.append("@1 def item %s %s %s %s" % (dbname, nid, name, " ".join(quote(e) for e in entries)))
    if "hook" in case:
        while len(words) < 5:
            words.append("0")
        return defs + ["@1 hook %s %s" % (case["hook"], " ".join(words[:5]))]
    status = " status=%d" % case["status"] if case["status"] else ""
    return defs + ["@1 raise %d%s %s" % (case["event"], status, " ".join(words))]


def test(make):
    golden = hosttest.ARGS.golden
    check(os.path.exists(golden), "no golden table at %s" % golden)
    cases = parse_golden(golden)
    played = [c for c in cases if c["skip"] is None]
    check(len(played) > 100, "only %d cases to play" % len(played))
    ids = {c["event"] for c in played if c.get("expect") and "event" in c}
    hooks = {c["hook"] for c in played if c.get("expect") and "hook" in c}
    check(len(ids) >= 50 and hooks == {"open", "update"}, "the table covers %d events, hooks %s" % (len(ids), hooks))

    host = make("golden")
    host.wait_queue()
    lines, expected = [], []
    for n, case in enumerate(played):
        lines += case_lines(n, case)
        if case["expect"] is not None and len(case["expect"].encode("utf-8", "surrogateescape")) <= READ_LIMIT:
            expected.append((case["name"], case["expect"]))
    workload = tempfile.NamedTemporaryFile("w", suffix=".workload", dir=host.data, delete=False, encoding="utf-8",
                                           errors="surrogateescape")
    workload.write("\n".join(lines) + "\n")
    workload.close()
    out = host.run("play " + workload.name, timeout=120)
    errors = [l for l in out if l.startswith("worker") and ": error" in l]
    check(not errors, "the host could not play cases:\n%s" % "\n".join(errors))

    journal = host.sentinel("golden-sentinel")
    got = [e["raw"] for e in journal if not e["raw"].endswith(";golden-sentinel")]
    for k, (name, want) in enumerate(expected):
        check(k < len(got), "case %r: never arrived (only %d of %d messages)" % (name, len(got), len(expected)))
        check(got[k] == want, "case %r: got %r, expected %r" % (name, got[k], want))
    check(len(got) == len(expected), "%d messages more than expected: %r" % (len(got) - len(expected),
                                                                             got[len(expected):]))
    print("%d cases played, %d messages as expected, %d skipped" % (len(played), len(expected),
                                                                     len(cases) - len(played)))
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
