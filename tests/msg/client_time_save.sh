#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigilctl time save, the writer of the time files: durable order of its
# steps, temporary files that are never written through a link, and copies
# that land whole when several saves run at once. Device sandbox.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VG_BIN/vigilctl
dir=$VG_TIME_DIR
main=$VIGIL_TIME_FILE
backup=$VIGIL_TIME_FILE_BACKUP
precious="a file that must not be touched"

size() { stat -c %s "$1" 2>/dev/null || echo missing; }
listing() { LC_ALL=C ls -A "$dir" | tr '\n' ' ' | sed 's/ $//'; }
shown() { "$ctl" time show "$1" 2>&1; }
# The cases save times earlier than the first case's (the real time):
# --force, since only a later saved time is kept without it.
save_at() { FAKETIME="$1" "$ctl" time save --force; }

# Both copies are plain 8-byte files holding the record of this time, and
# nothing else is left in the folder.
expect_saved() {
  local when=$1
  vg_expect_eq "main is a file" "regular file 8" "$(stat -c '%F %s' "$main" 2>&1)"
  vg_expect_eq "backup is a file" "regular file 8" "$(stat -c '%F %s' "$backup" 2>&1)"
  vg_expect_eq "main holds" "$when reserved 0x00000000" "$(shown "$main")"
  vg_expect_eq "backup holds" "$when reserved 0x00000000" "$(shown "$backup")"
  vg_expect_eq "folder" "$VG_TIME_LISTING" "$(listing)"
}

vg_case "each copy synced, renamed, synced again through its descriptor, then the folder; the backup after"
# The savers' lock is in vigil's runtime folder, not on the files' folder.
# strace comes with tests/install-deps.sh: without it the order is not
# seen, and that is a failure, not a pass.
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  vg_fail "strace is missing or cannot trace here: run tests/install-deps.sh"
else
  strace -e trace=openat,flock,fsync,renameat,rename -o /tmp/trace "$ctl" time save >/dev/null
  # Descriptors named by what they were opened for.
  steps=$(awk -v dir="$dir" -v main="$VG_TIME_NAME" -v backup="$VG_TIME_BACKUP_NAME" '
    /^openat\(/ { match($0, /"[^"]*"/); name = substr($0, RSTART + 1, RLENGTH - 2)
                  if (name != dir && index(name, main) != 1 && index(name, backup) != 1 && name !~ /lock/) next
                  split($0, f, ", "); fd = $NF; names[fd] = name; sub(/\).*/, "", f[3]); print "open " name " " f[3]; next }
    /^flock\(/  { match($0, /\(([0-9]+)/); fd = substr($0, RSTART + 1, RLENGTH - 1); print "lock " names[fd]; next }
    /^fsync\(/  { match($0, /\(([0-9]+)/); fd = substr($0, RSTART + 1, RLENGTH - 1); print "sync " names[fd]; next }
    /^rename/   { n = split($0, q, "\""); print "rename " q[2] " " q[n - 1] }' /tmp/trace)
  vg_expect_eq "steps" "open time-save.lock O_RDONLY|O_CREAT|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC
lock time-save.lock
open $dir O_RDONLY|O_CLOEXEC|O_DIRECTORY
open $VG_TIME_NAME.new O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC
sync $VG_TIME_NAME.new
rename $VG_TIME_NAME.new $VG_TIME_NAME
sync $VG_TIME_NAME.new
sync $dir
open $VG_TIME_BACKUP_NAME.new O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC
sync $VG_TIME_BACKUP_NAME.new
rename $VG_TIME_BACKUP_NAME.new $VG_TIME_BACKUP_NAME
sync $VG_TIME_BACKUP_NAME.new
sync $dir" "$steps"
fi

vg_case "a link at a temporary name is removed, never written through"
printf '%s' "$precious" > /tmp/victim
ln -s /tmp/victim "$main.new"
ln -s /tmp/not-there "$backup.new"
out=$(save_at "2024-03-05 07:08:09" 2>&1); status=$?
vg_expect_eq "status" 0 "$status"
vg_expect_eq "target kept" "$precious" "$(cat /tmp/victim)"
vg_expect_eq "no file made at a dangling link's target" missing "$(size /tmp/not-there)"
expect_saved "2024-03-05 07:08:09"

vg_case "another user's link at a temporary name is refused and left alone"
ln -s /tmp/victim "$main.new"
chown -h 4321 "$main.new"
cp "$main" /tmp/main.before
err=$(save_at "2024-03-05 07:08:10" 2>&1 >/dev/null); status=$?
vg_expect_eq "status" 1 "$status"
vg_expect_eq "says" "vigilctl: cannot write $main: Too many levels of symbolic links: another user's link lies at its temporary name (.new): remove it" "$err"
vg_expect_eq "link kept" "symbolic link 4321" "$(stat -c '%F %u' "$main.new" 2>&1)"
vg_expect_eq "target kept" "$precious" "$(cat /tmp/victim)"
vg_expect_eq "main kept" "" "$(cmp "$main" /tmp/main.before 2>&1)"
rm -f "$main.new"

vg_case "a link at a copy's own name is replaced, its target kept"
rm -f "$main"
ln -s /tmp/victim "$main"
save_at "2025-01-02 03:04:05" >/dev/null; status=$?
vg_expect_eq "status" 0 "$status"
vg_expect_eq "target kept" "$precious" "$(cat /tmp/victim)"
expect_saved "2025-01-02 03:04:05"

vg_case "a temporary file left by a save cut short is replaced"
printf 'half' > "$main.new"
printf '' > "$backup.new"
save_at "2026-06-07 08:09:10" >/dev/null; status=$?
vg_expect_eq "status" 0 "$status"
expect_saved "2026-06-07 08:09:10"

vg_case "saves at the same moment take turns: every one succeeds and the copies land whole"
for round in 1 2 3 4 5; do
  pids=()
  for i in 1 2 3 4 5 6; do
    # They race: without --force one that comes after a later one keeps
    # that later time and fails.
    save_at "2027-0$round-0$i 10:00:00" >/dev/null 2>/tmp/save.$i.err &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  vg_expect_eq "round $round: failed saves" 0 "$failed"
  when=$(shown "$main"); when=${when% reserved*}
  case $when in
    "2027-0$round-0"[1-6]" 10:00:00") vg_ok ;;
    *) vg_fail "round $round: main holds '$when'" ;;
  esac
  # The last save to finish wrote both copies; whichever it was, both agree.
  expect_saved "$when"
done
cat /tmp/save.*.err

vg_case "a save that finds the savers' lock held past its wait gives up, naming the holder"
# Held by this shell through a descriptor of its own, as a stopped save
# would hold it; the save waits its 5 s, then fails and changes nothing.
lock=$VIGIL_RUNTIME_DIR/time-save.lock
cp "$main" /tmp/main.before
exec 9<"$lock"
flock -n 9 || vg_fail "the lock could not be taken for the case"
err=$(save_at "2028-01-01 00:00:00" 2>&1 >/dev/null); status=$?
flock -u 9
exec 9<&-
vg_expect_eq "status" 1 "$status"
vg_expect_eq "says" "vigilctl: cannot take the lock $lock: Resource temporarily unavailable: another 'vigilctl time save' holds the lock: try again" "$err"
vg_expect_eq "main untouched" "" "$(cmp "$main" /tmp/main.before 2>&1)"

vg_finish
