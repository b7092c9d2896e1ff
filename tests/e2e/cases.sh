# The e2e cases, sourced by inner.sh inside a case's namespace. Each case_*
# function returns non-zero (with a message) when a check fails.
# shellcheck shell=bash disable=SC2154,SC2015,SC2016,SC2010,SC2012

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
ping_version() {
  curl -fs http://127.0.0.1:9529/v1/ping | python3 -c 'import json,sys; print(json.load(sys.stdin)["content"]["version"])'
}

fresh_install_checks() {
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

case_download_only() {
  install -download-only
  expect_rc 0 && [[ -f quorvel-linux-$(arch_name)-1.92.0.tar.gz && -f data.tar.gz ]] ||
    fail "archives not saved in the working directory"
  [[ ! -e /usr/local/quorvel/conf.d ]] || fail "download-only created the install"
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
  cp "$T/../dist/quorvel/qv_upgrader-linux-$(arch_name).tar.gz" .
  echo jar >dd-java-agent.jar
  install -offline -srcs " ./agent.tar.gz,qv_upgrader-linux-$(arch_name).tar.gz,/dd-java-agent.jar,missing.tar.gz,data.tar.gz"
  expect_rc 0 && has "$T/i.log" 'offlineExtract: Open("missing.tar.gz")' || return 1
  [[ -x /usr/local/qv_upgrader/qv_upgrader ]] || fail "upgrader archive not unpacked"
  [[ $(cat /usr/local/quorvel/apm_inject/lib/java/dd-java-agent.jar) == jar ]] || fail "jar not copied"
}

case_every_download_fails() {
  install -installer_base_url "http://127.0.0.1:$PORT/nothing-here"
  expect_rc 0 || return 1
  local i
  for i in 0 1 2 3 4; do has "$T/stdout" ", ${i}th retry..." || return 1; done
  has "$T/stdout" "Download installer and data files failed, please check your network settings and check installer log at $T/i.log." &&
    lacks "$T/i.log" "Install OK." && [[ ! -e /etc/init.d/quorvel ]] || fail "installed anyway"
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

case_proxy_without_scheme() {
  install -offline -install-only 1 -proxy 127.0.0.1:9
  expect_rc 0 && has "$T/i.log" "set proxy to http://127.0.0.1:9"
}

case_bad_token() {
  install -halvern "http://127.0.0.1:9?token=bad"
  expect_rc 255 && has "$T/stdout" "applyFlags: getHalvern:" || return 1
  [[ ! -e /etc/init.d/quorvel ]] || fail "installed anyway"
}

case_service_user() {
  useradd -M -s /usr/sbin/nologin qvtest
  install -user-name qvtest -limit-memmax 1024 -install-only 1
  expect_rc 0 && has "$T/i.log" "Install OK." || return 1
  [[ $(stat -c %U /usr/local/quorvel /var/log/qv_upgrader /usr/local/qv_upgrader/main.conf | sort -u) == qvtest ]] ||
    fail "not handed to qvtest: $(stat -c '%n %U' /usr/local/quorvel /var/log/qv_upgrader /usr/local/qv_upgrader/main.conf)"
  has /usr/local/qv_upgrader/main.conf 'username = "qvtest"'
}
