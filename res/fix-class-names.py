#!/usr/bin/env python3
"""Gives control class names in a compiled resource file back their spelling.

windres stores the class name of a CONTROL statement in capitals. Class lookup
ignores case, so the dialog works either way, but the template is to carry the
name as the platform spells it; the build runs this between windres' two steps.

    fix-class-names.py IN.res OUT.res
"""

import sys

# Each appears exactly once in the resources; anything else means the script
# no longer matches the .rc, and the build stops.
CLASS_NAMES = ["msctls_trackbar32"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    for name in CLASS_NAMES:
        capitals = (name.upper() + "\0").encode("utf-16-le")
        found = data.count(capitals)
        if found != 1:
            sys.exit(f"{sys.argv[1]}: {name.upper()} found {found} times, expected once")
        data = data.replace(capitals, (name + "\0").encode("utf-16-le"))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
