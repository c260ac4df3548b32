#!/bin/sh
# Archive library benchmark: backs up a mail-like tree through libsqx.so and with `zip -r -6`,
# restores it through the library and with `unzip`, and prints time, size and peak memory ratios.
#
# Usage: bench/archive_bench.sh [build-folder] [size-MB] [work-folder]
# Targets: backup time <= 1.1 x zip at no larger size; extraction <= 1.1 x unzip; peak RSS < 64 MB.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
SIZE=${2:-300}
WORK=${3:-${TMPDIR:-/tmp}/kestrune-archive-bench}
DRIVE=$BUILD/bench/sqx_drive

[ -x "$DRIVE" ] || { echo "no $DRIVE: build the sqx_drive target first" >&2; exit 2; }
for tool in zip unzip /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

TREE=$WORK/tree-$SIZE
if [ ! -d "$TREE" ]; then
    echo "generating a ${SIZE} MB mail-like tree in $TREE"
    python3 "$HERE/gen_mail_tree.py" "$TREE.partial" "$SIZE"
    mv "$TREE.partial" "$TREE"
fi
FILES=$(find "$TREE" -type f | wc -l)
BYTES=$(du -sb "$TREE" | cut -f1)
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
find "$TREE" -type f -exec cat {} + > /dev/null   # same warm cache for both sides

# measure <label> <command...>: elapsed seconds and peak RSS (kB) into $WORK/out/<label>.time
measure() {
    label=$1; shift
    /usr/bin/time -v -o "$WORK/out/$label.time" "$@" > "$WORK/out/$label.log" 2>&1 || {
        echo "$label failed:" >&2; cat "$WORK/out/$label.log" >&2; exit 1; }
}
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/out/$1.time"; }
rss() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/out/$1.time"; }

measure lib_backup "$DRIVE" create "$WORK/out/lib.qvx" "$TREE"
(cd "$TREE" && measure zip_backup zip -r -6 -q "$WORK/out/zip.zip" .)
measure lib_extract "$DRIVE" extract "$WORK/out/lib.qvx" "$WORK/out/lib-restored"
measure unzip_extract unzip -q "$WORK/out/zip.zip" -d "$WORK/out/unzip-restored"

# The restored trees must equal the source.
diff -r "$TREE" "$WORK/out/lib-restored" > /dev/null || { echo "library restore differs from the source" >&2; exit 1; }
diff -r "$TREE" "$WORK/out/unzip-restored" > /dev/null || { echo "unzip restore differs from the source" >&2; exit 1; }

LB=$(seconds lib_backup); ZB=$(seconds zip_backup)
LE=$(seconds lib_extract); UE=$(seconds unzip_extract)
LS=$(stat -c %s "$WORK/out/lib.qvx"); ZS=$(stat -c %s "$WORK/out/zip.zip")
awk -v files="$FILES" -v bytes="$BYTES" -v lb="$LB" -v zb="$ZB" -v le="$LE" -v ue="$UE" -v ls="$LS" -v zs="$ZS" \
    -v r1="$(rss lib_backup)" -v r2="$(rss lib_extract)" -v r3="$(rss zip_backup)" -v r4="$(rss unzip_extract)" 'BEGIN {
    printf "tree: %d files, %.1f MB\n", files, bytes / 1048576
    printf "backup:  library %6.2f s  zip   %6.2f s  time ratio %.3f (target <= 1.1)\n", lb, zb, lb / zb
    printf "size:    library %6.1f MB zip   %6.1f MB size ratio %.3f (target <= 1.0)\n", ls / 1048576, zs / 1048576, ls / zs
    printf "extract: library %6.2f s  unzip %6.2f s  time ratio %.3f (target <= 1.1)\n", le, ue, le / ue
    printf "peak RSS: library backup %.1f MB, extract %.1f MB (target < 64); zip %.1f MB, unzip %.1f MB\n", r1 / 1024, r2 / 1024, r3 / 1024, r4 / 1024
}'
rm -rf "$WORK/out"
