"""python3 -m arvelin is the tool: the same bytes, messages and exit statuses."""

import os
import subprocess
import sys

import pytest

from conftest import golden_inputs, run_tool

PNG = str(golden_inputs()[0].parent / "glyphs.png")

RUNS = [
    ["-o", "-", PNG],
    ["-C", "-o", "-", PNG],
    ["--version"],
    ["--help"],
    ["--bogus"],
    ["-t", "x", PNG],
    ["-o", "-", "/nonexistent.png"],
    ["-o", "a.svg", PNG, PNG],
]


def module(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "arvelin", *args], capture_output=True, **kwargs)


@pytest.mark.parametrize("args", RUNS, ids=[" ".join(a).replace(PNG, "in.png") for a in RUNS])
def test_the_module_runs_as_the_tool(tool, args, tmp_path):
    expected = run_tool(*args, cwd=tmp_path)
    got = module(*args, cwd=tmp_path, env={**os.environ, "PYTHONPATH": os.environ.get("PYTHONPATH", "")} )
    assert (got.returncode, got.stdout, got.stderr) == (
        expected.returncode, expected.stdout, expected.stderr)


def test_the_module_reads_standard_input_and_writes_files(tool, tmp_path):
    data = open(PNG, "rb").read()
    expected = run_tool("-F", "-o", "-", input=data)
    got = module("-F", "-o", "-", input=data)
    assert b"<svg" in expected.stdout
    assert (got.returncode, got.stdout) == (0, expected.stdout)
    got = module("-o", str(tmp_path / "out.svg"), PNG)
    assert got.returncode == 0
    assert (tmp_path / "out.svg").read_bytes() == run_tool("-o", "-", PNG).stdout


def test_a_closed_pipe_ends_the_module_as_it_ends_the_tool(tool):
    statuses = []
    for command in ([tool], [sys.executable, "-m", "arvelin"]):
        proc = subprocess.Popen([*command, "-o", "-", PNG], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.stdout.close()
        statuses.append(proc.wait())
    assert statuses[0] == statuses[1] == -13


@pytest.mark.parametrize("lang", ["ja_JP.UTF-8", "C"])
def test_the_module_speaks_the_tools_language(tool, lang):
    env = {**os.environ, "LANG": lang, "LC_ALL": ""}
    for args in (["--help"], ["-t", "x", PNG]):
        expected = run_tool(*args, env=env)
        got = module(*args, env=env)
        assert (got.returncode, got.stdout, got.stderr) == (
            expected.returncode, expected.stdout, expected.stderr)
