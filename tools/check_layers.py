#!/usr/bin/env python3
"""Fails when a file of the component includes a header of a higher layer.

Includes run down the layers and never up; a lower layer reaches a higher one through a small interface or a forward
declaration. Every quoted include in src/ is rooted at src/ (or at include/ for the public headers, which sit below
everything). The operating system's own headers belong to the platform layer alone.
"""

import re
import sys
from pathlib import Path

# Folder prefixes, most specific first, and the layer that each belongs to.
LAYERS = [
    ("transfer/plugin/", 7),
    ("transfer/console/", 7),
    ("transfer/connection/", 7),
    ("transfer/routing/", 7),
    ("traversal/signalling/", 6),
    ("traversal/punch/", 6),
    ("traversal/broker/", 6),
    ("traversal/relay/", 6),
    ("traversal/upnp/", 6),
    ("traversal/server/", 6),
    ("overlay/wire/", 2),
    ("overlay/", 5),
    ("transfer/udt/", 4),
    ("transfer/channels/", 4),
    ("traversal/direct/", 4),
    ("traversal/tcp/", 4),
    ("transfer/runtime/", 3),
    ("transfer/wire/", 2),
    ("traversal/wire/", 2),
    ("foundation/", 1),
    ("platform/", 0),
    ("vantrel/", 0),
]

LAYER_NAMES = {7: "face", 6: "ways", 5: "overlay", 4: "streams", 3: "runtime", 2: "wire", 1: "foundation",
               0: "platform"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
OPERATING_SYSTEM = re.compile(r"^(sys|arpa|net|netinet|linux)/|^(unistd|pthread|dlfcn|iconv|fcntl|poll|ifaddrs|netdb|"
                              r"signal|termios|syslog|errno|time)\.h$")


def layer_of(path):
    for prefix, layer in LAYERS:
        if path.startswith(prefix):
            return layer
    return None


def main():
    root = Path(__file__).resolve().parent.parent / "src"
    faults = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        name = source.relative_to(root).as_posix()
        own = layer_of(name)
        if own is None:
            faults.append(f"src/{name}: lies in no layer; add its folder to {Path(__file__).name}")
            continue
        for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
            system = SYSTEM_INCLUDE.match(line)
            if system and own != 0 and OPERATING_SYSTEM.search(system.group(1)):
                faults.append(f"src/{name}:{number}: includes <{system.group(1)}>; only src/platform/ may include "
                              "the operating system's headers")
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            theirs = layer_of(header)
            if theirs is None:
                faults.append(f"src/{name}:{number}: includes \"{header}\", which lies in no layer")
            elif theirs > own:
                faults.append(f"src/{name}:{number}: layer {own} ({LAYER_NAMES[own]}) includes \"{header}\" "
                              f"of layer {theirs} ({LAYER_NAMES[theirs]})")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
