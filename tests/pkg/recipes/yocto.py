#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds a recipe that inherits cmake with the command lines of
OpenEmbedded's cmake class (do_configure, do_compile, do_install), the
recipe's own variables expanded as bitbake expands them: ${VAR},
${@python} with d.getVar and bb.utils.contains, functions the recipe
defines, "=", "?=", "??=", "+=" and ":append". A statement it does not know
stops it, so the recipe cannot drift away from what is checked here.

usage: yocto.py RECIPE WORKDIR TOOLCHAIN [VAR=VALUE...]
  RECIPE    the .bb file
  WORKDIR   gets build/ (B) and image/ (D)
  TOOLCHAIN the cross toolchain file standing in for the one the class
            generates from its own compiler
  VAR=VALUE  what local.conf would set (DISTRO_FEATURES, the settings)
"""
import os
import re
import shlex
import subprocess
import sys
import types


class Data:
    def __init__(self, values):
        self.values = values
        self.weak = {}

    def getVar(self, name, expand=True):
        value = self.values.get(name, self.weak.get(name))
        return expand_text(value, self) if expand and value is not None else value


def contains(name, items, true, false, d):
    have = set((d.getVar(name) or "").split())
    return true if set(items.split()) <= have else false


bb = types.SimpleNamespace(utils=types.SimpleNamespace(contains=contains))
functions = {}


def expand_text(text, d):
    while True:
        new = re.sub(r"\$\{([A-Za-z0-9_:+.-]+)\}", lambda m: d.getVar(m.group(1)) or "", text)
        new = re.sub(r"\$\{@((?:[^{}]|\{[^{}]*\})*)\}",
                     lambda m: str(eval(m.group(1), {"d": d, "bb": bb, "os": os, **functions})), new)
        if new == text:
            return new
        text = new


def parse(path, d):
    lines = open(path).read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        while line.endswith("\\"):
            line = line[:-1] + lines[i]
            i += 1
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("def "):
            body = [line]
            while i < len(lines) and (lines[i].startswith((" ", "\t")) or not lines[i].strip()):
                body.append(lines[i])
                i += 1
            exec("\n".join(body), {"bb": bb, "os": os}, functions)
            continue
        m = re.match(r"^inherit\s+(.+)$", line)
        if m:
            d.values.setdefault("INHERIT_CLASSES", "")
            d.values["INHERIT_CLASSES"] += " " + m.group(1)
            continue
        m = re.match(r'^([A-Za-z0-9_${}:\[\].-]+)\s*(\?\?=|\?=|\+=|=)\s*"(.*)"\s*$', line)
        if not m:
            sys.exit("yocto.py: %s: a statement this stand-in does not know: %s" % (path, line))
        name, op, value = m.groups()
        if name.endswith(":append"):
            name, op = name[: -len(":append")], "append"
        if op == "=":
            d.values[name] = value
        elif op == "?=":
            d.values.setdefault(name, value)
        elif op == "??=":
            d.weak[name] = value
        elif op == "+=":
            d.values[name] = (d.values.get(name, "") + " " + value).strip()
        else:
            d.values[name] = d.values.get(name, "") + value


def main():
    recipe, workdir, toolchain = sys.argv[1:4]
    recipe = os.path.abspath(recipe)
    workdir = os.path.abspath(workdir)
    # What a poky distribution sets before the recipe (bitbake.conf).
    d = Data({
        "THISDIR": os.path.dirname(recipe), "WORKDIR": workdir, "PN": "vigil",
        "prefix": "/usr", "exec_prefix": "/usr", "bindir": "/usr/bin", "sbindir": "/usr/sbin",
        "libexecdir": "/usr/libexec", "sysconfdir": "/etc", "sharedstatedir": "/com",
        "localstatedir": "/var", "libdir": "/usr/lib", "includedir": "/usr/include",
        "datadir": "/usr/share", "baselib": "lib", "systemd_system_unitdir": "/lib/systemd/system",
        "DISTRO_FEATURES": "sysvinit", "PYTHON": sys.executable,
        "B": os.path.join(workdir, "build"), "D": os.path.join(workdir, "image"),
    })
    overrides = dict(arg.split("=", 1) for arg in sys.argv[4:])
    d.values.update(overrides)
    parse(recipe, d)  # as in bitbake, "=" in the recipe wins over local.conf
    if "cmake" not in d.getVar("INHERIT_CLASSES").split():
        sys.exit("yocto.py: %s does not inherit cmake" % recipe)
    source = os.path.normpath(d.getVar("EXTERNALSRC") or d.getVar("S"))
    build = d.getVar("EXTERNALSRC_BUILD") or d.getVar("B")
    d.values["B"] = build
    rel = lambda var: os.path.relpath(d.getVar(var), d.getVar("prefix") + "/")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(workdir, "toolchain.cmake"), "w") as f:
        f.write("include(%s)\n" % toolchain)

    configure = ("cmake -G 'Ninja' -DCMAKE_MAKE_PROGRAM=ninja %s"
                 " -DCMAKE_INSTALL_PREFIX:PATH=%s -DCMAKE_INSTALL_BINDIR:PATH=%s"
                 " -DCMAKE_INSTALL_SBINDIR:PATH=%s -DCMAKE_INSTALL_LIBEXECDIR:PATH=%s"
                 " -DCMAKE_INSTALL_SYSCONFDIR:PATH=%s -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=%s"
                 " -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=%s -DCMAKE_INSTALL_LIBDIR:PATH=%s"
                 " -DCMAKE_INSTALL_INCLUDEDIR:PATH=%s -DCMAKE_INSTALL_DATAROOTDIR:PATH=%s"
                 " -DPYTHON_EXECUTABLE:PATH=%s -DPython_EXECUTABLE:PATH=%s -DPython3_EXECUTABLE:PATH=%s"
                 " -DLIB_SUFFIX=%s -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_TOOLCHAIN_FILE=%s/toolchain.cmake"
                 " -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON"
                 " -DFETCHCONTENT_FULLY_DISCONNECTED=ON %s -Wno-dev") % (
        source, d.getVar("prefix"), rel("bindir"), rel("sbindir"), rel("libexecdir"),
        d.getVar("sysconfdir"), rel("sharedstatedir"), d.getVar("localstatedir"), rel("libdir"),
        rel("includedir"), rel("datadir"), d.getVar("PYTHON"), d.getVar("PYTHON"), d.getVar("PYTHON"),
        d.getVar("baselib").replace("lib", ""), workdir, d.getVar("EXTRA_OECMAKE") or "")
    steps = [
        ("do_configure", "cd %s && %s" % (shlex.quote(build), configure)),
        ("do_compile", "cmake --build '%s' --target all --" % build),
        ("do_install", "DESTDIR='%s' cmake --build '%s' --target install --" % (d.getVar("D"), build)),
    ]
    for task, command in steps:
        print("%s: %s" % (task, command), flush=True)
        if subprocess.call(["sh", "-ec", command]) != 0:
            sys.exit("yocto.py: %s failed" % task)


main()
