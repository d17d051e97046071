"""python3 -m arvelin: the command-line tool, run in this process."""

import os
import sys

from . import _core


def main():
    sys.stdout.flush()
    sys.stderr.flush()
    status = _core.run_tool([os.fsencode(a) for a in sys.argv[1:]])
    # The tool has closed standard output behind Python's back; nothing is left to do.
    os._exit(status)


if __name__ == "__main__":
    main()
