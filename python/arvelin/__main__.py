"""python3 -m arvelin: the command-line tool, run in this process."""

import os
import signal
import sys

from . import _core


def main():
    # Python ignores SIGPIPE; the tool, as programs do, ends on a closed pipe.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.stdout.flush()
    sys.stderr.flush()
    status = _core.run_tool([os.fsencode(a) for a in sys.argv[1:]])
    # The tool has closed standard output behind Python's back; nothing is left to do.
    os._exit(status)


if __name__ == "__main__":
    main()
