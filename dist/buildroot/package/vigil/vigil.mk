# SPDX-License-Identifier: MIT
################################################################################
#
# vigil
#
################################################################################

VIGIL_VERSION = 0.1.0
# Built from the tree this external belongs to (dist/buildroot/package/vigil).
VIGIL_SITE = $(BR2_EXTERNAL_VIGIL_PATH)/../..
VIGIL_SITE_METHOD = local
VIGIL_LICENSE = MIT
VIGIL_LICENSE_FILES = LICENSE
# The client library, its headers, pkg-config file and CMake package, for
# the application's own package.
VIGIL_INSTALL_STAGING = YES
VIGIL_SUPPORTS_IN_SOURCE_BUILD = NO

# The build settings, one line each: the string BR2_PACKAGE_VIGIL_<NAME>
# sets the CMake cache variable VIGIL_<NAME> when it is not empty.
VIGIL_SETTINGS += INIT_NAME
VIGIL_SETTINGS += QUEUE_MODE
VIGIL_SETTINGS += SCRAMBLE_KEY
VIGIL_SETTINGS += APP_NAME
VIGIL_SETTINGS += APP_START
VIGIL_SETTINGS += RUNLOG_PATH
VIGIL_SETTINGS += RUNLOG_CAP
VIGIL_SETTINGS += TIME_FILE
VIGIL_SETTINGS += TIME_FILE_BACKUP
VIGIL_SETTINGS += UPGRADE_MARKER
VIGIL_SETTINGS += SD_MOUNT
VIGIL_SETTINGS += SD_DEVICE
VIGIL_SETTINGS += FORMAT_COMMAND
VIGIL_SETTINGS += QUEUE_KEY_CMD
VIGIL_SETTINGS += QUEUE_KEY_ACK
VIGIL_SETTINGS += STARTUP_PAUSE_S
VIGIL_SETTINGS += MONITOR_PERIOD_S
VIGIL_SETTINGS += MONITOR_MISS_LIMIT
VIGIL_SETTINGS += MONITOR_MISS_LIMIT_UPGRADING
VIGIL_SETTINGS += KEEPALIVE_PERIOD_S
VIGIL_SETTINGS += KEEPALIVE_MISS_LIMIT
VIGIL_SETTINGS += FORMAT_MAX_S
VIGIL_SETTINGS += SCRAMBLE_KEY_FILE

# Each value reaches cmake as one shell word, blanks and quotes included.
vigil-shell-word = '$(subst ','\'',$(1))'

VIGIL_CONF_OPTS = \
	-DVIGIL_STATIC=$(if $(BR2_STATIC_LIBS)$(BR2_PACKAGE_VIGIL_STATIC),ON,OFF) \
	-DVIGIL_SYSTEMD_UNIT_DIR=$(if $(BR2_INIT_SYSTEMD),/usr/lib/systemd/system) \
	$(foreach s,$(VIGIL_SETTINGS),$(if $(call qstrip,$(BR2_PACKAGE_VIGIL_$(s))),\
		-DVIGIL_$(s)=$(call vigil-shell-word,$(call qstrip,$(BR2_PACKAGE_VIGIL_$(s))))))

$(eval $(cmake-package))
