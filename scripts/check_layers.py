#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks that each platform/ library links only libraries made before it
(the layers link downward, never in a circle), includes only from itself and
from the libraries it links (directly or through them), and nothing from the
layers above the platform. Usage: check_layers.py SOURCE_DIR LAYERS_FILE,
where each line of LAYERS_FILE reads "name: used used ..." in the order the
libraries are made (written by platform/CMakeLists.txt)."""
import pathlib
import re
import sys

UPPER = ("app/", "ui/", "server/", "graph/", "tuning/", "tools/", "tests/", "bench/", "fuzz/")


def main():
    source = pathlib.Path(sys.argv[1])
    uses = {}
    faults = []
    for line in pathlib.Path(sys.argv[2]).read_text().splitlines():
        name, _, used = line.partition(":")
        name = name.strip()
        for later in sorted(set(used.split()) - set(uses)):
            faults.append(f"larkspan_{name} links larkspan_{later}, which is not made before it")
        uses[name] = set(used.split())

    def reach(name, seen):
        for used in uses.get(name, ()):
            if used not in seen:
                seen.add(used)
                reach(used, seen)
        return seen

    for folder in sorted(p for p in (source / "platform").iterdir() if p.is_dir()):
        if folder.name not in uses:
            faults.append(f"platform/{folder.name}/ is no library of platform/CMakeLists.txt")
            continue
        allowed = reach(folder.name, {folder.name})
        for path in sorted(folder.iterdir()):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, text in enumerate(path.read_text().splitlines(), 1):
                match = re.match(r'\s*#\s*include\s+"([^"]+)"', text)
                if not match:
                    continue
                header = match.group(1)
                where = f"{path.relative_to(source)}:{number}: includes {header}"
                if header.startswith(UPPER):
                    faults.append(f"{where}, a layer above the platform")
                elif header.startswith("platform/"):
                    used = header.split("/")[1]
                    if used not in allowed:
                        faults.append(f"{where}, but larkspan_{folder.name} does not link larkspan_{used}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
