# SPDX-License-Identifier: MIT
# Builds a Buildroot package of a BR2_EXTERNAL tree with the command lines
# Buildroot's cmake-package infrastructure runs for a target package
# (Buildroot 2023.02 and later, make backend), so the package's own .mk file
# is read by make exactly as Buildroot reads it: its variables, its settings
# and any command it overrides take part.
#
# usage: make -f buildroot.mk EXTERNAL=DIR CONFIG=FILE OUT=DIR TOOLCHAIN=FILE PKG=NAME
#   CONFIG   a .config fragment (BR2_PACKAGE_...=...)
#   OUT      gets build/ (the package's build folder), target/, staging/
#   TOOLCHAIN  the cross toolchain file the generated one includes
# Only what a local-site cmake-package needs is here; the download, patch
# and legal-info steps are not.

include $(CONFIG)
BR2_EXTERNAL_$(shell sed -n 's/^name: *//p' $(EXTERNAL)/external.desc)_PATH := $(EXTERNAL)

BUILD_DIR := $(OUT)/build
TARGET_DIR := $(OUT)/target
STAGING_DIR := $(OUT)/staging
HOST_DIR := $(OUT)/host
BR2_CMAKE := cmake
PARALLEL_JOBS := $(shell nproc)
TARGET_MAKE_ENV := PATH=$(PATH)
BR_PATH := $(PATH)

# Buildroot's helpers (package/Makefile.in, package/pkg-utils.mk).
qstrip = $(strip $(subst ",,$(1)))
UPPERCASE = $(shell echo '$(1)' | tr 'a-z-' 'A-Z_')
pkgdir = $(dir $(lastword $(MAKEFILE_LIST)))
pkgname = $(lastword $(subst /, ,$(pkgdir)))

define inner-cmake-package
$(2)_SUPPORTS_IN_SOURCE_BUILD ?= YES
$(2)_INSTALL_TARGET ?= YES
$(2)_INSTALL_STAGING ?= NO
# A local site is copied into the build folder and its version is "custom".
$(2)_VERSION := $$(if $$(filter local,$$($(2)_SITE_METHOD)),custom,$$($(2)_VERSION))
$(2)_DIR = $$(BUILD_DIR)/$(1)-$$($(2)_VERSION)
$(2)_SRCDIR = $$($(2)_DIR)/$$($(2)_SUBDIR)
ifeq ($$($(2)_SUPPORTS_IN_SOURCE_BUILD),YES)
$(2)_BUILDDIR = $$($(2)_SRCDIR)
else
$(2)_BUILDDIR = $$($(2)_SRCDIR)/buildroot-build
endif
$(2)_GENERATOR = "Unix Makefiles"
$(2)_GENERATOR_PROGRAM = $$(firstword $$(MAKE))
$(2)_BUILD_ENV ?= $$($(2)_MAKE_ENV)
$(2)_BUILD_OPTS ?= -- $$($(2)_MAKE_OPTS)

ifndef $(2)_CONFIGURE_CMDS
define $(2)_CONFIGURE_CMDS
	(mkdir -p $$($(2)_BUILDDIR) && \
	cd $$($(2)_BUILDDIR) && \
	rm -f CMakeCache.txt && \
	PATH=$$(BR_PATH) \
	$$($(2)_CONF_ENV) $$(BR2_CMAKE) $$($(2)_SRCDIR) \
		-G$$($(2)_GENERATOR) \
		-DCMAKE_MAKE_PROGRAM="$$($(2)_GENERATOR_PROGRAM)" \
		-DCMAKE_TOOLCHAIN_FILE="$$(HOST_DIR)/share/buildroot/toolchainfile.cmake" \
		-DCMAKE_INSTALL_PREFIX="/usr" \
		-DCMAKE_INSTALL_RUNSTATEDIR="/run" \
		-DCMAKE_COLOR_MAKEFILE=OFF \
		-DBUILD_DOC=OFF \
		-DBUILD_DOCS=OFF \
		-DBUILD_EXAMPLE=OFF \
		-DBUILD_EXAMPLES=OFF \
		-DBUILD_TEST=OFF \
		-DBUILD_TESTS=OFF \
		-DBUILD_TESTING=OFF \
		-DBUILD_SHARED_LIBS=$$(if $$(BR2_STATIC_LIBS),OFF,ON) \
		$$($(2)_CONF_OPTS) \
	)
endef
endif
ifndef $(2)_BUILD_CMDS
define $(2)_BUILD_CMDS
	$$(TARGET_MAKE_ENV) $$($(2)_BUILD_ENV) $$(BR2_CMAKE) --build $$($(2)_BUILDDIR) -j$$(PARALLEL_JOBS) $$($(2)_BUILD_OPTS)
endef
endif
ifndef $(2)_INSTALL_STAGING_CMDS
define $(2)_INSTALL_STAGING_CMDS
	$$(TARGET_MAKE_ENV) $$($(2)_BUILD_ENV) DESTDIR=$$(STAGING_DIR) $$(BR2_CMAKE) --install $$($(2)_BUILDDIR) $$($(2)_INSTALL_STAGING_OPTS)
endef
endif
ifndef $(2)_INSTALL_TARGET_CMDS
define $(2)_INSTALL_TARGET_CMDS
	$$(TARGET_MAKE_ENV) $$($(2)_BUILD_ENV) DESTDIR=$$(TARGET_DIR) $$(BR2_CMAKE) --install $$($(2)_BUILDDIR) $$($(2)_INSTALL_TARGET_OPTS)
endef
endif

# Buildroot copies a local site with rsync, leaving out version control
# folders; here the files git knows stand for a clean checkout.
$(1):
	rm -rf $$($(2)_DIR) && mkdir -p $$($(2)_DIR) $$(TARGET_DIR) $$(STAGING_DIR)
	cd $$($(2)_SITE) && { git ls-files -z --cached --others --exclude-standard 2>/dev/null || find . -path ./.git -prune -o -type f -print0; } | \
		tar -c --null -T - | tar -x -C $$($(2)_DIR)
	$$($(2)_CONFIGURE_CMDS)
	$$($(2)_BUILD_CMDS)
	$$(if $$(filter YES,$$($(2)_INSTALL_STAGING)),$$($(2)_INSTALL_STAGING_CMDS))
	$$(if $$(filter YES,$$($(2)_INSTALL_TARGET)),$$($(2)_INSTALL_TARGET_CMDS))
endef

cmake-package = $(call inner-cmake-package,$(pkgname),$(call UPPERCASE,$(pkgname)))

all: $(PKG)
# The toolchain file Buildroot generates for its own cross compiler; here it
# is the project's armhf toolchain, with Buildroot's build type.
$(PKG): $(HOST_DIR)/share/buildroot/toolchainfile.cmake
$(HOST_DIR)/share/buildroot/toolchainfile.cmake:
	mkdir -p $(@D)
	printf 'include(%s)\nset(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")\n' '$(TOOLCHAIN)' > $@

include $(EXTERNAL)/external.mk
