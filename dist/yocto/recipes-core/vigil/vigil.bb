# SPDX-License-Identifier: MIT
SUMMARY = "Supervisor daemon for an embedded Linux device"
DESCRIPTION = "vigild sets the system clock at boot, starts the device's main \
application, serves it over System V message queues (heartbeats, reboot, SD card \
format) and reboots the device when its heartbeats stop."
HOMEPAGE = "https://example.org/vigil"
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=06524484a1c361cf6e48203405632a9c"

PV = "0.1.0"
# Built from the tree this layer belongs to (dist/yocto/recipes-core/vigil).
inherit externalsrc
EXTERNALSRC = "${THISDIR}/../../../.."
EXTERNALSRC_BUILD = "${WORKDIR}/build"

inherit cmake update-rc.d systemd

# The build settings, one line each: VIGIL_<NAME> reaches CMake as
# -DVIGIL_<NAME>=value when it is not empty (set them in local.conf or a
# bbappend); empty keeps the project's default.
VIGIL_SETTINGS = "VIGIL_INIT_NAME VIGIL_QUEUE_MODE VIGIL_SCRAMBLE_KEY VIGIL_STATIC \
    VIGIL_APP_NAME VIGIL_APP_START VIGIL_RUNLOG_PATH VIGIL_RUNLOG_CAP \
    VIGIL_TIME_FILE VIGIL_TIME_FILE_BACKUP VIGIL_UPGRADE_MARKER VIGIL_SD_MOUNT \
    VIGIL_SD_DEVICE VIGIL_FORMAT_COMMAND VIGIL_QUEUE_KEY_CMD VIGIL_QUEUE_KEY_ACK \
    VIGIL_STARTUP_PAUSE_S VIGIL_MONITOR_PERIOD_S VIGIL_MONITOR_MISS_LIMIT VIGIL_MONITOR_MISS_LIMIT_UPGRADING \
    VIGIL_KEEPALIVE_PERIOD_S VIGIL_KEEPALIVE_MISS_LIMIT VIGIL_FORMAT_MAX_S VIGIL_SCRAMBLE_KEY_FILE"
VIGIL_INIT_NAME ??= "vigild"
VIGIL_QUEUE_MODE ??= ""
VIGIL_SCRAMBLE_KEY ??= ""
VIGIL_STATIC ??= ""
VIGIL_APP_NAME ??= ""
VIGIL_APP_START ??= ""
VIGIL_RUNLOG_PATH ??= ""
VIGIL_RUNLOG_CAP ??= ""
VIGIL_TIME_FILE ??= ""
VIGIL_TIME_FILE_BACKUP ??= ""
VIGIL_UPGRADE_MARKER ??= ""
VIGIL_SD_MOUNT ??= ""
VIGIL_SD_DEVICE ??= ""
VIGIL_FORMAT_COMMAND ??= ""
VIGIL_QUEUE_KEY_CMD ??= ""
VIGIL_QUEUE_KEY_ACK ??= ""
VIGIL_STARTUP_PAUSE_S ??= ""
VIGIL_MONITOR_PERIOD_S ??= ""
VIGIL_MONITOR_MISS_LIMIT ??= ""
VIGIL_MONITOR_MISS_LIMIT_UPGRADING ??= ""
VIGIL_KEEPALIVE_PERIOD_S ??= ""
VIGIL_KEEPALIVE_MISS_LIMIT ??= ""
VIGIL_FORMAT_MAX_S ??= ""
VIGIL_SCRAMBLE_KEY_FILE ??= ""

# Each value is one shell word, blanks and quotes included.
def vigil_settings(d):
    import shlex
    return " ".join("-D%s=%s" % (name, shlex.quote(d.getVar(name)))
                    for name in d.getVar("VIGIL_SETTINGS").split() if d.getVar(name))

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF \
    -DVIGIL_SYSTEMD_UNIT_DIR=${@bb.utils.contains('DISTRO_FEATURES', 'systemd', d.getVar('systemd_system_unitdir'), '', d)} \
    ${@vigil_settings(d)}"

INITSCRIPT_NAME = "${VIGIL_INIT_NAME}"
INITSCRIPT_PARAMS = "defaults 50"
SYSTEMD_SERVICE:${PN} = "vigild.service"

# mkdosfs formats the card; ifconfig runs once at start-up (BusyBox has it;
# set VIGIL_IFCONFIG = "net-tools" for an image without BusyBox).
VIGIL_IFCONFIG ??= "busybox"
RDEPENDS:${PN} += "dosfstools ${VIGIL_IFCONFIG}"
