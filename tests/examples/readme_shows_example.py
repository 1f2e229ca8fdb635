"""Fails unless a fenced block of the README holds exactly the text of the example program."""

import difflib
import re
import sys
from pathlib import Path


def main(readme: Path, example: Path) -> int:
    program = example.read_text(encoding="utf-8")
    blocks = re.findall(r"^```cpp\n(.*?)^```$", readme.read_text(encoding="utf-8"), re.DOTALL | re.MULTILINE)
    if program in blocks:
        return 0
    closest = max(blocks, key=lambda block: difflib.SequenceMatcher(None, block, program).ratio(), default="")
    print(f"{readme.name} does not show {example.name} as it is:", file=sys.stderr)
    sys.stderr.writelines(difflib.unified_diff(closest.splitlines(True), program.splitlines(True), readme.name,
                                               example.name))
    return 1


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]), Path(sys.argv[2])))
