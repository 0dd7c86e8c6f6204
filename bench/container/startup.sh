#!/usr/bin/env bash
# Start-up time of the container with the real framework and bundles, against a plain java
# making the same Java calls (com.orka.vela.launcher.StartupRun: profile, framework, task
# manager), with and without class-data sharing, in one hyperfine run: both to "started".
#
#   startup.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a configured and built tree (for example build/release): the script installs it
# into a scratch prefix, so the install's class-data archive and options file are the ones the
# rows "with the install's archive" use. Both sides start on a kept framework storage (a first
# run lays it down), as every start after the first does.
set -euo pipefail
build=$(realpath "$1"); runs=${2:-15}
hostctl=$build/container/tests/nvela_hostctl
[ -x "$hostctl" ] || { echo "startup.sh: $hostctl is missing; build the tree's tests first" >&2; exit 2; }
java=$(command -v java)
root=$(mktemp -d /tmp/nvela-startup-XXXXXX)
trap 'rm -rf "$root"' EXIT
prog=$root/prog
cmake --install "$build" --prefix "$prog" >/dev/null
[ -f "$prog/osgi-vela/vela.jsa" ] || echo "startup.sh: the install made no class-data archive" >&2
jar=$prog/osgi-vela/launcher.jar

# nvela's JVM options, as container/jvm_loader.cpp gives them (the exit hooks aside), and the
# collector the install chose (the archive is made under it)
collector=$(grep -vE '^(#|-XX:SharedArchiveFile=|-Xshare:|-Xlog:cds|$)' "$prog/osgi-vela/jvm-cds.options" | tr '\n' ' ' || true)
jvm_options="$collector -Xrs -Xmx1024M -Xms64M"
cds="-XX:SharedArchiveFile=$prog/osgi-vela/vela.jsa -Xshare:auto -Xlog:cds=off -Xlog:cds+dynamic=off"

for d in plain cds java; do
  mkdir -p "$root/$d"
  cp -r "$prog/data/osgi-vela" "$root/$d/"
done
printf 'ServerTasks=\n' > "$root/plain/host.ini"
printf 'VELA_JavaOptionsFile=jvm.options\n' > "$root/cds/host.ini"
cp "$prog/data/jvm.options" "$root/cds/"

# The timed part of a container run: start nvela, wait for its "started" line. The container is
# left running and closed before the next run (--prepare) or at the script's end, so
# what it does after "started" (closing, the deferred bundles) is not timed, as the baseline's
# JVM ends at "started" too.
cat > "$root/container.sh" <<SCRIPT
#!/usr/bin/env bash
export HOST_PROGRAM_DIR=$prog HOST_DATA_DIR=\$1
rm -f "\$1/host.log"
setsid "$prog/nvela" -profile default </dev/null >/dev/null 2>&1 &
echo \$! > "\$1/nvela.pid"
exec "$hostctl" wait-log "started ( profile VELA )" 60
SCRIPT
cat > "$root/close.sh" <<SCRIPT
#!/usr/bin/env bash
# closes the container that the last timed run in data directory \$1 left running
export HOST_PROGRAM_DIR=$prog HOST_DATA_DIR=\$1
[ -f "\$1/nvela.pid" ] || exit 0
pid=\$(cat "\$1/nvela.pid"); rm -f "\$1/nvela.pid"
"$hostctl" put MQ\\\$VELA 636c6f7365 >/dev/null 2>&1 || true
for _ in \$(seq 600); do kill -0 "\$pid" 2>/dev/null || exit 0; sleep 0.05; done
kill -KILL "\$pid" 2>/dev/null || true
SCRIPT
chmod +x "$root/container.sh" "$root/close.sh"
# The host runtime keeps each data directory's queues under /dev/shm, named by the FNV-1a 64 of
# the directory's real path: those go with the scratch prefix.
cat > "$root/forget.sh" <<'SCRIPT'
#!/usr/bin/env bash
python3 - "$@" <<'PY'
import os, shutil, sys
for data in sys.argv[1:]:
    h = 1469598103934665603
    for b in os.path.realpath(data).encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    shutil.rmtree("/dev/shm/hostrt-%d/%016x" % (os.geteuid(), h), ignore_errors=True)
PY
SCRIPT
chmod +x "$root/forget.sh"
trap '"$root/close.sh" "$root/plain"; "$root/close.sh" "$root/cds"; "$root/forget.sh" "$root/plain" "$root/cds"; rm -rf "$root"' EXIT
calls="com.orka.vela.launcher.StartupRun $prog $root/java default"

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), collector: ${collector:-none given, the JVM chooses}"
# Five commands, each with 2 warm-up runs: about 1.3 s a run on a 15-core machine.
echo "startup.sh: 5 commands x $((runs + 2)) runs, about $(( (runs + 2) * 5 * 13 / 10 )) s; hyperfine reports each command as it ends"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$root/result.json" \
  --prepare "$root/close.sh $root/plain" -n "nvela, no class-data archive" "$root/container.sh $root/plain" \
  --prepare "$root/close.sh $root/cds" -n "nvela, the install's archive" "$root/container.sh $root/cds" \
  --prepare true --prepare true --prepare true \
  -n "java -Xshare:off, same calls" "$java -Xshare:off $jvm_options -cp $jar $calls" \
  -n "java, JDK archive only, same calls" "$java $jvm_options -cp $jar $calls" \
  -n "java, the install's archive, same calls" "$java $cds $jvm_options -cp $jar $calls" \
  ${STARTUP_REPORT:+--export-markdown "$STARTUP_REPORT"}

python3 - "$root/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
def med(name):
    return r[name]["median"] * 1000
rows = [
    ("no app archive: nvela / java (JDK archive only)", "nvela, no class-data archive", "java, JDK archive only, same calls"),
    ("install's archive: nvela / java (same archive)", "nvela, the install's archive", "java, the install's archive, same calls"),
    ("nvela with the install's archive / java -Xshare:off", "nvela, the install's archive", "java -Xshare:off, same calls"),
    ("nvela with the install's archive / java (JDK archive only)", "nvela, the install's archive", "java, JDK archive only, same calls"),
]
print("\nmedians (ms): " + ", ".join("%s %.0f" % (k, med(k)) for k in r))
for label, a, b in rows:
    print("%-60s %.3f  (%.0f / %.0f ms)" % (label, med(a) / med(b), med(a), med(b)))
PY
