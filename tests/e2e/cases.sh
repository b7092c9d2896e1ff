# The e2e cases, sourced by inner.sh inside a case's namespace. Each case_*
# function returns non-zero (with a message) when a check fails.
# shellcheck shell=bash disable=SC2154,SC2015,SC2016,SC2010,SC2012,SC2153

PATH_IN=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

fail() {
  echo "check failed: $*" >&2
  [[ ! -f $T/i.log ]] || tail -5 "$T/i.log" >&2
  exit 1
}

# install ARGS...: runs the installer with a clean environment; its output
# goes to $T/stdout (and is shown), its exit code to $T/rc.
install() {
  set +e
  env -i PATH=$PATH_IN HOME=/root TERM=dumb "$INSTALLER" -installer_base_url "$BASE" \
    -install-log "$T/i.log" "$@" >"$T/stdout" 2>&1
  echo $? >"$T/rc"
  set -e
  cat "$T/stdout"
}

expect_rc() { [[ $(cat "$T/rc") == "$1" ]] || fail "exit code $(cat "$T/rc"), want $1"; }
# in_order FILE TEXT...: each text occurs in FILE after the one before.
in_order() {
  local file=$1 rest
  shift
  rest=$(cat "$file")
  for want in "$@"; do
    [[ $rest == *"$want"* ]] || fail "\"$want\" missing (or out of order) in $file"
    rest=${rest#*"$want"}
  done
}
has() { grep -qF -- "$2" "$1" || fail "\"$2\" missing in $1"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "\"$2\" unexpected in $1"; }
mode_is() { [[ $(stat -c %a "$1") == "$2" ]] || fail "$1 has mode $(stat -c %a "$1"), want $2"; }
running() { service "$1" status 2>&1 | grep -q Running || fail "service $1 not running"; }
# Built with AddressSanitizer: its runtime's messages are in the program.
sanitized() { grep -qaF AddressSanitizer "$1"; }
ping_version() {
  curl -fs http://127.0.0.1:9529/v1/ping | python3 -c 'import json,sys; print(json.load(sys.stdin)["content"]["version"])'
}

fresh_install_checks() {
  expect_rc 0 &&
    # The console shows how the run ended; into a file the progress is one
    # plain line per archive, with no carriage-return redraws.
    in_order "$T/stdout" "Downloading(quorvel)... " "Downloading(   data)... " "Install OK." &&
    ! grep -q $'\r' "$T/stdout" || fail "console output: redraws, or no \"Install OK.\""
  expect_rc 0 &&
    in_order "$T/stdout" "Set log file to $T/i.log" "qv_upgrader service not installed before" \
      "Quorvel service maybe not installed" "Stopping running Quorvel..." \
      "Downloading $BASE/quorvel-linux-" "=> /usr/local/quorvel" \
      'Use `quorvel monitor` to see Quorvel running status.' &&
    in_order "$T/i.log" "install/upgrade id: iu_" "Installing version 1.92.0..." \
      'Starting service "quorvel" ok' "Create symlinks ok" 'Current quorvel version is "1.92.0"' \
      "Install OK." &&
    [[ -x /usr/local/quorvel/quorvel ]] || fail "agent program missing"
  mode_is /usr/local/quorvel/conf.d/quorvel.conf 600 &&
    mode_is /usr/local/quorvel/conf.d 755 &&
    mode_is /etc/init.d/quorvel 755 &&
    [[ $(readlink /usr/local/bin/quorvel) == /usr/local/quorvel/quorvel ]] || fail "command link"
  running quorvel && [[ $(ping_version) == 1.92.0 ]] || fail "agent does not answer its ping"
  sed "s|@BASE@|$BASE|" "$here/golden/main.conf" | diff - /usr/local/qv_upgrader/main.conf ||
    fail "main.conf differs from its golden text"
  mode_is /usr/local/qv_upgrader/main.conf 600 && running qv_upgrader
}

case_fresh_install() {
  install
  fresh_install_checks
  # Nothing outside the expected trees was written.
  local stray
  stray=$(cd "$T/usr.up" && find . -mindepth 1 -maxdepth 2 | grep -v -E '^\./(local(/.*)?|s?bin|s?bin/quorvel)$' || true)
  [[ -z $stray ]] || fail "unexpected files under /usr: $stray"
}

# A fresh install pointed at a stand-in gateway: one point written to the
# installed agent arrives there, with the install's token.
case_written_point_reaches_gateway() {
  local token=tkn_0123456789abcdef0123456789abcdef gw=9600
  python3 "$here/stand-ins/gateway.py" "$gw" "$T/gateway.rec" &
  install -halvern "http://127.0.0.1:$gw?token=$token" >/dev/null
  expect_rc 0
  running quorvel || return 1
  local hex
  hex=$(printf 'installer_e2e' | od -An -tx1 | tr -d ' \n')
  curl -fs -XPOST --data-binary 'installer_e2e,src=e2e value=1i' \
    http://127.0.0.1:9529/v1/write/metric >/dev/null || fail "the write was refused"
  for _ in $(seq 100); do
    grep -q "^/v1/write/metric?token=$token .*$hex" "$T/gateway.rec" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the point did not reach the gateway: $(cut -c1-200 "$T/gateway.rec" 2>/dev/null)"
}

case_upgrade_keeps_config() {
  install >/dev/null
  fresh_install_checks || return 1
  local conf=/usr/local/quorvel/conf.d/quorvel.conf pid
  pid=$(cat /var/run/quorvel.pid)
  # A key left out of the file is written back on upgrade, which makes the
  # file change and keeps its old bytes as the backup.
  sed -i '/^protect_mode/d' "$conf"
  cp "$conf" "$T/edited"
  install -upgrade
  expect_rc 0 && has "$T/i.log" "Upgrading to version 1.92.0..." && has "$T/i.log" "Upgrade OK." ||
    return 1
  # The configuration the upgrade logs hides the remote-control secret.
  local secret
  secret=$(sed -n 's/^ *secret = "\(.*\)"/\1/p' "$conf")
  [[ -n $secret ]] && has "$T/i.log" "configure after upgrading" && lacks "$T/i.log" "$secret" &&
    lacks "$T/stdout" "$secret" || fail "the secret shows in the upgrade's output"
  local backups
  backups=$(ls /usr/local/quorvel/conf.d/ | grep -c '^quorvel.conf.old.' || true)
  [[ $backups == 1 ]] || fail "$backups backups, want 1"
  cmp "$T/edited" /usr/local/quorvel/conf.d/quorvel.conf.old.* || fail "backup bytes differ"
  mode_is /usr/local/quorvel/conf.d/quorvel.conf.old.* 600 && has "$conf" "protect_mode" || return 1
  running quorvel && [[ $(cat /var/run/quorvel.pid) != "$pid" ]] || fail "agent not restarted"
  sleep 1
  install -upgrade >/dev/null
  backups=$(ls /usr/local/quorvel/conf.d/ | grep -c '^quorvel.conf.old.' || true)
  [[ $backups == 1 ]] || fail "second upgrade wrote another backup"
}

# A lite install stays lite across -upgrade: the installer asks the installed
# agent (`quorvel version`, "Build Tag: lite") and fetches the lite archive again.
case_upgrade_keeps_lite_edition() {
  [[ -n ${LITE_AGENT:-} ]] || fail "needs the lite agent (QV_E2E_LITE)"
  install -lite true >/dev/null
  expect_rc 0 && running quorvel || return 1
  /usr/local/quorvel/quorvel version | grep -q "Build Tag: lite" || fail "lite agent not installed"
  local served
  served=$(wc -l <"$T/dist.log")
  install -upgrade
  expect_rc 0 && has "$T/i.log" "Upgrade OK." && lacks "$T/i.log" "check version failed" || return 1
  tail -n +"$((served + 1))" "$T/dist.log" | grep -q "quorvel_lite-linux-" ||
    fail "the upgrade did not fetch the lite archive"
  /usr/local/quorvel/quorvel version | grep -q "Build Tag: lite" || fail "upgrade left the lite edition"
  running quorvel
}

case_download_only() {
  install -download-only
  expect_rc 0 && [[ -f quorvel-linux-$(arch_name)-1.92.0.tar.gz && -f data.tar.gz &&
    -f quorvel-apm-inject-linux-$(arch_name)-1.92.0.tar.gz ]] ||
    fail "archives not saved in the working directory"
  [[ ! -e /usr/local/quorvel ]] || fail "download-only created the install"
  [[ ! -e /etc/init.d/quorvel ]] || fail "download-only installed the service"
}

arch_name() { ls "$T/../dist/quorvel" | sed -n 's/^quorvel-linux-\([a-z0-9_]*\)-.*/\1/p' | head -1; }

case_offline_default_srcs() {
  cp "$T/../dist/quorvel/quorvel-linux-$(arch_name)-1.92.0.tar.gz" "$T/../dist/quorvel/data.tar.gz" .
  local dist_before
  dist_before=$(wc -l <"$T/dist.log")
  install -offline
  expect_rc 0 && has "$T/i.log" "Install OK." && running quorvel || return 1
  [[ $(grep -c 'GET /quorvel/quorvel-linux' "$T/dist.log") == 0 ]] || fail "offline fetched the agent"
  [[ $dist_before -le $(wc -l <"$T/dist.log") ]]
}

case_offline_custom_srcs() {
  cp "$T/../dist/quorvel/quorvel-linux-$(arch_name)-1.92.0.tar.gz" agent.tar.gz
  cp "$T/../dist/quorvel/qv_upgrader-linux-$(arch_name).tar.gz" "$T/../dist/quorvel/data.tar.gz" .
  echo jar >dd-java-agent.jar
  install -offline -srcs " ./agent.tar.gz,qv_upgrader-linux-$(arch_name).tar.gz,$PWD/dd-java-agent.jar,,data.tar.gz"
  expect_rc 0 && has "$T/stdout" "No SHA256SUMS beside ./agent.tar.gz: it is not verified" || return 1
  [[ -x /usr/local/qv_upgrader/qv_upgrader ]] || fail "upgrader archive not unpacked"
  [[ $(cat /usr/local/quorvel/apm_inject/lib/java/dd-java-agent.jar) == jar ]] || fail "jar not copied"
}

# Local archives by absolute path, verified against the SHA256SUMS beside
# them; a missing, swapped or unlisted archive fails the run before any is
# unpacked.
case_offline_srcs_fail_closed() {
  local dir=$T/release name
  cp -a "$T/../dist/quorvel" "$dir"
  name=quorvel-linux-$(arch_name)-1.92.0.tar.gz
  local srcs="$dir/$name,$dir/data.tar.gz"
  # row: spoil | -srcs | exit code | text in the output
  local rows=(
    "missing|$dir/none.tar.gz,$srcs|3|offlineExtract: Open(\"$dir/none.tar.gz\")"
    "swapped|$srcs|3|checksum mismatch for $name"
    "none|$srcs|0|Install OK."
  )
  local row spoil src code text
  for row in "${rows[@]}"; do
    IFS='|' read -r spoil src code text <<<"$row"
    cp -a "$T/../dist/quorvel/$name" "$dir/$name"
    [[ $spoil != swapped ]] || cp "$dir/data.tar.gz" "$dir/$name"
    install -offline -install-only 1 -srcs "$src" >/dev/null
    expect_rc "$code" && has "$T/stdout" "$text" || fail "row $spoil"
    [[ $code == 0 || ! -e /usr/local/quorvel/quorvel ]] || fail "row $spoil: unpacked anyway"
  done
  [[ -x /usr/local/quorvel/quorvel ]] || fail "absolute -srcs paths not unpacked"
}

case_every_download_fails() {
  install -installer_base_url "http://127.0.0.1:$PORT/nothing-here"
  expect_rc 3 || return 1
  local i
  for i in 0 1 2 3 4; do has "$T/stdout" ", ${i}th retry..." || return 1; done
  has "$T/stdout" "Download installer and data files failed: download failed: no SHA256SUMS at http://127.0.0.1:$PORT/nothing-here/SHA256SUMS (server answered 404" &&
    has "$T/i.log" "nothing was installed, see the installer log at $T/i.log." &&
    lacks "$T/i.log" "Install OK." && [[ ! -e /etc/init.d/quorvel ]] || fail "installed anyway"
}

# serve_copy: a second distribution server on $PORT2 over a private copy of
# the release, which a case may spoil; its base is $BASE2.
serve_copy() {
  PORT2=8766 BASE2=http://127.0.0.1:8766/quorvel
  cp -a "$T/../dist" "$T/dist2"
  python3 -m http.server "$PORT2" --bind 127.0.0.1 --directory "$T/dist2" >"$T/dist2.log" 2>&1 &
  for _ in $(seq 50); do curl -fs "$BASE2/SHA256SUMS" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "second distribution server did not start"
}

agent_archive() { echo "$T/dist2/quorvel/quorvel-linux-$(arch_name)-1.92.0.tar.gz"; }

# refused_agent_archive: the agent archive gains an entry that leaves the
# target (after a changed agent), and SHA256SUMS matches it.
refused_agent_archive() {
  python3 - "$(agent_archive)" <<'PY'
import io, sys, tarfile
path = sys.argv[1]
with tarfile.open(path) as old:
    members = [(m, old.extractfile(m).read() if m.isfile() else None) for m in old.getmembers()]
with tarfile.open(path, "w:gz") as new:
    for m, data in members:
        if m.name == "quorvel":
            data = b"#!/bin/sh\necho swapped\n"
            m.size = len(data)
        new.addfile(m, io.BytesIO(data) if data is not None else None)
    evil = tarfile.TarInfo("../evil")
    evil.size = 1
    new.addfile(evil, io.BytesIO(b"x"))
PY
  (cd "$T/dist2/quorvel" && sha256sum -- *.tar.gz version >SHA256SUMS)
}

case_download_failures() {
  serve_copy
  local name
  name=$(basename "$(agent_archive)")
  # row: how the release is spoiled | base | cause the message names
  local rows=(
    "down|http://127.0.0.1:1/quorvel|connection refused"
    "mismatch|$BASE2|checksum mismatch for $name"
    "unlisted|$BASE2|$name is not listed in SHA256SUMS"
    "nosums|$BASE2|no SHA256SUMS at $BASE2/SHA256SUMS (server answered 404"
    "refused|$BASE2|refused archive entry \"../evil\""
    "spaces|http://127.0.0.1:$PORT/quor vel|quor%20vel/SHA256SUMS (server answered 404"
    "gone|$BASE2|download $BASE2/$name: server answered 404"
  )
  local row spoil base cause
  for row in "${rows[@]}"; do
    IFS='|' read -r spoil base cause <<<"$row"
    rm -rf "$T/dist2/quorvel" && cp -a "$T/../dist/quorvel" "$T/dist2/quorvel"
    case $spoil in
      mismatch) echo tampered >"$(agent_archive)" ;;
      unlisted) sed -i "/ $name\$/d" "$T/dist2/quorvel/SHA256SUMS" ;;
      nosums) rm "$T/dist2/quorvel/SHA256SUMS" ;;
      refused) refused_agent_archive ;;
      gone) rm "$(agent_archive)" ;;
    esac
    install -installer_base_url "$base" >/dev/null
    expect_rc 3 && has "$T/stdout" "$cause" && lacks "$T/stdout" "Install OK." ||
      fail "row $spoil"
    [[ ! -e /usr/local/quorvel/quorvel && ! -e /etc/init.d/quorvel && ! -e /usr/local/evil ]] ||
      fail "row $spoil: something was installed"
  done
}

# An upgrade that fails after it stopped the agent (a corrupt agent archive)
# keeps the old agent and starts it again.
case_bad_upgrade_keeps_agent() {
  install >/dev/null
  fresh_install_checks || return 1
  cp /usr/local/quorvel/quorvel "$T/agent.before"
  local pid
  pid=$(cat /var/run/quorvel.pid)
  serve_copy
  refused_agent_archive
  install -upgrade -installer_base_url "$BASE2" >/dev/null
  expect_rc 3 && has "$T/stdout" 'refused archive entry "../evil"' &&
    has "$T/stdout" 'Started service "quorvel" again' || return 1
  cmp "$T/agent.before" /usr/local/quorvel/quorvel || fail "the installed agent was replaced"
  [[ ! -e /usr/local/evil ]] || fail "an entry left the install directory"
  ls -a /usr/local /usr/local/quorvel | grep -q extract && fail "staging left behind: $(ls -a /usr/local)"
  running quorvel && [[ $(cat /var/run/quorvel.pid) != "$pid" ]] || fail "the old agent was not started again"
  local _
  for _ in $(seq 100); do
    [[ $(ping_version 2>/dev/null) == 1.92.0 ]] && return 0
    sleep 0.2
  done
  fail "the old agent does not answer its ping"
}

# An install directory that is a file system of its own (a tmpfs here) is
# installed into and upgraded, with nothing left of the unpacking.
case_install_dir_is_a_mount_point() {
  mkdir -p /usr/local/quorvel
  mount -t tmpfs -o size=2g tmpfs /usr/local/quorvel
  install >/dev/null
  fresh_install_checks || return 1
  install -upgrade >/dev/null
  expect_rc 0 && has "$T/i.log" "Upgrade OK." && running quorvel || return 1
  ! ls -a /usr/local/quorvel /usr/local | grep -e extract -e qv-download || fail "staging left behind"
}

# A 300 MB archive streams to disk as it arrives: the progress line is drawn
# while the server holds back the second half, and the installer's peak
# resident size stays under 64 MB (160 MB built with the sanitizers).
case_large_archive_streams() {
  local d=$T/dist3 port3=8767 rss
  cp -a "$T/../dist" "$d"
  mkdir -p "$T/big"
  head -c 300000000 /dev/urandom >"$T/big/blob"
  tar -C "$T/big" -I 'gzip -1' -cf "$d/quorvel/data.tar.gz" blob
  rm -r "$T/big"
  (cd "$d/quorvel" && sha256sum -- *.tar.gz version >SHA256SUMS)
  python3 "$here/stand-ins/paused_dist.py" "$port3" "$d" /data.tar.gz "$T/go" >"$T/paused.log" 2>&1 &
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port3/quorvel/version" >/dev/null && break; sleep 0.1; done
  rss=$(python3 "$here/stand-ins/pty_run.py" "$T/tty.out" "Downloading(   data)... " "$T/go" \
    env -i PATH=$PATH_IN HOME=/root TERM=dumb ASAN_OPTIONS=quarantine_size_mb=8 "$INSTALLER" \
    -installer_base_url "http://127.0.0.1:$port3/quorvel" -install-log "$T/i.log" -install-only 1) ||
    fail "the install failed: $(tail -c 300 "$T/tty.out")"
  has "$T/paused.log" "released" && has "$T/i.log" "Install OK." || return 1
  [[ $(stat -c %s /usr/local/quorvel/blob) == 300000000 ]] || fail "the archive was not unpacked"
  echo "peak resident size: $rss kB"
  # A body held whole would need the archive's 293 000 kB; the installer
  # takes about 25 000 kB, and up to about 150 000 kB built with the
  # sanitizers.
  local bound=65536
  ! sanitized "$INSTALLER" || bound=163840
  ((rss < bound)) || fail "peak resident size $rss kB"
}

case_install_only() {
  install -install-only 1
  expect_rc 0 && has "$T/i.log" 'Only install service "quorvel", NOT started' &&
    has "$T/i.log" 'Current quorvel version is "1.92.0"(NOT running)' &&
    has "$T/i.log" "Only install service qv_upgrader, NOT started" || return 1
  [[ -e /etc/init.d/quorvel ]] || fail "service not installed"
  ! service quorvel status 2>&1 | grep -q Running || fail "agent started"
}

case_bad_flag() {
  install -nope
  expect_rc 2 && has "$T/stdout" "flag provided but not defined: -nope" || return 1
  [[ ! -e $T/i.log ]] || fail "log written"
  [[ -z $(find "$T/usr.up" "$T/etc.up" "$T/var.up" -mindepth 1 -print -quit) ]] || fail "host written"
}

case_legacy_moved() {
  mkdir -p /usr/local/quillmoor/brevanox/quorvel/conf.d /usr/local/quillmoor/brevanox/quorvel/data
  echo legacy >/usr/local/quillmoor/brevanox/quorvel/data/marker
  install
  expect_rc 0 || return 1
  [[ ! -e /usr/local/quillmoor/brevanox/quorvel ]] || fail "legacy directory still there"
  [[ $(cat /usr/local/quorvel/data/marker) == legacy ]] || fail "legacy files not moved"
  has "$T/i.log" "Install OK."
}

case_no_legacy_logged() {
  install -install-only 1 >/dev/null
  has "$T/i.log" "deprecated install path /usr/local/quillmoor/brevanox/quorvel not found"
}

case_ipdb_iploc() {
  install -ipdb-type iploc -install-only 1
  expect_rc 0 && has "$T/stdout" "Start downloading ipdb ..." || return 1
  [[ -f /usr/local/quorvel/data/ipdb/iploc/iploc.csv ]] || fail "ipdb not unpacked"
}

# -ipdb-type names the database it installed in the configuration, and an
# upgrade keeps it.
case_ipdb_geo_named_in_config() {
  serve_copy
  mkdir -p "$T/geo" && echo "ip,geo" >"$T/geo/geo.csv"
  tar -C "$T/geo" -czf "$T/dist2/quorvel/ipdb/geo.tar.gz" geo.csv
  printf '{"name":"geo.tar.gz","version":"1.92.0","time":%s}\n' "$(date +%s)" \
    >"$T/dist2/quorvel/ipdb/geo.json"
  (cd "$T/dist2/quorvel/ipdb" && sha256sum -- *.tar.gz *.json >SHA256SUMS)
  local conf=/usr/local/quorvel/conf.d/quorvel.conf
  install -installer_base_url "$BASE2" -ipdb-type geo -install-only 1 >/dev/null
  expect_rc 0 && [[ -f /usr/local/quorvel/data/ipdb/geo/geo.csv ]] || fail "geo not unpacked"
  has "$conf" 'ipdb_type = "geo"'
  install -installer_base_url "$BASE2" -ipdb-type geo -upgrade -install-only 1 >/dev/null
  expect_rc 0 && has "$conf" 'ipdb_type = "geo"'
}

# -apm-instrumentation-enabled host installs, from the distribution, the
# launcher, the Java agent, the Python tracer (through the host's pip) and
# the PHP extension of every PHP, and the configuration turns it on.
case_apm_host_instrumentation() {
  local php=$T/php
  mkdir -p "$php/ext" "$php/conf.d"
  cat >/usr/local/bin/python3 <<SH
#!/bin/sh
echo "\$*" >>"$T/python.calls"
[ "\$1" = -V ] && echo "Python 3.11.2"
exit 0
SH
  cat >/usr/local/bin/php <<SH
#!/bin/sh
case "\$1" in
  -v) echo "PHP 8.2.7 (cli) (NTS)" ;;
  -i) printf '%s\n' "Thread Safety => disabled" "extension_dir => $php/ext => $php/ext" \
    "Scan this dir for additional .ini files => $php/conf.d" "PHP API => 20220829" ;;
esac
SH
  chmod 755 /usr/local/bin/python3 /usr/local/bin/php
  install -apm-instrumentation-enabled host -install-only 1
  expect_rc 0 && has "$T/i.log" "Install OK." && lacks "$T/i.log" "download apm inject failed" ||
    return 1
  [[ -x /usr/local/quorvel/apm_inject/inject/bin/launcher ]] || fail "launcher not installed"
  has /usr/local/quorvel/apm_inject/lib/java/dd-java-agent.jar "dd-java-agent (stand-in)" &&
    has "$php/ext/ddtrace.so" "ddtrace.so for PHP API 20220829" &&
    has "$php/conf.d/98-ddtrace.ini" "extension=ddtrace.so" &&
    has "$T/python.calls" "-m pip install ddtrace" &&
    in_order /usr/local/quorvel/conf.d/quorvel.conf "[apm_inject]" 'instrumentation_enabled = "host"'
}

case_proxy_without_scheme() {
  cp "$T/../dist/quorvel/quorvel-linux-$(arch_name)-1.92.0.tar.gz" "$T/../dist/quorvel/data.tar.gz" .
  install -offline -install-only 1 -proxy 127.0.0.1:9
  expect_rc 0 && has "$T/i.log" "set proxy to http://127.0.0.1:9"
}

# Flags that would leave a broken install end the run with 255 before the
# host is touched: no install directory, no service, no configuration.
case_refused_flags() {
  # row: flags | text in the output
  local rows=(
    "-halvern http://127.0.0.1:9?token=bad|applyFlags: getHalvern:"
    "-listen garb@ge!!_x|applyFlags: invalid HTTP listen \"garb@ge!!_x:9529\""
    "-port 99999|applyFlags: invalid HTTP listen \"127.0.0.1:99999\": port 99999 is not in 1..65535"
    "-user-name nobody_here|applyFlags: SetupUserGroup: lookup group \"nobody_here\""
  )
  local row flags text
  for row in "${rows[@]}"; do
    IFS='|' read -r flags text <<<"$row"
    # shellcheck disable=SC2086 # the flags split into words
    install $flags >/dev/null
    expect_rc 255 && has "$T/stdout" "$text" && has "$T/i.log" "$text" || fail "row $flags"
    [[ ! -e /usr/local/quorvel && ! -e /etc/init.d/quorvel ]] ||
      fail "row $flags: $(find /usr/local/quorvel -maxdepth 1 2>/dev/null | head -3)"
  done
}

case_service_user() {
  useradd -M -s /usr/sbin/nologin qvtest
  install -user-name qvtest -limit-memmax 1024 -install-only 1
  expect_rc 0 && has "$T/i.log" "Install OK." || return 1
  [[ $(stat -c %U /usr/local/quorvel /var/log/qv_upgrader /usr/local/qv_upgrader/main.conf | sort -u) == qvtest ]] ||
    fail "not handed to qvtest: $(stat -c '%n %U' /usr/local/quorvel /var/log/qv_upgrader /usr/local/qv_upgrader/main.conf)"
  has /usr/local/qv_upgrader/main.conf 'username = "qvtest"'
}

# The agent runs as the service user and reads the configuration the run
# wrote for it.
case_service_user_runs_agent() {
  useradd -M -s /usr/sbin/nologin qvtest
  install -user-name qvtest
  expect_rc 0 && has "$T/i.log" "Install OK." || return 1
  [[ $(ps -o user= -p "$(cat /var/run/quorvel.pid)") == qvtest ]] || fail "agent not run as qvtest"
  [[ $(stat -c %U /usr/local/quorvel/conf.d/quorvel.conf /usr/local/quorvel/quorvel | sort -u) == qvtest ]] ||
    fail "files not handed over"
  [[ $(ping_version) == 1.92.0 ]] || fail "agent does not answer as qvtest"
}

case_upgrade_without_change() {
  install >/dev/null
  fresh_install_checks || return 1
  cp /usr/local/quorvel/conf.d/quorvel.conf "$T/conf.before"
  install -upgrade >/dev/null
  expect_rc 0 && has "$T/stdout" "Upgrade OK." || return 1
  cmp "$T/conf.before" /usr/local/quorvel/conf.d/quorvel.conf || fail "untouched configuration rewritten"
  ! ls /usr/local/quorvel/conf.d | grep -q '^quorvel.conf.old.' || fail "backup of an unchanged file"
}

# stub_systemd ACTION: makes the host look like systemd with a systemctl that
# fails ACTION.
stub_systemd() {
  mkdir -p /run/systemd/system
  cat >/usr/local/sbin/systemctl <<SH
#!/bin/sh
case "\$1" in
  --version) echo "systemd 252 (252.38-1~deb12u1)" ;;
  is-active) echo inactive; exit 3 ;;
  list-unit-files) exit 0 ;;
  $1) echo "Failed to $1 unit: stub" >&2; exit 1 ;;
esac
exit 0
SH
  chmod 755 /usr/local/sbin/systemctl
}

# An agent service that cannot be installed or started ends the run with 4.
case_service_failures() {
  local action
  for action in enable start; do
    rm -rf /etc/systemd/system/quorvel.service
    stub_systemd "$action"
    install >/dev/null
    expect_rc 4 && lacks "$T/stdout" "Install OK." || fail "row $action"
    case $action in
      enable) has "$T/stdout" "Install: install service: " ;;
      start) has "$T/stdout" 'Start service "quorvel" failed: ' ;;
    esac
  done
}

# Release programs are published stripped.
case_dist_strips_programs() {
  tar -xOzf "$T/../dist/quorvel/quorvel-linux-$(arch_name)-1.92.0.tar.gz" quorvel >"$T/agent"
  ! readelf -S "$T/agent" | grep -q -E '\.(symtab|debug_info)' || fail "agent not stripped"
}

# The self-upgrade through the control application. Stand-in agents of two
# releases (A, the installer's version, and B) come from stand-ins/agent.py,
# the control application is stand-ins/zcx.js; the real upgrader ($UPGRADER)
# is installed by the installer and is asked to upgrade to B. The install
# script of B, given as the argument, is served beside B's program.
self_upgrade_to_b() {
  [[ -n ${UPGRADER:-} ]] || fail "needs the upgrader program (QV_E2E_UPGRADER)"
  local d=$T/dist2 port2=8766 zport=8770
  mkdir -p "$T/agents"
  for v in 1.92.0 1.93.0; do
    sed "s/@VERSION@/$v/" "$here/stand-ins/agent.py" >"$T/agents/$v" && chmod 755 "$T/agents/$v"
  done
  "$here/../../scripts/dist.sh" "$d" --agent "$T/agents/1.92.0" --upgrader "$UPGRADER" >/dev/null
  cp "$T/agents/1.93.0" "$d/quorvel/agent-b"
  printf '%s\n' "$1" >"$d/quorvel/install-1.93.0.sh"
  python3 -m http.server "$port2" --bind 127.0.0.1 --directory "$d" >"$T/dist2.log" 2>&1 &
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port2/" >/dev/null 2>&1 && break; sleep 0.1; done
  NODE_PATH=${QV_NODE_MODULES:-${QV_NODE_PREFIX:-$HOME/.cache/quorvel-node}/node_modules} \
    node "$here/stand-ins/zcx.js" "$zport" "$T/zcx.rec" \
    '{"MessageType":1,"id":1,"action":"upgrade_quorvel_action","data":{"body":"","query":{"version":["1.93.0"]}}}' &
  BASE=http://127.0.0.1:$port2/quorvel install -zcx-websocket-server "ws://127.0.0.1:$zport/ws" >/dev/null
  expect_rc 0
  # Release A answered the installer's poll; the upgrade may already run.
  has "$T/i.log" 'Current quorvel version is "1.92.0"'
  running qv_upgrader
  wait_for 'upgrade_quorvel_action\",\"data\":{\"success\":true,\"content\":\"ok\"' "$T/zcx.rec"
  has "$T/zcx.rec" '"kind":"header"'
}

upgrader_log_keeps_secrets() {
  local secret
  secret=$(sed -n 's/^ *secret = "\(.*\)"/\1/p' /usr/local/quorvel/conf.d/quorvel.conf)
  [[ -n $secret ]] || fail "no remote-control secret in quorvel.conf"
  lacks /var/log/qv_upgrader/log "$secret"
  lacks "$T/zcx.rec" "$secret"
}

# wait_for TEXT FILE: up to 60 s for TEXT to appear in FILE.
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "\"$1\" did not appear in $2: $(tail -5 "$2" 2>/dev/null)"
}

# wait_ping VERSION: up to 30 s for the agent to answer its ping as VERSION.
wait_ping() {
  for _ in $(seq 150); do
    [[ $(ping_version 2>/dev/null) == "$1" ]] && return 0
    sleep 0.2
  done
  fail "the agent does not answer as $1: $(ping_version 2>&1 | tail -1)"
}

case_self_upgrade_succeeds() {
  self_upgrade_to_b 'set -e
curl -fsS "$QV_INSTALLER_BASE_URL/agent-b" -o /usr/local/quorvel/quorvel.new
chmod 755 /usr/local/quorvel/quorvel.new
mv -f /usr/local/quorvel/quorvel.new /usr/local/quorvel/quorvel
echo "release B in place"' || return 1
  wait_for "upgrade quorvel success" /var/log/qv_upgrader/log
  wait_ping 1.93.0
  running quorvel
  has /var/log/qv_upgrader/log "release B in place"
  upgrader_log_keeps_secrets
}

case_self_upgrade_failing_script_keeps_a() {
  self_upgrade_to_b 'echo "broken release" >&2; exit 1' || return 1
  wait_for "upgrade quorvel error" /var/log/qv_upgrader/log
  has /var/log/qv_upgrader/log "broken release"
  wait_ping 1.92.0
  running quorvel
  upgrader_log_keeps_secrets
}

# A failing install script that writes 1 GB: the upgrader keeps the ends of
# its output, stays under 100 MB (about 30 MB; under 400 MB built with the
# sanitizers, whose freed memory is held a while) and logs the failure.
case_self_upgrade_long_script_output() {
  self_upgrade_to_b "head -c 1000000000 /dev/zero | tr '\\0' a; echo; echo 'broken release' >&2; exit 1" ||
    return 1
  wait_for "upgrade quorvel error" /var/log/qv_upgrader/log
  has /var/log/qv_upgrader/log "broken release" && has /var/log/qv_upgrader/log "bytes left out" ||
    return 1
  local pid hwm
  pid=$(pgrep -f /usr/local/qv_upgrader/qv_upgrader | head -1)
  hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
  echo "upgrader peak resident size: $hwm kB"
  local bound=102400
  ! sanitized /usr/local/qv_upgrader/qv_upgrader || bound=409600
  [[ -n $hwm ]] && ((hwm < bound)) || fail "the upgrader's peak resident size is $hwm kB"
  wait_ping 1.92.0
  running quorvel
}

# The upgrader with the stand-in agent of release A and the control
# application stand-ins/zcx.js (sent a harmless action), installed by the
# installer with remote control on.
upgrader_with_standin_agent() {
  [[ -n ${UPGRADER:-} ]] || fail "needs the upgrader program (QV_E2E_UPGRADER)"
  local d=$T/dist2 port2=8766 zport=8770
  mkdir -p "$T/agents"
  sed "s/@VERSION@/1.92.0/" "$here/stand-ins/agent.py" >"$T/agents/1.92.0" && chmod 755 "$T/agents/1.92.0"
  "$here/../../scripts/dist.sh" "$d" --agent "$T/agents/1.92.0" --upgrader "$UPGRADER" >/dev/null
  python3 -m http.server "$port2" --bind 127.0.0.1 --directory "$d" >"$T/dist2.log" 2>&1 &
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port2/" >/dev/null 2>&1 && break; sleep 0.1; done
  NODE_PATH=${QV_NODE_MODULES:-${QV_NODE_PREFIX:-$HOME/.cache/quorvel-node}/node_modules} \
    node "$here/stand-ins/zcx.js" "$zport" "$T/zcx.rec" '{"MessageType":1,"id":1,"action":"e2e_noop","data":null}' &
  BASE=http://127.0.0.1:$port2/quorvel install -zcx-websocket-server "ws://127.0.0.1:$zport/ws" >/dev/null
  expect_rc 0
  running qv_upgrader
}

# `qv_upgrader service` verbs act on the installed System V service.
case_upgrader_service_verbs() {
  upgrader_with_standin_agent || return 1
  local qvu=/usr/local/qv_upgrader/qv_upgrader out
  out=$("$qvu" service --status) && [[ $out == "qv_upgrader service running" ]] || fail "status: $out"
  "$qvu" service -T | grep -qF "stop qv_upgrader service ok" || fail "stop"
  ! service qv_upgrader status 2>&1 | grep -q Running || fail "still running after -T"
  [[ $("$qvu" service --status) == "qv_upgrader service stopped" ]] || fail "status after -T"
  "$qvu" service -S | grep -qF "start qv_upgrader service ok" && running qv_upgrader
  "$qvu" service -R | grep -qF "restart qv_upgrader service ok" && running qv_upgrader
  "$qvu" service -U | grep -qF "uninstall qv_upgrader service ok" || fail "uninstall"
  [[ ! -e /etc/init.d/qv_upgrader ]] || fail "init script left after -U"
  "$qvu" service -I | grep -qF "start qv_upgrader service ok" || fail "reinstall"
  [[ -x /etc/init.d/qv_upgrader ]] && running qv_upgrader
  set +e
  "$qvu" service >"$T/none.out" 2>&1
  [[ $? == 2 ]] || fail "no verb: exit code not 2"
  set -e
  has "$T/none.out" "Usage of service:"
}

# A configuration from before remote-control secrets: the agent and the
# upgrader run without one and the agent refuses the upgrader. -upgrade adds
# a secret and restarts the agent but not the upgrader, which reads the new
# secret when refused and links again.
case_upgrade_adds_secret_upgrader_follows() {
  upgrader_with_standin_agent || return 1
  wait_for '"kind":"header"' "$T/zcx.rec"
  sed -i '/^ *secret = /d' /usr/local/quorvel/conf.d/quorvel.conf
  lacks /usr/local/quorvel/conf.d/quorvel.conf "secret ="
  service quorvel restart >/dev/null 2>&1
  service qv_upgrader restart >/dev/null 2>&1
  wait_for "agent refused the remote-control secret" /var/log/qv_upgrader/log
  local pid headers
  pid=$(pgrep -f /usr/local/qv_upgrader/qv_upgrader | head -1)
  headers=$(grep -c '"kind":"header"' "$T/zcx.rec")
  BASE=http://127.0.0.1:8766/quorvel install -upgrade >/dev/null
  expect_rc 0
  has /usr/local/quorvel/conf.d/quorvel.conf "secret ="
  for _ in $(seq 150); do
    [[ $(grep -c '"kind":"header"' "$T/zcx.rec") -gt $headers ]] && break
    sleep 0.2
  done
  [[ $(grep -c '"kind":"header"' "$T/zcx.rec") -gt $headers ]] || fail "the upgrader did not link again"
  [[ $(pgrep -f /usr/local/qv_upgrader/qv_upgrader | head -1) == "$pid" ]] || fail "the upgrader was restarted"
  upgrader_log_keeps_secrets
}
