"""The batch runner on a local cluster of two worker processes, started by each run."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import psutil
import pytest

from conftest import run_tool
from pngwrite import icon, write_png

COUNT = 200


@pytest.fixture(scope="module")
def images(tmp_path_factory, tool):
    """200 generated images and the documents the tool writes for them with -C."""
    folder = tmp_path_factory.mktemp("images")
    expected = tmp_path_factory.mktemp("expected")
    for i in range(COUNT):
        size = 64 + (i % 5) * 48
        write_png(folder / f"icon{i:03}.png", icon(i, size))
        shutil.copy(folder / f"icon{i:03}.png", expected / f"icon{i:03}.png")
    names = sorted(p.name for p in expected.iterdir())
    r = run_tool("-C", *names, cwd=expected)
    assert r.returncode == 0, r.stderr
    return folder, expected


def batch(*args, **kwargs):
    return subprocess.Popen(
        [sys.executable, "-m", "arvelin.batch", *args, "--workers", "2", "--quiet", "-C"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def check_documents(out, expected, every=True):
    """Every document present is the tool's, whole; with `every`, all are present."""
    present = sorted(p for p in os.listdir(out) if p.endswith(".svg"))
    if every:
        assert len(present) == COUNT
    for name in present:
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name
    # No temporary left behind.
    assert [p for p in os.listdir(out) if not p.endswith((".svg", ".json"))] == []
    return len(present)


def wait_for_documents(out, count, proc, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        if out.exists() and sum(p.endswith(".svg") for p in os.listdir(out)) >= count:
            return True
        time.sleep(0.01)
    return False


def finish(proc, limit=60):
    try:
        out, err = proc.communicate(timeout=limit)
    finally:
        for child in psutil.Process().children(recursive=True):
            child.kill()
    return proc.returncode, out.decode(), err.decode()


def test_the_runner_writes_the_tools_bytes_and_resumes(images, tmp_path):
    folder, expected = images
    out = tmp_path / "out"
    proc = batch(str(folder), "--out", str(out), "--files-per-task", "4")
    assert wait_for_documents(out, 20, proc), "the run ended before it could be interrupted"
    proc.send_signal(signal.SIGINT)
    status, _, err = finish(proc)
    assert (status, err.splitlines()[-1:]) == (
        130, ["interrupted: run the same command again to trace the rest"]), err
    done = check_documents(out, expected, every=False)
    assert done < COUNT
    # An image changed after its document was written is traced again.
    changed = sorted(p for p in os.listdir(out) if p.endswith(".svg"))[0]
    os.utime(folder / changed.replace(".svg", ".png"))

    status, _, err = finish(batch(str(folder), "--out", str(out), "--files-per-task", "4"))
    assert status == 0, err
    check_documents(out, expected)
    summary = json.loads((out / "arvelin-batch-summary.json").read_text())
    assert summary == {"traced": COUNT - done + 1, "skipped": done - 1, "failed": []}


def test_a_worker_killed_mid_run_loses_no_document(images, tmp_path):
    folder, expected = images
    out = tmp_path / "out"
    proc = batch(str(folder), "--out", str(out), "--files-per-task", "2")
    assert wait_for_documents(out, 10, proc), "the run ended before a worker could be killed"
    workers = [c for c in psutil.Process(proc.pid).children(recursive=True)
               if "spawn_main" in " ".join(c.cmdline())]
    assert len(workers) == 2
    workers[0].kill()
    status, _, err = finish(proc)
    assert status == 0, err
    check_documents(out, expected)


def test_failed_files_are_listed_and_give_status_1(images, tmp_path):
    folder, expected = images
    src = tmp_path / "src"
    src.mkdir()
    shutil.copy(folder / "icon001.png", src / "good.png")
    (src / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    out = tmp_path / "out"
    status, _, err = finish(batch(str(src), str(tmp_path / "missing.png"), "--out", str(out)))
    assert status == 1
    summary = json.loads((out / "arvelin-batch-summary.json").read_text())
    reasons = {os.path.basename(f["file"]): f["reason"] for f in summary["failed"]}
    assert set(reasons) == {"broken.png", "missing.png"}
    assert "failed: " + str(src / "broken.png") + ": " in err
    assert (out / "good.svg").read_bytes() == (expected / "icon001.svg").read_bytes()
    assert not (out / "broken.svg").exists()


def test_centre_lines_in_a_batch_are_the_tools(images, tmp_path):
    folder, _ = images
    src = tmp_path / "src"
    src.mkdir()
    for i in range(3):
        shutil.copy(folder / f"icon{i:03}.png", src)
    names = sorted(os.listdir(src))
    out = tmp_path / "out"
    run = [sys.executable, "-m", "arvelin.batch", str(src), "--out", str(out), "--workers", "1",
           "--quiet"]
    status, _, err = finish(subprocess.Popen(run + ["-L"], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE))
    assert status == 0, err
    assert run_tool("-L", *names, cwd=src).returncode == 0
    for name in names:
        svg = name.replace(".png", ".svg")
        assert (out / svg).read_bytes() == (src / svg).read_bytes(), name
    # Refused with colour, in the tool's words, before any work.
    said = run_tool("-L", "-C", str(src / names[0])).stderr.decode()
    status, _, err = finish(subprocess.Popen(
        run + ["--force", "--centerline", "--color"], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE))
    assert status == 2
    assert err.startswith("error: ") and err.strip()[len("error: "):] in said, err


def test_sources_are_named_into_the_output_folder(tmp_path):
    from arvelin.batch import collect, up_to_date

    (tmp_path / "scans" / "a").mkdir(parents=True)
    for name in ["scans/a/one.PNG", "scans/two.bmp", "scans/notes.txt", "loose/two.png",
                 "loose/noext"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    out = str(tmp_path / "out")
    pairs, refused = collect([str(tmp_path / "scans"), str(tmp_path / "loose" / "noext"),
                              str(tmp_path / "loose" / "two.png"), str(tmp_path / "gone.png")],
                             out)
    assert [(os.path.relpath(i, tmp_path), os.path.relpath(d, out)) for i, d in pairs] == [
        ("scans/two.bmp", "two.svg"), ("scans/a/one.PNG", "a/one.svg"), ("loose/noext", "noext.svg")]
    assert [(os.path.relpath(i, tmp_path), r.split(" with ")[0]) for i, r in refused] == [
        ("loose/two.png", "shares the output " + os.path.join(out, "two.svg")),
        ("gone.png", "no such file or folder")]
    image, document = pairs[0]
    assert not up_to_date(image, document)
    os.makedirs(os.path.dirname(document))
    with open(document, "w"):
        pass
    os.utime(image, ns=(1, 1))
    assert up_to_date(image, document)
    os.utime(image)
    os.utime(document, ns=(2, 2))
    assert not up_to_date(image, document)


def test_the_heap_settings_take_in_this_process():
    from arvelin import _heap

    assert _heap.tune_this_process()
    assert _heap.ENVIRON["MALLOC_TRIM_THRESHOLD_"] != "65536"


def test_the_runner_uses_a_running_scheduler(images, tmp_path):
    import logging

    from distributed import LocalCluster

    folder, expected = images
    src = tmp_path / "src"
    src.mkdir()
    for i in range(12):
        shutil.copy(folder / f"icon{i:03}.png", src)
    out = tmp_path / "out"
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp://",
                      host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        status, _, err = finish(batch(str(src), "--out", str(out), "--scheduler",
                                      cluster.scheduler_address))
        assert status == 0, err
        # The tasks ran on this scheduler's worker, in this process.
        [worker] = cluster.workers.values()
        assert worker.state.executed_count > 0
    assert sorted(os.listdir(out)) == sorted(
        [f"icon{i:03}.svg" for i in range(12)] + ["arvelin-batch-summary.json"])
    for name in os.listdir(out):
        if name.endswith(".svg"):
            assert (out / name).read_bytes() == (expected / name).read_bytes(), name
