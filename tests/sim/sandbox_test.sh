#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs inside the sandbox at speed 20: checks what makes it safe and each
# stand-in that the daemon's tests lean on.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

vg_case "capabilities dropped"
status=$(grep -E '^Cap(Eff|Prm|Bnd):' /proc/self/status)
for cap in 22 25; do  # CAP_SYS_BOOT, CAP_SYS_TIME
  while read -r name hex; do
    if (( (16#$hex >> cap) & 1 )); then vg_fail "$name still holds capability $cap"; else vg_ok; fi
  done <<< "$status"
done
if date -s "2001-01-01 00:00:00" >/dev/null 2>&1; then vg_fail "date -s succeeded"; else vg_ok; fi

vg_case "reboot, ifconfig and umount are the recorders"
vg_expect_eq "reboot on PATH" /usr/local/sbin/reboot "$(command -v reboot)"
sh -c "reboot -f"
vg_expect_file_has /sim/reboot.log '^[0-9]+ [0-9]+ reboot -f$'
ifconfig
vg_expect_file_has /sim/ifconfig.log ' ifconfig $'
echo 3 > /sim/umount-status
umount -lf "$VIGIL_SD_MOUNT"; vg_expect_eq "umount status" 3 "$?"
vg_expect_file_has /sim/umount.log " umount -lf $VIGIL_SD_MOUNT\$"

vg_case "own IPC and PID namespaces"
vg_expect_eq "pid 1" bwrap "$(cat /proc/1/comm)"
vg_expect_eq "queues" 0 "$(ipcs -q | grep -c '^0x')"

vg_case "device tree"
for d in "$VG_RUNLOG_DIR" "$VG_TIME_DIR" "$(dirname "$VIGIL_APP_START")" "/$(echo "${VIGIL_UPGRADE_MARKER#/}" | cut -d/ -f1)" "$VIGIL_SD_MOUNT" /tmp /sim; do
  if [ -d "$d" ] && [ -w "$d" ]; then vg_ok; else vg_fail "$d is not a writable folder"; fi
done
if touch /usr/x 2>/dev/null; then vg_fail "/usr is writable"; else vg_ok; fi

vg_case "time runs 20 times faster"
# /proc/uptime is the kernel's and is not accelerated.
real_s() { cut -d' ' -f1 /proc/uptime; }
t0=$(vg_now); r0=$(real_s)
sleep 40
t1=$(vg_now); r1=$(real_s)
[ $((t1 - t0)) -ge 40 ] && vg_ok || vg_fail "sleep 40 moved the clock by $((t1 - t0)) s"
awk -v a="$r0" -v b="$r1" 'BEGIN { exit !(b - a < 20) }' && vg_ok || vg_fail "sleep 40 took $r0..$r1 real s"

vg_case "hardware clock stand-in"
rtc() { python3 - "$@" <<'PY'
import fcntl, os, struct, sys
RD, SET = 0x80247009, 0x4024700a
try:
    fd = os.open("/dev/rtc0", os.O_RDWR)
except OSError as e:
    print("open", e.errno); sys.exit()
try:
    if len(sys.argv) > 1:
        fcntl.ioctl(fd, SET, struct.pack("9i", *map(int, sys.argv[1:])))
        print("set ok")
    else:
        print(*struct.unpack("9i", fcntl.ioctl(fd, RD, bytes(36))))
except OSError as e:
    print("ioctl", e.errno)
PY
}
vg_expect_eq "no device" "open 2" "$(rtc)"
echo "ok 9 8 7 5 2 124 2 64 0" > /sim/rtc
vg_expect_eq "read" "9 8 7 5 2 124 2 64 0" "$(rtc)"
vg_expect_eq "range check" "ioctl 22" "$(rtc 0 0 25 5 2 124 0 0 0)"
vg_expect_eq "set" "set ok" "$(rtc 1 2 3 29 1 124 0 0 0)"
vg_expect_eq "after set" "1 2 3 29 1 124 0 0 0" "$(rtc)"
vg_expect_file_has /sim/rtc-set.log '^1 2 3 29 1 124 0 0 0$'
echo "read-refused 0 0 0 1 0 124 0 0 0" > /sim/rtc
vg_expect_eq "read refused" "ioctl 5" "$(rtc)"
echo "write-refused 0 0 0 1 0 124 0 0 0" > /sim/rtc
vg_expect_eq "write refused" "ioctl 5" "$(rtc 0 0 0 1 0 124 0 0 0)"

vg_case "settimeofday recorded, not applied"
python3 -c 'import ctypes, ctypes.util
libc = ctypes.CDLL(None)
tv = (ctypes.c_long * 2)(2000000000, 5)
print(libc.settimeofday(tv, None))' > /tmp/rc
vg_expect_eq "settimeofday result" 0 "$(cat /tmp/rc)"
vg_expect_file_has /sim/settimeofday.log '^2000000000 5$'
[ "$(vg_now)" -lt 2000000000 ] && vg_ok || vg_fail "the clock moved"

vg_case "SD card mount stand-in"
case "$(stat -f -c %t "$VIGIL_SD_MOUNT")" in
  4d44|2011bab0) vg_fail "a plain folder reads as FAT" ;;
  *) vg_ok ;;
esac
echo fat > /sim/sd;   vg_expect_eq "fat" 4d44 "$(stat -f -c %t "$VIGIL_SD_MOUNT")"
echo exfat > /sim/sd; vg_expect_eq "exfat" 2011bab0 "$(stat -f -c %t "$VIGIL_SD_MOUNT")"

vg_finish
