#!/usr/bin/env bash
# Times "kestrel where" on two hostile system.reg files just under the 256 MiB
# limit: one of blank lines, one of distinct keys, each with the uninstall key
# discovery wants at its very end. Prints the wall time and the peak memory.
#
#   bench/registry_bench.sh build/release/cli/kestrel [scratch folder]
set -euo pipefail

kestrel=$(realpath "${1:?usage: $0 path/to/kestrel [scratch folder]}")
scratch=${2:-$(mktemp -d)}
mkdir -p "$scratch"

wanted='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is1] 1700000000
"InstallLocation"="C:\\PureBasic\\"'

prefix() {
  local p="$scratch/$1"
  mkdir -p "$p/drive_c/PureBasic" "$p/dosdevices"
  ln -sfn ../drive_c "$p/dosdevices/c:"
  echo "$p"
}

blank=$(prefix blank)
if [ ! -s "$blank/system.reg" ]; then
  { echo 'WINE REGISTRY Version 2'
    head -c 250000000 /dev/zero | tr '\0' '\n'
    echo "$wanted"; } > "$blank/system.reg"
fi

keys=$(prefix keys)
if [ ! -s "$keys/system.reg" ]; then
  # 43 bytes a key, all below the uninstall key's parents, so every line is
  # compared part of the way down.
  { echo 'WINE REGISTRY Version 2'
    seq -f '[Software\\Microsoft\\Windows\\K%010.0f]' 1 5400000
    echo "$wanted"; } > "$keys/system.reg"
fi

for shape in blank keys; do
  p="$scratch/$shape"
  size=$(stat -c %s "$p/system.reg")
  log=$(mktemp)
  out=$(WINEPREFIX="$p" /usr/bin/time -v "$kestrel" where 2> "$log")
  out=${out%%$'\n'*}
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  rm -f "$log"
  printf '%-6s %4d MB  found %-16s wall %-8s peak RSS %d MB\n' "$shape" $((size / 1000000)) "$out" "$wall" $((rss / 1024))
done
