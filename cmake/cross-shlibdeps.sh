#!/bin/sh
# SPDX-License-Identifier: MIT
# dpkg-shlibdeps for a cross build (CPack calls it instead of dpkg-shlibdeps,
# see cmake/VigilPackaging.cmake). It finds the target's libraries in the cross
# toolchain's folder, whose Debian packages name their dependencies for the
# build machine ("libc6:armhf", "libgcc-s1-armhf-cross"); on the device the
# same libraries come from "libc6" and "libgcc-s1". Only the dependency line
# is renamed; everything else passes through.
out=$(dpkg-shlibdeps "$@") || exit
printf '%s\n' "$out" | sed -E '/^shlibs:/ { s/:[a-z0-9]+( |,|$)/\1/g; s/-[a-z0-9]+-cross( |,|$)/\1/g; }'
