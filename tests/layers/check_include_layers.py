#!/usr/bin/env python3
"""Checks that the project's folders include only downward.

Each source folder has a layer; a file may include files of its own layer
or of a lower one, never of a higher one. Tests stand above everything and
are not checked. Run with the source tree's root as the only argument;
prints every upward include and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Lowest first. The method tables of the classes (src/<class>/..._methods.h
# and the .def rows they read) and the package model's declarations for its
# class describe a class's methods and include only frame/: the models
# below the class folders implement them, so they rank as "class tables".
LAYERS = [
    ("frame", [r"frame/"]),
    ("class tables", [r"src/[^/]+/[^/]+_methods\.(h|def)$", r"src/CDOKrpkgci/result_package_model\.h$"]),
    ("models", [r"package/", r"random/"]),
    ("engine", [r"publish/"]),
    ("subsystems", [r"callroutines/", r"service/", r"htmlentry/"]),
    ("classes and modules", [r"src/"]),
    ("stand-ins", [r"platform/"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    for rank, (_, patterns) in enumerate(LAYERS):
        if any(re.match(p, path) for p in patterns):
            return rank
    return None


def main():
    root = pathlib.Path(sys.argv[1])
    upward = []
    checked = 0
    folders = ["frame", "package", "random", "publish", "callroutines", "service", "htmlentry", "src", "platform"]
    sources = sorted(s for folder in folders for s in (root / folder).rglob("*"))
    for source in sources:
        if source.suffix not in (".h", ".cpp", ".def") or not source.is_file():
            continue
        path = source.relative_to(root).as_posix()
        rank = layer_of(path)
        checked += 1
        for included in INCLUDE.findall(source.read_text(errors="replace")):
            target = layer_of(included)
            if target is not None and target > rank:
                upward.append(f"{path} ({LAYERS[rank][0]}) includes {included} ({LAYERS[target][0]})")
    for line in upward:
        print(line)
    if checked == 0:
        print(f"no source files under {root}")
        return 1
    print(f"{checked} files, {len(upward)} upward includes")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
