"""The components the test kit's own tests run, deployed into a real container: what the kit
answers for them (java/test/src/com/orka/vela/testkit/TaskletKitTest.java), the runtime answers
too. A component property type gets the same converted settings and defaults, an activate method
by another name is called, and where the kit refuses to start a component (a mandatory reference
without a service, a required configuration that is missing) the host log gives the same
reason."""
import os
import re
import time

import hosttest
from hosttest import check


def test(make):
    host = make("kit-like-runtime")
    host.wait_queue()
    folder = hosttest.deploy_folder(host)
    hosttest.put_file(os.path.join(folder, "kittyped.cfg"), text="limit = 10\ngreeting.text = hey\nnames = a\n")
    hosttest.put_file(os.path.join(folder, "kit.jar"), src=hosttest.fixture_bundle("kit.jar"))
    host.wait_log(r"Tasklet kittyped added")
    # the kit's answer for the same settings: "limit=10 greeting.text=hey names=[a] loud=false runs=0"
    deadline = time.monotonic() + hosttest.WAIT
    while True:
        mark = len(host.host_log())
        host.run("tell nvela kittyped")
        m = host.wait_log(r"kittyped: limit=.*")
        if "limit=10 " in host.host_log()[mark:]:
            break
        check(time.monotonic() < deadline, "the .cfg settings did not reach kittyped: " + m.group(0))
    host.wait_log(r"kittyped: limit=10 greeting\.text=hey names=\[a\] loud=false runs=\d+$")
    host.wait_log(r"Tasklet kitinit added")
    bundle = r"\(com\.orka\.vela\.test\.kit 1\.0\.0 \[\d+\]\)"
    for line in (r"Component kitref %s did not become a tasklet: no service for its mandatory reference\(s\) "
                 r"greeter \(java\.lang\.Runnable\)" % bundle,
                 r"Component kitrequired %s did not become a tasklet: it needs a configuration "
                 r"\(configuration-policy require\)" % bundle):
        m = host.wait_log(r"^.*" + line + ".*$")
        print("(host log) " + m.group(0).split("  ", 1)[-1], flush=True)
    check(re.search(r"Tasklet kitref added|Tasklet kitrequired added", host.host_log()) is None,
          "a component the kit refuses became a tasklet")
    check(host.quit() == 0, "hostserver exit status")


if __name__ == "__main__":
    hosttest.main(test)
