"""python3 -m arvelin.batch SRC... --out DIR: trace many images on a Dask cluster.

Sources are image files or folders (their PNG and BMP files, recursively). Each image's
document goes to DIR under the image's name with .svg for its extension (a folder's
images keep their place below the folder). Files are grouped into tasks; with no
--scheduler a local cluster of worker processes runs them on this machine.

A document is written whole or not at all, so a run that is interrupted, or whose
worker dies, never leaves half a document: the tasks of a lost worker run again
elsewhere, and a re-run skips every document newer than its image. Failed files are
listed with their reasons at the end and in a JSON summary; the status is then 1.
"""

import argparse
import json
import os
import sys
import tempfile

from . import _heap

IMAGE_SUFFIXES = (".png", ".bmp")
SUMMARY_NAME = "arvelin-batch-summary.json"


def _flag_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m arvelin.batch",
        description="Trace images into SVG documents on a Dask cluster.",
    )
    p.add_argument("sources", nargs="+", metavar="SRC", help="image files or folders")
    p.add_argument("--out", required=True, metavar="DIR", help="folder of the documents")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler (tcp://HOST:8786); without it a local "
                   "cluster is started")
    p.add_argument("--files-per-task", type=int, default=None, metavar="N",
                   help="images traced by one task (default: about four tasks for each "
                   "worker thread, at most 100 images each)")
    p.add_argument("--workers", type=int, default=None, metavar="N",
                   help="worker processes of the local cluster (default: one per processor)")
    p.add_argument("--summary", metavar="FILE",
                   help=f"where the JSON summary goes (default DIR/{SUMMARY_NAME})")
    p.add_argument("--force", action="store_true", help="trace every image, also up-to-date ones")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    t = p.add_argument_group("tracing flags (the tool's)")
    t.add_argument("-t", "--turdsize", type=int, default=2)
    t.add_argument("-z", "--turnpolicy", type=int, default=4)
    t.add_argument("-a", "--alphamax", type=float, default=1.0)
    t.add_argument("-n", "--no-opticurve", action="store_true")
    t.add_argument("-O", "--opttolerance", type=float, default=0.2)
    t.add_argument("-k", "--blacklevel", type=float, default=0.5)
    t.add_argument("-C", "--color", action="store_true")
    t.add_argument("-F", "--faithful", action="store_true")
    t.add_argument("-L", "--centerline", action="store_true")
    t.add_argument("-K", "--force-black", action="store_true")
    t.add_argument("-b", "--bg-dilation", type=int, default=-1)
    return p


def trace_flags(args):
    return {
        "turdsize": args.turdsize,
        "turnpolicy": args.turnpolicy,
        "alphamax": args.alphamax,
        "opticurve": not args.no_opticurve,
        "opttolerance": args.opttolerance,
        "blacklevel": args.blacklevel,
        "color": args.color,
        "faithful": args.faithful,
        "centerline": args.centerline,
        "force_black": args.force_black,
        "bg_dilation": args.bg_dilation,
    }


def _document_name(relative):
    stem, suffix = os.path.splitext(relative)
    return (stem if suffix else relative) + ".svg"


def collect(sources, out):
    """(image, document) pairs in the order given, and (image, reason) refusals."""
    pairs, refused, claimed = [], [], {}

    def add(image, relative):
        document = os.path.join(out, _document_name(relative))
        key = os.path.normcase(os.path.abspath(document))
        if key in claimed:
            refused.append((image, f"shares the output {document} with {claimed[key]}"))
        else:
            claimed[key] = image
            pairs.append((image, document))

    for source in sources:
        if os.path.isdir(source):
            found = []
            for folder, subfolders, files in os.walk(source):
                subfolders.sort()
                for name in sorted(files):
                    if name.lower().endswith(IMAGE_SUFFIXES):
                        found.append(os.path.join(folder, name))
            for image in found:
                add(image, os.path.relpath(image, source))
        elif os.path.exists(source):
            add(source, os.path.basename(source))
        else:
            refused.append((source, "no such file or folder"))
    return pairs, refused


def up_to_date(image, document):
    """Whether the document was written after the image last changed."""
    try:
        return os.stat(document).st_mtime_ns > os.stat(image).st_mtime_ns
    except OSError:
        return False


def trace_group(jobs, flags):
    """One task: traces every (image, document) pair; returns (image, reason or None)."""
    import arvelin

    _heap.tune_this_process()
    results = []
    for image, document in jobs:
        try:
            os.makedirs(os.path.dirname(document) or ".", exist_ok=True)
            arvelin.trace_file(image, document, **flags)
            results.append((image, None))
        except MemoryError:
            results.append((image, "out of memory"))
        except Exception as e:  # every failure is its file's, reported at the end
            reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            results.append((image, reason or type(e).__name__))
    return results


def _groups(pairs, size):
    return [pairs[i : i + size] for i in range(0, len(pairs), size)]


def files_per_task(count, threads):
    """Enough tasks to keep every worker thread busy to the end and to move the work of a
    lost worker to the others, few enough that handing them out costs little."""
    return max(1, min(100, -(-count // (4 * max(1, threads)))))


def _task_size(client, count, asked):
    if asked is not None:
        return asked
    client.wait_for_workers(1)
    return files_per_task(count, sum(client.nthreads().values()))


def _local_cluster(workers):
    import logging

    import dask
    from distributed import LocalCluster

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", default={}) or {})
    environ.update(_heap.ENVIRON)
    dask.config.set({"distributed.nanny.pre-spawn-environ": environ})
    return LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=logging.ERROR,
    )


def run_on(client, groups, flags, quiet):
    """Runs the task groups on the cluster; returns {image: reason} of the failed ones."""
    from distributed import as_completed, progress

    futures = {
        client.submit(trace_group, group, flags, pure=False, retries=2): group for group in groups
    }
    if not quiet and futures:
        progress(list(futures))
    failed = {}
    for future in as_completed(futures):
        try:
            for image, reason in future.result():
                if reason is not None:
                    failed[image] = reason
        except Exception as e:  # the task itself was lost: all its files failed
            for image, _ in futures[future]:
                failed[image] = f"task failed: {e}"
        future.release()
    return failed


def write_summary(path, summary):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".summary-", dir=folder)
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(summary, f, indent=2)
            f.write("\n")
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv=None):
    args = _flag_parser().parse_args(argv)
    if args.files_per_task is not None and args.files_per_task < 1:
        print("error: --files-per-task must be 1 or more", file=sys.stderr)
        return 2
    flags = trace_flags(args)
    # The flags are checked here, once, rather than failing every file.
    from ._options import make_options

    try:
        make_options(**flags)
    except (TypeError, ValueError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 2

    pairs, refused = collect(args.sources, args.out)
    todo = pairs if args.force else [p for p in pairs if not up_to_date(*p)]
    skipped = len(pairs) - len(todo)
    os.makedirs(args.out, exist_ok=True)

    failed = {}
    if todo:
        from distributed import Client

        def run_with(client):
            size = _task_size(client, len(todo), args.files_per_task)
            return run_on(client, _groups(todo, size), flags, args.quiet)

        if args.scheduler:
            with Client(args.scheduler) as client:
                failed = run_with(client)
        else:
            with _local_cluster(args.workers) as cluster, Client(cluster) as client:
                failed = run_with(client)

    failures = [(image, reason) for image, reason in refused]
    failures += [(image, failed[image]) for image, _ in todo if image in failed]
    summary = {
        "traced": len(todo) - len(failed),
        "skipped": skipped,
        "failed": [{"file": image, "reason": reason} for image, reason in failures],
    }
    write_summary(args.summary or os.path.join(args.out, SUMMARY_NAME), summary)
    if not args.quiet:
        print(f"{summary['traced']} traced, {skipped} up to date, {len(failures)} failed",
              file=sys.stderr)
    for image, reason in failures:
        print(f"failed: {image}: {reason}", file=sys.stderr)
    return 1 if failures else 0


def _main_interruptible():
    try:
        return main()
    except KeyboardInterrupt:
        # Every document written so far is whole; the next run goes on from there.
        print("interrupted: run the same command again to trace the rest", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(_main_interruptible())
