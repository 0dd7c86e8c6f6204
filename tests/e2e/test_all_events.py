"""Every registered event and both hook events, raised once through the host
server with the default store's arguments, arrive in the journal exactly once
with the payload their handler builds."""
import os
import re

import hosttest
from hosttest import check

# The payload each event's handler builds from the default arguments of the
# host server's event catalogue, as regular expressions over the text after
# the envelope. {S} and the like are the default store's database paths.
EXPECTED = {
    1: "{S}", 2: "{S}", 3: "jdoe,12,true", 4: "show tasks", 5: "{S},3,2", 6: "{S},812", 7: "{S}", 8: "{S},3,1",
    10: "{S},120,4,0,9,2", 12: "{S},1,Subject,1,2,3,4", 13: "{S},Quarterly figures,812,1,5", 23: "jdoe,80,4,1",
    24: r"{S},-?\d+", 47: "{S},812,1", 50: "{V},{S},4,1", 54: "Jane Doe/Orka,CN=Jane Doe/O=Orka", 59: "{S}",
    63: "nvela,2", 64: "{S},7,-1,0", 69: "", 70: "{S},812,2", 75: "{S},418",
    83: r"Jane Doe/Orka,Joe Bloggs/Orka\*\*Ann Lee/Orka,Sales Team,2", 90: "", 102: "{S},812,3",
    121: "jdoe,443,2,0", 124: "{S},812,418", 127: "{S},5,{A}", 128: "{S},812", 129: "{S},812,Order,Subject,1",
    130: "{S},812,Subject", 131: "{S},812,Subject,Quarterly figures", 136: "{S},{A},01.03.2024 09:30:00,3",
    137: "{S},{A},1,2,40", 138: "{S},{A}", 139: "{S},{A},Orders,1", 140: "{S},{A},Orders,2", 144: "{N}",
    164: "{S},418,0", 170: "{S},5", 209: "{V},{S},1,2,3", 223: "{MB},1", 224: "1,jdoe,Jane Doe/Orka,2,http,443",
    225: "3,jdoe,4,imap,143", 226: "9,{S},812,abc,0", 227: "42", 244: "{S},418,1,2,3", 251: "{S},812,6",
    252: "{S},812,4,Body,rich text", 256: "{S},1,2", 257: "{S},3,4",
}
# Note 812 is 32c in hexadecimal; the open used flags 1, the update flags 3.
EXPECTED_HOOKS = {501: "admin,{S},32c,1", 500: "admin,{S},32c,3"}


def pattern(template, data):
    paths = {"S": "sales.nsf", "A": "archive/sales.nsf", "V": "views/catalog.nsf", "N": "names.nsf",
             "MB": "mail.box"}
    rx = template
    for key, rel in paths.items():
        rx = rx.replace("{%s}" % key, re.escape(os.path.join(data, rel)))
    return "^" + rx + "$"


def test(make):
    check(len(EXPECTED) == 51, "the table names 51 events")
    host = make("all-events")
    host.wait_queue()
    out = host.run("raise-all")
    check(any("ok raised 51 events and 2 hook events" in l for l in out), "raise-all: %s" % out)
    journal = host.sentinel("all-events-sentinel")

    seen = {}
    for e in journal:
        raw = e.get("raw", "")
        m = re.match(r"^\[\[(event|dbhookevent):(\d+)\]\];(.*)$", raw, re.S)
        check(m is not None, "not an event line: %r" % raw)
        if m.group(3) == "all-events-sentinel":
            continue
        key = (m.group(1), int(m.group(2)))
        check(key not in seen, "%s %s arrived twice: %r and %r" % (key[0], key[1], seen.get(key), raw))
        seen[key] = m.group(3)
        check(e.get("status") not in ("malformed", "unknown"), "the task manager could not read %r: %s" % (raw, e))

    for event_id, template in EXPECTED.items():
        key = ("event", event_id)
        check(key in seen, "event %d never arrived" % event_id)
        check(re.match(pattern(template, host.data), seen[key]),
              "event %d: payload %r, expected /%s/" % (event_id, seen[key], pattern(template, host.data)))
    for hook_id, template in EXPECTED_HOOKS.items():
        key = ("dbhookevent", hook_id)
        check(key in seen, "hook event %d never arrived" % hook_id)
        check(re.match(pattern(template, host.data), seen[key]),
              "hook event %d: payload %r, expected /%s/" % (hook_id, seen[key], pattern(template, host.data)))
    check(len(seen) == 53, "53 distinct events expected, got %d: %s" % (len(seen), sorted(seen)))
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
