#!/usr/bin/env bash
# Lays out a local distribution directory that the installer can download
# from: release archives and the release record under <out>/quorvel/, with a
# SHA256SUMS file (sha256sum format) that covers every file published there.
# Serve <out> with any static-file server and run the installer with
# -installer_base_url http://<host>:<port>/quorvel.
#
#   scripts/dist.sh <out> --agent FILE --upgrader FILE [--data DIR]
#                   [--lite FILE] [--sordane FILE] [--apm-inject DIR]
#                   [--ipdb TYPE=DIR] [--arch NAME] [--version V] [--commit C]
#
# The agent and upgrader programs go into their archives as "quorvel" and
# "qv_upgrader" (mode 0755), stripped when they are ELF programs; the lite and eBPF-linker archives hold the agent
# unless a file of their own is given. The data archive holds the contents of
# DIR (empty without one); the APM launcher archive is published only with
# --apm-inject. --ipdb publishes ipdb/TYPE.json naming ipdb/TYPE.tar.gz (the
# contents of DIR). Every directory gets its own SHA256SUMS. ARCH defaults to this machine's release name (arm64, amd64).
set -euo pipefail

die() { echo "dist.sh: $*" >&2; exit 2; }

[[ $# -ge 1 ]] || die "usage: dist.sh <out> --agent FILE --upgrader FILE [options]"
out=$1
shift
agent="" upgrader="" data="" lite="" sordane="" apm="" ipdb="" arch="" commit="local"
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
[[ -z $apm ]] || pack "$base/quorvel-apm-inject-$platform-$version.tar.gz" "$apm"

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
