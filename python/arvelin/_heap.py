"""The heap settings under which tracing in a long-lived worker process is not slowed.

Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536: every freed stretch over
64 KiB is handed back to the system and faulted in again by the next trace, which made
each trace several times slower. These are the command-line tool's own settings: large
buffers stay in the heap and freed memory is kept for reuse.
"""

import ctypes

_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3

KEEP_FREED_UP_TO = 128 << 20
HEAP_BUFFERS_UP_TO = 64 << 20

# For processes about to be started (a local cluster's workers).
ENVIRON = {
    "MALLOC_TRIM_THRESHOLD_": str(KEEP_FREED_UP_TO),
    "MALLOC_MMAP_THRESHOLD_": str(HEAP_BUFFERS_UP_TO),
}


def tune_this_process():
    """Applies the settings to the running process, whatever its environment said: for
    workers started by someone else. Returns whether the C library took them."""
    try:
        # The process's own symbols, the C library's among them; looking the library
        # up by name would start a program.
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError, TypeError):
        return False  # not the GNU C library: its own defaults stand
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    mallopt.restype = ctypes.c_int
    return bool(mallopt(_M_MMAP_THRESHOLD, HEAP_BUFFERS_UP_TO)) and bool(
        mallopt(_M_TRIM_THRESHOLD, KEEP_FREED_UP_TO)
    )
