#!/usr/bin/env python3
"""Fail when a library source includes a header from a layer above its own.

The folders of src/ are layers; a file may include headers of its own layer
and of the layers below it:

    core < info < transform < read, write < progressive < image

read and write sit side by side and do not include each other. The public
header (include/) is below them all: it includes none of src/. Tests, fuzz
targets, the benchmark and the examples may include anything and are not
looked at.

Usage: tools/check_layers.py [REPO]   (default: the checkout holding this file)
Prints every upward include as FILE:LINE: ... and exits 1 when there is one.
"""

import os
import re
import sys

# Rank of each layer; a file may include a layer of lower rank, or its own.
LAYERS = {
    "core": 0,
    "info": 1,
    "transform": 2,
    "read": 3,
    "write": 3,
    "progressive": 4,
    "image": 5,
}
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path, src):
    """The layer folder a path below src/ lies in, or None."""
    rel = os.path.relpath(path, src)
    if rel.startswith(os.pardir):
        return None
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def resolve(name, including_file, src):
    """Where a quoted include points: beside the including file if it is
    there, else below src/ (the library's include root)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), name))
    if os.path.exists(beside):
        return beside
    return os.path.normpath(os.path.join(src, name))


def check_file(path, own, own_rank, src, repo, problems):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = layer_of(resolve(m.group(1), path, src), src)
            if target is None or target == own:
                continue
            where = f"{os.path.relpath(path, repo)}:{number}"
            if target not in LAYERS:
                problems.append(f'{where}: includes "{m.group(1)}" from src/{target}/, '
                                f"which is no known layer (add it to LAYERS in tools/check_layers.py)")
            elif own_rank < 0:
                problems.append(f'{where}: the public header includes "{m.group(1)}" from src/')
            elif LAYERS[target] >= own_rank:
                side = "beside" if LAYERS[target] == own_rank else "above"
                problems.append(f'{where}: {own} includes "{m.group(1)}": {target} is '
                                f"{side} {own}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir))
    src = os.path.join(repo, "src")
    if not os.path.isdir(src):
        print(f"check_layers: no src/ in {repo}", file=sys.stderr)
        return 2
    problems = []
    roots = [(os.path.join(repo, "include"), "the public header", -1)]
    for name in sorted(os.listdir(src)):
        folder = os.path.join(src, name)
        if not os.path.isdir(folder):
            continue
        if name not in LAYERS:
            problems.append(f"src/{name}/: no known layer (add it to LAYERS in tools/check_layers.py)")
            continue
        roots.append((folder, name, LAYERS[name]))
    for folder, own, rank in roots:
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for filename in sorted(filenames):
                if filename.endswith(SOURCE_SUFFIXES):
                    check_file(os.path.join(dirpath, filename), own, rank, src, repo, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s) with the layer order "
              "core < info < transform < read, write < progressive < image")
        return 1
    print("check_layers: every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
