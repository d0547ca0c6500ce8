#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every figure in README.md and docs/*.md is written between two markers,
#   <!-- figure: NAME -->21 992<!-- /figure -->
# and measured again here, so that none goes stale silently. Without
# --check the figures are listed with what they measure today; with --check
# the run fails naming each figure whose text differs from its measure
# (sizes and counts exactly, times and ratios within a tolerance). The
# README's length is always checked against its limit.
#
# The cheap figures come from what is at hand: the text itself, a build
# that exists (the armhf size build of tests/armhf/size_build.sh), the
# output of the board's tests that CTest keeps, the log of the last
# tests/run-all.sh. With --all the dear ones are measured afresh: the armhf
# size build, the Debian packages (a distro build of each architecture),
# the benchmarks, the board's timing and watchdog tests. A figure that
# cannot be measured is listed as such, never as right; a time that says
# how fast this host ran (a benchmark's microseconds) is shown beside the
# text's, never failed.
#
# usage: tools/figures.sh [--check | --update] [--all | --cheap] [--build DIR] [--log FILE] [NAME...]
#   --check      exit 1 when a figure differs from its measure, or the README
#                is longer than its limit; with --all also when one could not
#                be measured
#   --update     write each differing figure's measure into the text, in the
#                text's own form (digit groups, decimals, range words)
#   --all        measure the dear figures too (minutes: builds, benchmarks)
#   --cheap      only what needs no run: not the times of the last run's log,
#                which say how fast the host was, not whether the text is right
#   --build DIR  a build tree whose files are measured (default build-armhf,
#                whose armhf_size_build holds the size build), or the size
#                build itself; repeatable
#   --log FILE   the output of the last tests/run-all.sh (default
#                build/run-all.log)
#   NAME...      only these figures
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readme_limit=250

usage() { sed -n '/^# usage:/,/^[^#]/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

check=0 update=0 all=0 cheap=0 builds=() log=$source_dir/build/run-all.log names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --check) check=1 ;;
    --update) update=1 ;;
    --all) all=1 ;;
    --cheap) cheap=1 ;;
    --build|--log)
      [ $# -ge 2 ] || { echo "figures.sh: $1 needs a value" >&2; usage >&2; exit 2; }
      if [ "$1" = --build ]; then builds+=("$2"); else log=$2; fi
      shift ;;
    --build=*) builds+=("${1#*=}") ;;
    --log=*) log=${1#*=} ;;
    -*) echo "figures.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done
[ "$check" = 0 ] || [ "$update" = 0 ] || { echo "figures.sh: --check and --update exclude each other" >&2; usage >&2; exit 2; }
[ "$all" = 0 ] || [ "$cheap" = 0 ] || { echo "figures.sh: --all and --cheap exclude each other" >&2; usage >&2; exit 2; }
[ ${#builds[@]} -gt 0 ] || builds=("$source_dir/build-armhf")
cd "$source_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/vigil-figures.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- what is measured, and how

# Why a figure cannot be measured goes to standard error.
fail() { echo "$*" >&2; return 1; }

# The stripped armhf vigild of the size build: one a build tree holds, or
# with --all one made afresh.
stripped_vigild() {
  local b f
  if [ "$all" = 0 ]; then
    for b in "${builds[@]}"; do
      for f in "$b/tests/armhf/size-build/vigild.stripped" "$b/vigild.stripped"; do
        [ -f "$f" ] && { echo "$f"; return; }
      done
    done
  else
    [ -f "$work/size/vigild.stripped" ] || bash tests/armhf/size_build.sh "$source_dir" "$work/size" >"$work/size.log" 2>&1 ||
      { fail "size build failed (see tests/armhf/size_build.sh)"; return 1; }
    echo "$work/size/vigild.stripped"; return
  fi
  fail "no armhf size build at hand (ctest --preset armhf -R armhf_size_build, or --all)"
}

# Bytes that code, read-only data and RELRO would have to lose for the
# file to end a page lower: the linker pads so that RELRO ends on a page.
page_cut() {
  local type offset vaddr paddr filesz content=0 relro_end=0
  while read -r type offset vaddr paddr filesz _; do
    case "$type" in
      LOAD) content=$((content + filesz)) ;;
      GNU_RELRO) relro_end=$((offset + filesz)) ;;
    esac
  done < <(arm-linux-gnueabihf-readelf -lW "$1" | grep -E '^ *(LOAD|GNU_RELRO) ')
  [ "$relro_end" -gt 0 ] || { fail "no RELRO segment in $1"; return 1; }
  echo $((content - (relro_end - 4096)))
}

# Size in kB (1000 bytes) of a Debian package of the distro build.
deb_kb() {
  local package=$1 arch=$2 build=build-distro-$2 deb
  if [ "$all" = 1 ] && [ ! -f "$work/distro-$arch.done" ]; then
    { tests/pkg/distro_build.sh "$arch" "$build" && rm -rf "$build/packages" &&
      (cd "$build" && cpack -G DEB); } >"$work/distro-$arch.log" 2>&1 ||
      { fail "distro build for $arch failed"; return 1; }
    touch "$work/distro-$arch.done"
  fi
  [ "$all" = 1 ] || { fail "package sizes are measured with --all"; return 1; }
  deb=$(ls "$build"/packages/"${package}"_*_"$arch".deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { fail "no $package package for $arch"; return 1; }
  echo $(( ($(stat -c %s "$deb") + 500) / 1000 ))
}

# The README's first command timed on a fresh Debian root, packages included.
demo_fresh_seconds() {
  [ "$all" = 1 ] || { fail "the demo on a fresh machine is measured with --all"; return 1; }
  tools/demo-fresh.sh >"$work/demo-fresh.log" 2>&1 || { fail "tools/demo-fresh.sh failed"; return 1; }
  sed -n 's/^demo-fresh: \([0-9]*\) s$/\1/p' "$work/demo-fresh.log"
}

# From the last run-all log: the whole run in minutes, one test's seconds.
suite_minutes() {
  [ "$cheap" = 0 ] || { fail "times are read from the run-all log, not with --cheap"; return 1; }
  [ -f "$log" ] || { fail "no run-all log $log (tests/run-all.sh 2>&1 | tee build/run-all.log)"; return 1; }
  local line
  line=$(grep '^==== all stages passed:' "$log" | tail -n 1)
  [ -n "$line" ] || { fail "$log holds no passed run"; return 1; }
  grep -q ' default [0-9]*s.* board [0-9]*s$' <<<"$line" || { fail "$log is not of a whole run"; return 1; }
  sed 's/.*passed://' <<<"$line" | tr ' ' '\n' | sed -n 's/^\([0-9]*\)s$/\1/p' |
    awk '{ s += $1 } END { printf "%d\n", s / 60 + 0.5 }'
}
test_seconds() {
  [ "$cheap" = 0 ] || { fail "times are read from the run-all log, not with --cheap"; return 1; }
  [ -f "$log" ] || { fail "no run-all log $log"; return 1; }
  local s
  s=$(sed -n "s/.* $1 \.*[ *]*Passed *\([0-9.]*\) sec.*/\1/p" "$log" | head -n 1)
  [ -n "$s" ] || { fail "$1 did not pass in $log"; return 1; }
  printf '%.0f\n' "$s"
}

# A benchmark's output, run once per call of this script.
bench_out() {
  local name=$1
  shift
  [ "$all" = 1 ] || { fail "benchmarks run with --all"; return 1; }
  [ -f "$work/bench-$name.out" ] || "$@" >"$work/bench-$name.out" 2>&1 ||
    { fail "benchmark $name failed: $*"; return 1; }
  echo "$work/bench-$name.out"
}
log_bench() {  # VARIANT us|ratio|instructions
  local out
  out=$(bench_out log bash bench/log/run.sh "$source_dir/build") || return 1
  case "$2" in
    instructions) awk -v v="Run$1" '$1 == v { print $2; exit }' "$out" ;;
    *) awk -v v="$1" -v col="$2" '$1 == v && /the floor/ {
         print (col == "ratio" ? $4 : col == "allocs" ? $(NF-3) : $2) + 0; exit }' "$out" ;;
  esac
}
spawn_bench() {  # ROW us|ratio [TABLE: 1 the first RLIMIT_NOFILE, 2 the second; all when empty]
  local out
  out=$(bench_out msg bash bench/msg/run.sh "$source_dir/build") || return 1
  awk -v row="$1" -v col="$2" -v want="${3:-0}" '
    /^RLIMIT_NOFILE/ { table++ }
    index($0, "  " row) == 1 && (want == 0 || table == want) { print (col == "us" ? $(NF-1) : $NF) }' "$out" |
    sort -n | sed -n '1p;$p' | paste -sd' '
}
idle_bench() {
  local out
  out=$(bench_out msg bash bench/msg/run.sh "$source_dir/build") || return 1
  awk -v col="$1" '/vigild \/ bare/ { print (col == "cpu" ? $4 : $5) }' "$out"
}
# One monitor check: a row's column over the process tables, as LOW HIGH;
# MIN_PROCS/MAX_PROCS pick the tables.
scan_bench() {  # ROW us|ratio|allocs [MIN_PROCS] [MAX_PROCS]
  local out
  out=$(bench_out scan sim/sandbox --build "$source_dir/build" -- env -u LD_PRELOAD "$source_dir/build/bench/core_scan_bench") || return 1
  awk -v row="$1" -v col="$2" -v lo="${3:-0}" -v hi="${4:-1000000000}" '
    / processes in \/proc$/ { procs = $1 }
    index($0, "  " row) == 1 && procs >= lo && procs <= hi {
      print (col == "us" ? $(NF-3) : col == "ratio" ? $(NF-1) : $NF) }' "$out" |
    sort -n | sed -n '1p;$p' | paste -sd' '
}
memory_kb() {  # own|total|realtime|MAPPING (an ERE on the mapping's name)
  local out
  if [ "$1" = realtime ]; then
    out=$(bench_out memory-realtime bash bench/footprint.sh --memory-only --real-time "$source_dir/build") || return 1
  else
    out=$(bench_out memory bash bench/footprint.sh --memory-only "$source_dir/build") || return 1
  fi
  case "$1" in
    own|realtime) sed -n "s/.*vigild's own without the stand-ins: \([0-9]*\) kB.*/\1/p" "$out" ;;
    total) sed -n 's/^ *\([0-9]*\) kB  total;.*/\1/p' "$out" ;;
    *) awk -v m="$1" '$2 == "kB" && $5 ~ m && !/stand-in/ { kb += $1; n++ } END { if (n) print kb }' "$out" ;;
  esac
}

# The board's measures, from the output of its last timing and watchdog
# tests, which CTest keeps in the board's build (build-board, or one of
# --build); with --all they run first.
board_out() {  # TEST
  local b board_log=$source_dir/build-board/Testing/Temporary/LastTest.log
  for b in "${builds[@]}"; do
    grep -qs "Test: $1\$" "$b/Testing/Temporary/LastTest.log" && board_log=$b/Testing/Temporary/LastTest.log && break
  done
  if [ "$all" = 1 ] && [ ! -f "$work/board.done" ]; then
    { cmake --preset board -G Ninja && cmake --build --preset board &&
      ctest --preset board -R '^board_(timing|watchdog)$'; } >"$work/board.log" 2>&1 ||
      { fail "the board's timing and watchdog tests failed (ctest --preset board)"; return 1; }
    touch "$work/board.done"
    board_log=$source_dir/build-board/Testing/Temporary/LastTest.log
  fi
  [ -f "$board_log" ] || { fail "no board test output in $board_log (ctest --preset board, or --all)"; return 1; }
  awk -v t="$1" '$0 ~ ("Test: " t "$") { on = 1; next } on && /^<end of output>/ { exit } on' "$board_log" >"$work/out-$1"
  [ -s "$work/out-$1" ] || { fail "$1 is not in $board_log"; return 1; }
  echo "$work/out-$1"
}
board_real_seconds() {  # TEST: the real seconds it took, as CTest timed it
  local b board_log
  board_out "$1" >/dev/null || return 1
  for b in "${builds[@]}" "$source_dir/build-board"; do
    board_log=$b/Testing/Temporary/LastTest.log
    grep -qs "Test: $1\$" "$board_log" && break
  done
  awk -v t="$1" '$0 ~ ("Test: " t "$") { on = 1 } on && /^Test time =/ { printf "%.0f\n", $4; exit }' "$board_log"
}
board_timing() {  # the label of a line of board_timing: its device seconds
  local out
  out=$(board_out board_timing) || return 1
  awk -v l="$1" 'index($0, "  " l " ") == 1 { print $NF; exit }' "$out"
}
board_span() {  # LABEL_FROM LABEL_TO: the device seconds between two lines
  local from to
  from=$(board_timing "$1") && to=$(board_timing "$2") || return 1
  [ -n "$from" ] && [ -n "$to" ] || { fail "board_timing printed no '$1' or '$2'"; return 1; }
  awk -v a="$from" -v b="$to" 'BEGIN { printf "%.2f\n", b - a }'
}
board_watchdog() {  # BOOT... : its "reset after" seconds, LOW HIGH over the boots
  local out
  out=$(board_out board_watchdog) || return 1
  local boot
  for boot in "$@"; do
    awk -v b="$boot" '$1 == b && /reset after|reboot after/ { print $NF }' "$out" | tail -n 1
  done | sort -n | sed -n '1p;$p' | paste -sd' '
}

# measure NAME: prints the value (a number, or "LOW HIGH" for a range) and
# the tolerance as "exact", "abs:N" or "rel:FRACTION", or "host" for a time
# that says how fast this host is (shown, never failed: another host's
# figure is no error); fails saying why on standard error when it cannot
# measure.
measure() {
  local bin v
  case "$1" in
    vigild-armhf-bytes) bin=$(stripped_vigild) || return 1; echo "$(stat -c %s "$bin") exact" ;;
    vigild-armhf-page-cut) bin=$(stripped_vigild) || return 1; v=$(page_cut "$bin") || return 1; echo "$v exact" ;;
    vigild-armhf-next-page) bin=$(stripped_vigild) || return 1; echo "$(( $(stat -c %s "$bin") - 4096 )) abs:100" ;;
    deb-vigil-amd64-kb) v=$(deb_kb vigil amd64) || return 1; echo "$v abs:2" ;;
    deb-vigil-armhf-kb) v=$(deb_kb vigil armhf) || return 1; echo "$v abs:2" ;;
    deb-dev-amd64-kb) v=$(deb_kb libvigil-client-dev amd64) || return 1; echo "$v abs:2" ;;
    deb-dev-armhf-kb) v=$(deb_kb libvigil-client-dev armhf) || return 1; echo "$v abs:2" ;;
    suite-minutes) v=$(suite_minutes) || return 1; echo "$v rel:0.2" ;;
    demo-story-s) v=$(test_seconds demo_story) || return 1; echo "$v rel:0.25" ;;
    demo-fresh-s) v=$(demo_fresh_seconds) || return 1; echo "$v host" ;;
    bench-log-line-ratio) v=$(log_bench line ratio) || return 1; echo "$v abs:0.1" ;;
    bench-log-unformatted-ratio) v=$(log_bench unformatted ratio) || return 1; echo "$v abs:0.1" ;;
    bench-log-line-us) v=$(log_bench line us) || return 1; echo "$v host" ;;
    bench-log-unformatted-us) v=$(log_bench unformatted us) || return 1; echo "$v host" ;;
    bench-log-floor-us) v=$(log_bench floor us) || return 1; echo "$v host" ;;
    bench-log-floor-instructions) v=$(log_bench Floor instructions) || return 1; echo "$v rel:0.05" ;;
    bench-log-unformatted-instructions) v=$(log_bench Unformatted instructions) || return 1; echo "$v rel:0.05" ;;
    bench-log-line-instructions) v=$(log_bench Lines instructions) || return 1; echo "$v rel:0.05" ;;
    bench-log-allocs) v=$(log_bench line allocs) || return 1; echo "$v exact" ;;
    bench-log-dropped-instructions) v=$(log_bench Dropped instructions) || return 1; echo "$v rel:0.05" ;;
    bench-spawn-ratio) v=$(spawn_bench MSG_System ratio) || return 1; echo "$v abs:0.1" ;;
    bench-spawn-pair-us) v=$( { spawn_bench MSG_System us 1 && spawn_bench posix_spawn us 1; } | tr ' ' '\n' | sort -n | sed -n '1p;$p' | paste -sd' ') ||
      return 1; echo "$v host" ;;
    bench-close-loop-ratio-low) v=$(spawn_bench "close() loop" ratio 1) || return 1; echo "$v rel:0.3" ;;
    bench-close-loop-ratio-high) v=$(spawn_bench "close() loop" ratio 2) || return 1; echo "$v rel:0.3" ;;
    bench-idle-cpu-ratio) v=$(idle_bench cpu) || return 1; echo "$v abs:0.1" ;;
    bench-idle-wakeup-ratio) v=$(idle_bench wakeups) || return 1; echo "$v abs:0.1" ;;
    bench-check-us) v=$(scan_bench "check, fosk running" us) || return 1; echo "$v host" ;;
    bench-check-ratio) v=$(scan_bench "check, fosk running" ratio) || return 1; echo "$v abs:0.1" ;;
    bench-check-unremembered-ratio) v=$(scan_bench "check without a remembered PID" ratio) || return 1; echo "$v rel:0.3" ;;
    bench-scan-ratio) v=$(scan_bench "whole scan, FindProcess" ratio 100) || return 1; echo "$v abs:0.1" ;;
    bench-scan-ratio-few) v=$(scan_bench "whole scan, FindProcess" ratio 0 99) || return 1; echo "$v abs:0.15" ;;
    bench-scan-allocs) v=$(scan_bench "whole scan, FindProcess" allocs) || return 1; echo "$v exact" ;;
    bench-scan-stdio-ratio) v=$(scan_bench "stdio: readdir" ratio) || return 1; echo "$v abs:0.2" ;;
    bench-scan-pidof-ratio) v=$(scan_bench "pidof" ratio 100) || return 1; echo "$v rel:0.2" ;;
    memory-own-kb) v=$(memory_kb own) || return 1; echo "$v abs:8" ;;
    memory-total-kb) v=$(memory_kb total) || return 1; echo "$v abs:8" ;;
    memory-own-realtime-kb) v=$(memory_kb realtime) || return 1; echo "$v abs:8" ;;
    memory-libc-kb) v=$(memory_kb '/libc\.so') || return 1; echo "$v abs:4" ;;
    memory-loader-kb) v=$(memory_kb '/ld-linux') || return 1; echo "$v abs:4" ;;
    memory-stack-kb) v=$(memory_kb '^\[stack\]$') || return 1; echo "$v exact" ;;
    memory-heap-kb) v=$(memory_kb '^\[heap\]$') || return 1; echo "$v exact" ;;
    memory-data-kb) v=$(memory_kb '/bin/vigild$') || return 1; echo "$v abs:4" ;;
    board-first-check) v=$(board_timing "monitor: first miss") || return 1; echo "$v abs:0.1" ;;
    board-ifconfig) v=$(board_timing "ifconfig") || return 1; echo "$v abs:0.1" ;;
    board-check-to-ifconfig) v=$(board_span "monitor: first miss" "ifconfig") || return 1; echo "$v abs:0.1" ;;
    board-keepalive-span) v=$(board_span "keep-alive: miss 1" "keep-alive: miss 10") || return 1; echo "$v abs:0.1" ;;
    board-reboot-after-tenth) v=$(board_span "keep-alive: miss 10" "reboot (init's shutdown)") || return 1; echo "$v abs:0.1" ;;
    board-wd-frozen) v=$(board_watchdog frozen) || return 1; echo "$v abs:1" ;;
    board-wd-frozen-pause) v=$(board_watchdog frozen-pause) || return 1; echo "$v abs:1" ;;
    board-wd-reboot) v=$(board_watchdog reboot-hangs reboot-fails) || return 1; echo "$v abs:1" ;;
    board-wd-format) v=$(board_watchdog format-hangs) || return 1; echo "$v abs:1" ;;
    board-wd-real-s) v=$(board_real_seconds board_watchdog) || return 1; echo "$v host" ;;
    board-wd-nowd) v=$(board_watchdog format-hangs-nowd) || return 1; echo "$v abs:1" ;;
    *) fail "no measure for this figure: add one to tools/figures.sh" ;;
  esac
}

# ---- the figures in the text

# FILE:LINE NAME TEXT, one a line, for every marked figure.
figures() {
  grep -n -o '<!-- figure: [a-z0-9-]* -->[^<]*<!-- /figure -->' README.md docs/*.md |
    sed 's/^\([^:]*:[0-9]*\):<!-- figure: \([a-z0-9-]*\) -->\([^<]*\)<!-- \/figure -->$/\1 \2 \3/'
}

# The numbers of a figure's text: "21 992" -> 21992, "0.99–1.03" -> "0.99 1.03".
numbers() {
  sed -e 's/ and / : /; s/ to / : /; s/^+//' -e 's/[[:space:]]//g; s/,//g; s/x$//' \
    -e 's/\xe2\x80\x93/ /; s/:/ /; s/\([0-9]\)-\([0-9]\)/\1 \2/' <<<"$1"
}

# within TEXT_LOW TEXT_HIGH MEASURED_LOW MEASURED_HIGH TOLERANCE
within() {
  awk -v tl="$1" -v th="$2" -v ml="$3" -v mh="$4" -v tol="$5" 'BEGIN {
    split(tol, t, ":")
    d = (t[1] == "exact") ? 0 : (t[1] == "abs") ? t[2] : t[2] * th
    exit !(ml >= tl - d - 1e-9 && mh <= th + d + 1e-9) }'
}

# A number written as the text writes its figure: the same decimals, and
# digit groups split by the text's blank or comma.
like() {  # TEXT NUMBER
  local decimals=0 group=""
  [[ $1 =~ \.([0-9]+) ]] && decimals=${#BASH_REMATCH[1]}
  [[ $1 =~ [0-9]\ [0-9]{3} ]] && group=" "
  [[ $1 =~ [0-9],[0-9]{3} ]] && group=","
  LC_ALL=C awk -v n="$2" -v d="$decimals" -v g="$group" 'BEGIN {
    s = sprintf("%." d "f", n); split(s, p, "."); i = p[1]; out = ""
    if (g != "") while (length(i) > 3) { out = g substr(i, length(i) - 2) out; i = substr(i, 1, length(i) - 3) }
    printf "%s%s%s", i, out, (d > 0 ? "." p[2] : "") }'
}

# The measure in the text's form: one number (a range of one run becomes
# its value), or a range in the text's words.
rewrite() {  # TEXT LOW HIGH
  local text=$1 joint
  if [ "$2" = "$3" ]; then
    joint=$(grep -o -m1 -E '–| to | and ' <<<"$text" || true)
    echo "${text%%[0-9]*}$(like "${text%%"${joint:-@}"*}" "$2")"; return
  fi
  joint=$(grep -o -m1 -E '–| to | and ' <<<"$text" || true)
  joint=${joint:-–}
  local first=${text%%"$joint"*}
  echo "${text%%[0-9]*}$(like "$first" "$2")$joint$(like "${text#*"$joint"}" "$3")"
}

status=0 listed=0
readme_lines=$(wc -l <README.md)
if [ "$readme_lines" -le "$readme_limit" ]; then
  echo "ok        README.md is $readme_lines lines (at most $readme_limit)"
else
  echo "TOO LONG  README.md is $readme_lines lines, more than $readme_limit"
  status=1
fi

while read -r where name text; do
  if [ ${#names[@]} -gt 0 ] && [[ " ${names[*]} " != *" $name "* ]]; then continue; fi
  listed=$((listed + 1))
  if ! result=$(measure "$name" 2>"$work/why"); then
    echo "unmeasured $where $name '$text': $(tail -n 1 "$work/why")"
    [ "$all" = 0 ] || status=1
    continue
  fi
  read -r -a parts <<<"$result"
  if [ ${#parts[@]} -lt 2 ]; then
    echo "unmeasured $where $name '$text': its measure found no value"
    [ "$all" = 0 ] || status=1
    continue
  fi
  tolerance=${parts[-1]}
  unset 'parts[-1]'
  measured_low=${parts[0]} measured_high=${parts[-1]}
  read -r text_low text_high <<<"$(numbers "$text")"
  text_high=${text_high:-$text_low}
  shown=$measured_low
  [ "$measured_low" = "$measured_high" ] || shown="$measured_low-$measured_high"
  if [ "$tolerance" = host ]; then
    echo "host      $where $name '$text': measured $shown here, load $(cut -d' ' -f1 /proc/loadavg)"
  elif [ -n "$text_low" ] && within "$text_low" "$text_high" "$measured_low" "$measured_high" "$tolerance"; then
    echo "ok        $where $name '$text': measured $shown ($tolerance)"
  else
    echo "DIFFERS   $where $name '$text': measured $shown ($tolerance)"
    status=1
    if [ "$update" = 1 ]; then
      new=$(rewrite "$text" "$measured_low" "$measured_high")
      NAME=$name OLD=$text NEW=$new perl -i -pe \
        'if ($. == '"${where##*:}"') { s/(<!-- figure: \Q$ENV{NAME}\E -->)\Q$ENV{OLD}\E(<!-- \/figure -->)/$1$ENV{NEW}$2/ }' "${where%:*}"
      echo "          updated to '$new'"
    fi
  fi
done < <(figures)

[ "$listed" -gt 0 ] || { [ ${#names[@]} -eq 0 ] || { echo "figures.sh: no figure named ${names[*]}" >&2; exit 2; }; }
if [ "$check" = 1 ]; then exit "$status"; fi
exit 0
