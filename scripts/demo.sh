#!/usr/bin/env bash
# The installer end to end on this machine without touching it: installs
# the build dependencies, builds the fully static installer and agent as
# shipped (link-time optimised),
# publishes the release archives (scripts/dist.sh) on a loopback HTTP server,
# and runs the real installer as root inside a private mount, pid and network
# namespace whose /usr, /etc and /var are overlays and whose /run is empty.
# There the agent is installed as a System V service, started, and answers
# its /v1/ping; the upgrader service (the real qv_upgrader) is set up and
# running beside it, and one point
# written to the agent reaches a stand-in gateway on loopback. Prints the
# installer's output, the service status, the ping answer, the gateway's
# record of the point and the files the run wrote, then everything vanishes
# with the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[[ $(id -u) == 0 ]] || { echo "demo.sh: run as root (it needs a private namespace)" >&2; exit 1; }

scripts/deps.sh
cmake -S . -B build-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_STATIC=ON -DQV_SHIP=ON >/dev/null
cmake --build build-static -j "$(nproc)" --target qv_static_programs
scripts/check-static.sh build-static

installer=$root/build-static/apps/quorvel-installer/quorvel-installer
agent=$root/build-static/apps/quorvel/quorvel
upgrader=$root/build-static/apps/qv_upgrader/qv_upgrader
work=$(mktemp -d /tmp/quorvel-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
scripts/dist.sh "$work/dist" --agent "$agent" --upgrader "$upgrader" >/dev/null

cat >"$work/inside.sh" <<'INNER'
set -euo pipefail
work=$1 installer=$2 gateway=$3
token=tkn_0123456789abcdef0123456789abcdef
ip link set lo up
for d in usr etc var; do
  mkdir -p "$work/$d.up" "$work/$d.wk"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/$d.up,workdir=$work/$d.wk" "/$d"
done
mount -t tmpfs tmpfs /run
python3 -m http.server 8080 --bind 127.0.0.1 --directory "$work/dist" >"$work/server.log" 2>&1 &
for _ in $(seq 50); do curl -fs http://127.0.0.1:8080/ >/dev/null 2>&1 && break; sleep 0.1; done
python3 "$gateway" 9600 "$work/gateway.rec" &
mkdir -p "$work/cwd" && cd "$work/cwd"

echo "== quorvel-installer -installer_base_url http://127.0.0.1:8080/quorvel -halvern http://127.0.0.1:9600?token=..."
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  "$installer" -installer_base_url http://127.0.0.1:8080/quorvel -install-log "$work/install.log" \
  -halvern "http://127.0.0.1:9600?token=$token" |
  tr '\r' '\n' | grep -v '^ *Downloading(' || true
echo "== install log"
cat "$work/install.log"
echo "== service quorvel status; service qv_upgrader status"
service quorvel status || true
service qv_upgrader status || true
echo "== the upgrader's log"
cat /var/log/qv_upgrader/log
echo "== curl http://127.0.0.1:9529/v1/ping"
curl -s http://127.0.0.1:9529/v1/ping; echo
echo "== curl -XPOST --data-binary 'demo,src=demo value=1i' http://127.0.0.1:9529/v1/write/metric"
curl -s -XPOST --data-binary 'demo,src=demo value=1i' http://127.0.0.1:9529/v1/write/metric; echo
echo "== the stand-in gateway's record (path, then the gunzipped protobuf body)"
for _ in $(seq 100); do grep -q "^/v1/write/metric" "$work/gateway.rec" 2>/dev/null && break; sleep 0.1; done
sed "s/$token/tkn_***/" "$work/gateway.rec" | cut -c1-160
echo "== files the run wrote (the overlays' upper layers)"
for d in usr etc var; do (cd "$work/$d.up" && find . -mindepth 1 ! -type d | sed "s|^\.|/$d|"); done | sort
echo "== /usr/local/qv_upgrader/main.conf"
cat /usr/local/qv_upgrader/main.conf
INNER
unshare --mount --pid --net --fork --mount-proc --propagation private \
  bash "$work/inside.sh" "$work" "$installer" "$root/tests/e2e/stand-ins/gateway.py"
echo "== done: the namespace, its services and overlays are gone; the host is unchanged"
