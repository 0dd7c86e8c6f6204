#!/usr/bin/env bash
# Start-up time of nvela, from process start to its "started" log line, against
# a plain java running the same Java start-up calls of the scenario fixture.
#   startup.sh HOST_PROGRAM_DIR FIXTURE_JAR HOSTCTL
set -euo pipefail
hostprog=$(realpath "$1"); jar=$(realpath "$2"); hostctl=$(realpath "$3")
root=$(mktemp -d /tmp/nvela-startup-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/prog/osgi-vela" "$root/data"
ln -s "$hostprog/nvela" "$hostprog/libhostrt.so" "$hostprog/jvm" "$root/prog/"
cp "$jar" "$root/prog/osgi-vela/launcher.jar"
export HOST_PROGRAM_DIR=$root/prog HOST_DATA_DIR=$root/data

# One container run: start, wait for "started", close it, wait for its end.
cat > "$root/container.sh" <<SCRIPT
#!/usr/bin/env bash
rm -f "$root/data/host.log"
"$root/prog/nvela" -profile default >/dev/null 2>&1 &
"$hostctl" wait-log "started ( profile VELA )" 60
"$hostctl" put MQ\\\$VELA 636c6f7365
wait
SCRIPT
chmod +x "$root/container.sh"

hyperfine --warmup 2 --runs 15 --export-markdown "${STARTUP_REPORT:-/dev/stdout}" \
  -n "nvela to 'started' and close" "$root/container.sh" \
  -n "plain java, same start-up calls" "java -Xrs -Xmx1024M -Xms64M -cp $jar fixture.Main $root/prog $root/data default"
