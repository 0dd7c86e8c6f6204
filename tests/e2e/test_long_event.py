"""Events longer than the container's 511-byte read arrive cut and are marked
truncated in the journal; whole events are not, however many bytes their
characters take: 100 four-byte characters are a 412-byte message."""
import hosttest
from hosttest import check

HEAD = "[[event:4]];"


def test(make):
    host = make("long-event", workers=1)
    host.wait_queue()
    cases = [
        ("x" * 600, "truncated", HEAD + "x" * (511 - len(HEAD))),
        ("y" * (510 - len(HEAD)), "parsed", HEAD + "y" * (510 - len(HEAD))),
        ("\U0001F600" * 100, "parsed", HEAD + "\U0001F600" * 100),
    ]
    for text, status, raw in cases:
        host.run('@1 raise 4 t:"%s"' % text)
    entries = host.wait_journal(lambda es: len([e for e in es if e.get("id") == 4]) >= len(cases), hosttest.WAIT,
                                "the three long events")
    got = [e for e in entries if e.get("id") == 4]
    for (text, status, raw), e in zip(cases, got):
        check(e["status"] == status, "a %d-byte event is %s, not %s" % (len(raw.encode()), e["status"], status))
        check(e["raw"] == raw, "event received as %r, not %r" % (e["raw"][:80], raw[:80]))
    host.quit()
    host.clean()


if __name__ == "__main__":
    hosttest.main(test)
