#!/usr/bin/env bash
# Lays out a local distribution directory that the installer can download
# from: release archives and the release record under <out>/quorvel/, with a
# SHA256SUMS file (sha256sum format) that covers every file published there.
# Serve <out> with any static-file server and run the installer with
# -installer_base_url http://<host>:<port>/quorvel.
#
#   scripts/dist.sh <out> --agent FILE --upgrader FILE [--data DIR]
#                   [--lite FILE] [--sordane FILE] [--apm-inject DIR]
#                   [--java-agent FILE] [--php-api API] [--ipdb TYPE=DIR]
#                   [--arch NAME] [--version V] [--commit C]
#
# The agent and upgrader programs go into their archives as "quorvel" and
# "qv_upgrader" (mode 0755), stripped when they are ELF programs; the lite and eBPF-linker archives hold the agent
# unless a file of their own is given. The data archive holds the contents of
# DIR (empty without one). The APM launcher archive holds the contents of
# --apm-inject's DIR (a stand-in launcher without one); apm_lib/ holds the
# Java agent jar (--java-agent, else a stand-in) and
# ddtrace-lib/dd-trace-php/1.16.0/ the PHP extension archives for the
# machine's glibc, with and without thread safety, for PHP API API
# (default 20220829), holding stand-in extension files. --ipdb publishes ipdb/TYPE.json naming ipdb/TYPE.tar.gz (the
# contents of DIR). Every directory gets its own SHA256SUMS. ARCH defaults to this machine's release name (arm64, amd64).
set -euo pipefail

die() { echo "dist.sh: $*" >&2; exit 2; }

[[ $# -ge 1 ]] || die "usage: dist.sh <out> --agent FILE --upgrader FILE [options]"
out=$1
shift
agent="" upgrader="" data="" lite="" sordane="" apm="" ipdb="" arch="" commit="local"
java_agent="" php_api=20220829
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || die "$1 needs a value"
  case $1 in
    --agent) agent=$2 ;;
    --upgrader) upgrader=$2 ;;
    --data) data=$2 ;;
    --lite) lite=$2 ;;
    --sordane) sordane=$2 ;;
    --apm-inject) apm=$2 ;;
    --java-agent) java_agent=$2 ;;
    --php-api) php_api=$2 ;;
    --ipdb) ipdb=$2 ;;
    --arch) arch=$2 ;;
    --version) version=$2 ;;
    --commit) commit=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
[[ -f $agent ]] || die "--agent FILE is required"
[[ -f $upgrader ]] || die "--upgrader FILE is required"
[[ -z $data || -d $data ]] || die "--data $data is not a directory"
[[ -z $apm || -d $apm ]] || die "--apm-inject $apm is not a directory"
[[ -z $java_agent || -f $java_agent ]] || die "--java-agent $java_agent is not a file"
[[ $php_api =~ ^[0-9]+$ ]] || die "bad PHP API $php_api"
if [[ -n $ipdb ]]; then
  ipdb_type=${ipdb%%=*} ipdb_dir=${ipdb#*=}
  [[ $ipdb_type =~ ^[A-Za-z0-9_-]+$ && -d $ipdb_dir ]] || die "--ipdb TYPE=DIR"
fi
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-_][0-9A-Za-z._-]+)?$ ]] || die "bad version $version"
if [[ -z $arch ]]; then
  case $(uname -m) in
    aarch64 | arm64) arch=arm64 ;;
    x86_64) arch=amd64 ;;
    i?86) arch=386 ;;
    armv*) arch=arm ;;
    *) die "no release name for $(uname -m); give --arch" ;;
  esac
fi
[[ $arch =~ ^[0-9a-z_]+$ ]] || die "bad arch $arch"

base=$out/quorvel
mkdir -p "$base"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# pack <archive> <dir>: a gzip-compressed tar of the contents of <dir>,
# entries relative to it, owned by root.
pack() {
  local names
  names=$(cd "$2" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort)
  printf '%s' "$names" | tar --owner=0 --group=0 --numeric-owner --format=gnu -C "$2" \
    --verbatim-files-from -T - -czf "$1"
}

# strip_program <file>: release programs ship without symbols and debug
# sections; scripts and other non-ELF files stay as they are. The tool is
# $STRIP, else the host's strip, else the cross strip for the file's machine.
strip_program() {
  [[ $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]] || return 0
  local tool
  for tool in ${STRIP:-} strip aarch64-linux-gnu-strip x86_64-linux-gnu-strip; do
    command -v "$tool" >/dev/null 2>&1 && "$tool" --strip-unneeded "$1" 2>/dev/null && return 0
  done
  die "cannot strip $1 (set STRIP to a strip for its machine)"
}

# stripped <file> <copy>: <copy> is <file>, stripped.
stripped() {
  install -m 0755 "$1" "$2"
  strip_program "$2"
}

# program <archive> <file> <name>: an archive holding one (stripped) program.
program() {
  local dir=$stage/$3.$RANDOM
  mkdir -p "$dir"
  cp -p "$2" "$dir/$3"
  pack "$1" "$dir"
}

# Each program is stripped once, however many archives hold it.
stripped "$agent" "$stage/agent"
[[ -z $lite ]] || stripped "$lite" "$stage/lite"
[[ -n $lite ]] || cp -p "$stage/agent" "$stage/lite"
[[ -z $sordane ]] || stripped "$sordane" "$stage/sordane"
[[ -n $sordane ]] || cp -p "$stage/agent" "$stage/sordane"
stripped "$upgrader" "$stage/upgrader"

platform=linux-$arch
program "$base/quorvel-$platform-$version.tar.gz" "$stage/agent" quorvel
program "$base/quorvel_lite-$platform-$version.tar.gz" "$stage/lite" quorvel
program "$base/quorvel_sordane-$platform-$version.tar.gz" "$stage/sordane" quorvel
program "$base/qv_upgrader-$platform.tar.gz" "$stage/upgrader" qv_upgrader

mkdir -p "$stage/data"
[[ -z $data ]] || cp -a "$data/." "$stage/data/"
pack "$base/data.tar.gz" "$stage/data"
if [[ -z $apm ]]; then
  apm=$stage/apm-inject
  mkdir -p "$apm/bin"
  printf '#!/bin/sh\necho "quorvel apm launcher (stand-in)"\n' >"$apm/bin/launcher"
  chmod 755 "$apm/bin/launcher"
fi
pack "$base/quorvel-apm-inject-$platform-$version.tar.gz" "$apm"

mkdir -p "$base/apm_lib"
if [[ -n $java_agent ]]; then
  install -m 0644 "$java_agent" "$base/apm_lib/dd-java-agent.jar"
else
  echo "dd-java-agent (stand-in)" >"$base/apm_lib/dd-java-agent.jar"
fi

php_dir=$base/ddtrace-lib/dd-trace-php/1.16.0
mkdir -p "$php_dir"
case $arch in
  amd64) php_arch=x86_64 ;;
  arm64) php_arch=aarch64 ;;
  *) php_arch=$arch ;;
esac
for zts in "" -zts; do
  ext=$stage/php$zts/dd-library-php/trace/ext/$php_api
  mkdir -p "$ext"
  echo "ddtrace$zts.so for PHP API $php_api (stand-in)" >"$ext/ddtrace$zts.so"
  pack "$php_dir/dd-library-php-1.16.0-$php_arch-linux-gnu-$php_api$zts.tar.gz" "$stage/php$zts"
done

printf '{"version":"%s","commit":"%s","date_utc":"%s","download_url":""}\n' \
  "$version" "$commit" "$(date -u '+%Y-%m-%d %H:%M:%S')" >"$base/version"

if [[ -n $ipdb ]]; then
  mkdir -p "$base/ipdb"
  pack "$base/ipdb/$ipdb_type.tar.gz" "$ipdb_dir"
  printf '{"name":"%s.tar.gz","version":"%s","time":%s}\n' "$ipdb_type" "$version" "$(date +%s)" \
    >"$base/ipdb/$ipdb_type.json"
fi

# sums <dir>: SHA256SUMS of the files directly in <dir>, made outside it so
# that the list never names itself.
sums() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs -r -d '\n' sha256sum >"$stage/SHA256SUMS" && mv "$stage/SHA256SUMS" SHA256SUMS)
}
sums "$base"
sums "$base/apm_lib"
sums "$php_dir"
[[ -z $ipdb ]] || sums "$base/ipdb"
echo "dist.sh: $base ($platform, $version)"
