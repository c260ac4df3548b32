#!/bin/sh
# CPU cost of the agent's schedule check: runs the built agent with a 1 ms tick against a
# temporary prefix whose own hive holds a schedule that never falls due, then reports the CPU
# time per tick. A second run adds many client subkeys to the hive.
# Usage: bench/agent_tick_bench.sh [build-dir] [seconds]
set -eu
build=${1:-build}
seconds=${2:-5}
agent="$build/bin/wardmere"
[ -x "$agent" ] || { echo "no agent at $agent" >&2; exit 1; }
ticks_per_sec=$(getconf CLK_TCK)

run() {
    label=$1
    extra_keys=$2
    prefix=$(mktemp -d)
    mkdir -p "$prefix/drive_c" "$prefix/dosdevices"
    {
        printf 'WINE REGISTRY Version 2\n\n'
        printf '[HKEY_CURRENT_USER\\\\Software\\\\Kestrune] 0\n'
        printf '"BackupInterval"=dword:00000001\n"BackupPeriod"=dword:00000004\n'
        printf '"BackupTime"=hex:00,00,00,00,00,00,00,00\n"LastBackupDate"=hex:00,00,00,00,00,00,e0,40\n\n'
        i=0
        while [ "$i" -lt "$extra_keys" ]; do
            printf '[HKEY_CURRENT_USER\\\\Software\\\\Kestrune\\\\AutoBackup\\\\%d] 0\n"Selected"=dword:00000001\n\n' "$i"
            printf '[HKEY_CURRENT_USER\\\\Software\\\\Kestrune\\\\AutoBackup\\\\%d\\\\Items] 0\n"Mail"=dword:00000001\n"Address Book"=dword:00000001\n\n' "$i"
            i=$((i + 1))
        done
    } > "$prefix/kestrune.reg"
    WINEPREFIX="$prefix" KESTRUNE_AGENT_TICK_MS=1 "$agent" &
    pid=$!
    sleep "$seconds"
    # utime and stime: fields 14 and 15 of /proc/<pid>/stat (the name in field 2 has no blanks).
    cpu=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$prefix"
    awk -v l="$label" -v c="$cpu" -v hz="$ticks_per_sec" -v s="$seconds" 'BEGIN {
        ticks = s * 1000; cpu_ms = c * 1000 / hz
        printf "%-28s %6.0f ms CPU over ~%d ticks: %.1f us per tick\n", l, cpu_ms, ticks, cpu_ms * 1000 / ticks }'
}

run "small hive" 0
run "hive with 500 client keys" 500
