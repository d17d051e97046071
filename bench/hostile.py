#!/usr/bin/env python3
"""Hostile and huge inputs at full size: runs arvelin on each and prints what it
did (exit status, first line of its message, wall time, peak memory from
/usr/bin/time). The same kinds of input, smaller where a sanitizer build would
take too long, are checked for their results by tests/e2e/hostile_test.cpp.

Every run gets an address-space limit and a time limit, so a runaway input
ends with a refused allocation or a kill instead of taking the machine down.

Runs under a smaller address-space limit of their own show that running short
of memory ends with a report, never a crash; an endless standard input after
an image signature shows that reading stops at the largest input an image
could need.

After the table come the safety checks: scenes a careless or hostile user can
set up around a run (odd flags, links, folders, signals, full devices), each
judged pass or fail by what happened to the files and what was printed. The
script exits with status 1 when a check fails.

usage: bench/hostile.py ARVELIN [--slow] [--limit-gb N] [--timeout S] [--only TEXT]
                        [--safety-only]
  --slow         adds the inputs that take minutes (a 4-gigapixel bomb, a
                 single-pixel checkerboard of 2000 x 2000, a million one-row specks)
  --safety-only  runs the safety checks alone
"""
import argparse
import os
import random
import resource
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, color_type, rows):
    """rows yields the packed samples of each row, without the filter byte."""
    z = zlib.compressobj(9)
    data = []
    for row in rows:
        data.append(z.compress(b"\0" + row))
    data.append(z.flush())
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0))
            + chunk(b"IDAT", b"".join(data)) + chunk(b"IEND", b""))


def png_claiming(width, height, depth):
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IEND", b""))


def bmp_header(width, height, bpp, pixel_bytes=0):
    table = b"".join(bytes((i, i, i, 0)) for i in range(256)) if bpp <= 8 else b""
    offset = 54 + len(table)
    return (struct.pack("<2sIHHI", b"BM", offset + pixel_bytes, 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, pixel_bytes, 2835, 2835, 0, 0) + table)


def bmp24(width, height, black):
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in reversed(range(height)):
        row = b"".join(b"\0\0\0" if black(x, y) else b"\xff\xff\xff" for x in range(width))
        rows.append(row + b"\0" * (stride - len(row)))
    return bmp_header(width, height, 24, stride * height) + b"".join(rows)


def bilevel(width, height, row_of):
    """A 1-bit grey PNG; row_of(y) gives the packed row (bit 0 is black)."""
    return png(width, height, 1, 0, (row_of(y) for y in range(height)))


def same_rows(width, height, byte):
    row = bytes([byte]) * ((width + 7) // 8)
    return bilevel(width, height, lambda y: row)


def checker(n):
    even, odd = b"\x55" * (n // 8), b"\xaa" * (n // 8)
    return bilevel(n, n, lambda y: even if y % 2 == 0 else odd)


def palette_stripes(n, colours=256):
    """A palette PNG of n x n in vertical stripes of every colour: one colour
    layer each in the colour branch."""
    plte = b"".join(bytes(((i * 37) % 256, (i * 91) % 256, (i * 173) % 256)) for i in range(colours))
    row = bytes((x // 16) % colours for x in range(n))
    z = zlib.compressobj(9)
    data = [z.compress(b"\0" + row) for _ in range(n)] + [z.flush()]
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", plte) + chunk(b"IDAT", b"".join(data)) + chunk(b"IEND", b""))


def rings(levels):
    size = 4 * levels + 3
    rows = []
    for y in range(size):
        row = bytearray((size + 7) // 8)
        for x in range(size):
            if min(x, y, size - 1 - x, size - 1 - y) % 2 == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return bilevel(size, size, lambda y: rows[y])


def thin_runs(width, height, period, length):
    """Black runs of `length` pixels every `period` along a one-pixel line."""
    if width == 1:
        return bilevel(1, height, lambda y: b"\x00" if y % period < length else b"\x80")
    row = bytearray(b"\xff" * ((width + 7) // 8))
    for x in range(width):
        if x % period < length:
            row[x // 8] &= ~(0x80 >> (x % 8)) & 0xFF
    return bilevel(width, 1, lambda y: bytes(row))


def noise(n, seed=1):
    """Black and white noise: the most paths a picture of its size can have."""
    rng = random.Random(seed)
    return bilevel(n, n, lambda y: rng.randbytes((n + 7) // 8))


SQUARE = bmp24(16, 16, lambda x, y: 4 <= x < 12 and 4 <= y < 12)


def cases(slow):
    """(label, files to write, arguments, how standard input is given[, shell
    command run first]). Standard input "endless" is a PNG signature followed
    by /dev/zero."""
    yield "PNG header claiming 100000 x 100000", {"huge.png": png_claiming(100000, 100000, 8)}, ["huge.png"], None
    yield "BMP header claiming 100000 x 100000", {"huge.bmp": bmp_header(100000, 100000, 24)}, ["huge.bmp"], None
    yield "PNG 65535 x 65535, 1-bit, 60-byte IDAT", {"claims.png": png_claiming(65535, 65535, 1)}, ["claims.png"], None
    yield "BMP 60000 x 60000, 8-bit, no pixels", {"claims.bmp": bmp_header(60000, -60000, 8)}, ["claims.bmp"], None
    yield "1 x 1000000, 50 black runs", {"tall.png": thin_runs(1, 1000000, 20000, 5000)}, ["tall.png"], None
    yield "1000000 x 1, 50 black runs", {"wide.png": thin_runs(1000000, 1, 20000, 5000)}, ["wide.png"], None
    yield "1 x 1000000, 166667 stripes of 3", {"stripes.png": thin_runs(1, 1000000, 6, 3)}, ["stripes.png"], None
    bomb = same_rows(8192, 8192, 0)
    yield "bomb %d KB -> 8192 x 8192 black" % (len(bomb) // 1000), {"bomb.png": bomb}, ["bomb.png"], None
    yield "same bomb, -C", {"bomb.png": bomb}, ["-C", "bomb.png"], None
    black = same_rows(10000, 10000, 0)
    yield "10000 x 10000 all black", {"black.png": black}, ["black.png"], None
    yield "10000 x 10000 all black, -C", {"black.png": black}, ["-C", "black.png"], None
    yield "checkerboard 2000 x 2000, -C", {"checker.png": checker(2000)}, ["-C", "checker.png"], None
    yield "checkerboard 512 x 512", {"checker.png": checker(512)}, ["checker.png"], None
    yield "checkerboard 512 x 512, -z 1 -t 0", {"checker.png": checker(512)}, ["-z", "1", "-t", "0", "checker.png"], None
    yield "400 nested rings (1603 x 1603)", {"rings.png": rings(400)}, ["rings.png"], None
    yield "400 nested rings, -C", {"rings.png": rings(400)}, ["-C", "rings.png"], None
    stripes = palette_stripes(8000)
    yield "256-colour stripes %d KB -> 8000 x 8000, -C" % (len(stripes) // 1000), {"stripes.png": stripes}, \
        ["-C", "stripes.png"], None
    yield "/dev/zero and /dev/urandom as files", {}, ["/dev/zero", "/dev/urandom"], None
    yield "standard input closed", {}, [], "closed"
    yield "standard input empty", {}, [], b""
    yield "-o under a regular file", {"a.bmp": SQUARE, "plain": b"x"}, ["-o", "plain/x.svg", "a.bmp"], None
    yield "-o in a missing folder", {"a.bmp": SQUARE}, ["-o", "missing/x.svg", "a.bmp"], None
    yield "-o in /proc", {"a.bmp": SQUARE}, ["-o", "/proc/x.svg", "a.bmp"], None
    yield "a.png and a.bmp (both a.svg)", {"a.png": checker(64), "a.bmp": SQUARE}, ["a.png", "a.bmp"], None
    yield "text file named pic.png, with good.bmp", {"pic.png": b"plain text\n", "good.bmp": SQUARE}, \
        ["pic.png", "good.bmp"], None
    yield "PNG signature, then /dev/zero on standard input", {"head.png": png_claiming(16, 16, 8)[:8]}, [], \
        "endless"
    noisy = noise(2000)
    for limit_kb in (30000, 80000, 250000):
        yield "noise 2000 x 2000 under ulimit -v %d" % limit_kb, {"noise.png": noisy}, ["noise.png"], None, \
            "ulimit -v %d" % limit_kb
        yield "same noise, -C, under ulimit -v %d" % limit_kb, {"noise.png": noisy}, ["-C", "noise.png"], None, \
            "ulimit -v %d" % limit_kb
    if slow:
        yield "1000000 x 1, 125000 specks of 3", {"specks.png": thin_runs(1000000, 1, 8, 3)}, ["specks.png"], None
        yield "checkerboard 2000 x 2000", {"checker.png": checker(2000)}, ["checker.png"], None
        bomb = same_rows(65535, 65280, 0)
        yield "bomb %d KB -> 65535 x 65280 black" % (len(bomb) // 1000), {"bomb.png": bomb}, ["bomb.png"], None


# ---- Safety checks ----------------------------------------------------------
# Each check gets the program's path and an empty scratch folder, sets up its
# scene there and returns (passed, what it saw). Register one with @safety.

SAFETY = []


def safety(label):
    def register(check):
        SAFETY.append((label, check))
        return check
    return register


def run_in(work, argv, **kwargs):
    """Runs a command in `work` with standard input closed unless given."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(argv, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def first_line(data):
    lines = data.decode(errors="replace").splitlines()
    return lines[0] if lines else ""


# -- the command line: flags, standard streams, messages --


def write_files(work, files):
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)


def read_file(work, name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


@safety("--output= with an empty value takes no next word")
def empty_output_value(arvelin, work):
    other = bmp24(16, 16, lambda x, y: x < 8)
    write_files(work, {"a.bmp": SQUARE, "b.bmp": other})
    both = run_in(work, [arvelin, "--output=", "a.bmp", "b.bmp"])
    kept = read_file(work, "a.bmp") == SQUARE and read_file(work, "b.bmp") == other
    svgs = all((read_file(work, n) or b"").endswith(b"</svg>\n") for n in ("a.svg", "b.svg"))
    if svgs:
        os.remove(os.path.join(work, "a.svg"))
    one = run_in(work, [arvelin, "--output=", "a.bmp"])
    traced = one.returncode == 0 and not one.stdout and read_file(work, "a.svg") is not None
    passed = both.returncode == 0 and kept and svgs and traced
    return passed, "two files: exit %d, inputs %s; one file: exit %d, %s" % (
        both.returncode, "kept" if kept else "OVERWRITTEN", one.returncode,
        "a.svg written" if traced else first_line(one.stdout) or first_line(one.stderr))


@safety("-o naming the file standard input reads is refused")
def output_over_standard_input(arvelin, work):
    write_files(work, {"a.bmp": SQUARE})
    with open(os.path.join(work, "a.bmp"), "rb") as image:
        p = run_in(work, [arvelin, "-o", "a.bmp"], stdin=image)
    kept = read_file(work, "a.bmp") == SQUARE
    line = first_line(p.stderr)
    passed = p.returncode == 1 and kept and line == "Error: refusing to overwrite the input file a.bmp"
    return passed, "exit %d, input %s: %s" % (p.returncode, "kept" if kept else "OVERWRITTEN", line)


@safety("-o /dev/stdout (or the file standard output appends to) appends")
def output_through_standard_output(arvelin, work):
    write_files(work, {"a.bmp": SQUARE})
    seen = []
    passed = True
    for output in ("/dev/stdout", "/proc/self/fd/1", "log.txt"):
        write_files(work, {"log.txt": b"earlier lines\n"})
        p = run_in(work, ["sh", "-c", '"$0" a.bmp -o "$1" >> log.txt', arvelin, output])
        log = read_file(work, "log.txt") or b""
        ok = p.returncode == 0 and log.startswith(b"earlier lines\n<?xml") and log.endswith(b"</svg>\n")
        passed = passed and ok
        seen.append("%s: %s" % (output, "appended" if ok else "log %r..." % log[:20]))
    return passed, "; ".join(seen)


@safety("-v, -h and -l to a full device fail with a message")
def full_standard_output(arvelin, work):
    seen = []
    passed = True
    for flag in ("-v", "-h", "-l"):
        p = run_in(work, ["sh", "-c", '"$0" "$1" > /dev/full', arvelin, flag])
        line = first_line(p.stderr)
        ok = p.returncode == 1 and line == "Error: write <standard output>: No space left on device"
        passed = passed and ok
        seen.append("%s: exit %d %s" % (flag, p.returncode, line or "(silent)"))
    return passed, "; ".join(seen)


@safety("file names with control characters cannot forge a message line")
def control_characters_in_names(arvelin, work):
    p = run_in(work, [arvelin, "x\nError: forged.bmp", "\x1b[2Jy.bmp"])
    lines = p.stderr.decode(errors="replace").splitlines()
    forged = any(line.startswith("Error: forged") for line in lines)
    raw_escape = b"\x1b" in p.stderr
    passed = p.returncode == 1 and not forged and not raw_escape and lines[:2] == [
        'Error: open "x\\nError: forged.bmp": No such file or directory',
        'Error: open "\\x1b[2Jy.bmp": No such file or directory']
    return passed, "exit %d, %s" % (p.returncode, " / ".join(lines[:2]))


# -- replacing documents: whole files, owners, links, signals --

NOBODY = 65534


def as_nobody():
    os.setgroups([NOBODY])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def squares(n=2000):
    """Squares enough for a document of megabytes: a run is still writing it
    a while after it begins."""
    row = b"\x33" * (n // 8)
    blank = b"\xff" * (n // 8)
    return bilevel(n, n, lambda y: row if y % 8 < 4 else blank)


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("."))


@safety("replacing: a file whose folder may not be written stays whole")
def folder_not_writable(arvelin, work):
    locked = os.path.join(work, "locked")
    os.mkdir(locked)
    with open(os.path.join(locked, "a.bmp"), "wb") as f:
        f.write(SQUARE)
    doc = os.path.join(locked, "a.svg")
    with open(doc, "wb") as f:
        f.write(b"the previous document")
    os.chmod(doc, 0o666)
    os.chmod(locked, 0o555)
    # Root writes any folder: the run is nobody's.
    r = run_in(locked, [arvelin, "a.bmp"], preexec_fn=as_nobody if os.geteuid() == 0 else None)
    os.chmod(locked, 0o755)
    with open(doc, "rb") as f:
        kept = f.read() == b"the previous document"
    message = first_line(r.stderr)
    passed = r.returncode == 1 and kept and "a.svg" in message and "not writable" in message
    return passed, "exit %d, old file %s: %s" % (r.returncode, "kept" if kept else "CHANGED", message)


@safety("replacing: owner, group, mode bits, ACL and attributes stay")
def owner_and_attributes(arvelin, work):
    if os.geteuid() != 0:
        return True, "skipped: giving a file to another user needs root"
    with open(os.path.join(work, "a.bmp"), "wb") as f:
        f.write(SQUARE)
    doc = os.path.join(work, "a.svg")
    with open(doc, "wb") as f:
        f.write(b"the previous document")
    try:
        os.setxattr(doc, "user.note", b"kept")
        # Owner rw, nobody r, group rw, mask rw, others r.
        acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in
                                              ((1, 6, 0xFFFFFFFF), (2, 4, NOBODY), (4, 6, 0xFFFFFFFF),
                                               (0x10, 6, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)))
        os.setxattr(doc, "system.posix_acl_access", acl)
    except OSError as e:
        return True, "skipped: the file system keeps no attributes or ACLs (%s)" % e
    os.chown(doc, NOBODY, NOBODY)
    os.chmod(doc, 0o2664)

    def described(path):
        st = os.stat(path)
        attrs = {name: os.getxattr(path, name) for name in os.listxattr(path)}
        text = "%d:%d %o, %s" % (st.st_uid, st.st_gid, st.st_mode & 0o7777, ", ".join(sorted(attrs)))
        return text, attrs

    before, attrs_before = described(doc)
    r = run_in(work, [arvelin, "a.bmp"])
    after, attrs_after = described(doc)
    with open(doc, "rb") as f:
        replaced = f.read().startswith(b"<?xml")
    passed = r.returncode == 0 and replaced and after == before and attrs_after == attrs_before
    return passed, "exit %d, before %s, after %s%s" % (
        r.returncode, before, after, "" if attrs_after == attrs_before else " (values differ)")


@safety("replacing: another user's link in a shared sticky folder is not followed")
def planted_link(arvelin, work):
    if os.geteuid() != 0:
        return True, "skipped: a link of another user needs root"
    with open(os.path.join(work, "a.bmp"), "wb") as f:
        f.write(SQUARE)
    victim = os.path.join(work, "victim.svg")
    with open(victim, "wb") as f:
        f.write(b"root's own file")
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    link = os.path.join(shared, "a.svg")
    os.symlink("../victim.svg", link)
    os.lchown(link, NOBODY, NOBODY)
    r = run_in(work, [arvelin, "a.bmp", "-o", "shared/a.svg"])
    with open(victim, "rb") as f:
        kept = f.read() == b"root's own file"
    message = first_line(r.stderr)
    passed = r.returncode == 1 and kept and os.path.islink(link) and "shared/a.svg" in message
    return passed, "exit %d, root's file %s: %s" % (r.returncode, "kept" if kept else "REPLACED", message)


@safety("replacing: a file size limit and a killed run leave no temporary behind")
def size_limit_and_kill(arvelin, work):
    with open(os.path.join(work, "sq.png"), "wb") as f:
        f.write(squares())
    doc = os.path.join(work, "sq.svg")
    with open(doc, "wb") as f:
        f.write(b"the previous document")

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))

    r = run_in(work, [arvelin, "sq.png"], preexec_fn=limited)
    with open(doc, "rb") as f:
        kept = f.read() == b"the previous document"
    left = leftovers(work)
    seen = "file size limit: exit %d, old file %s, left %s, %s" % (
        r.returncode, "kept" if kept else "CHANGED", left or "nothing", first_line(r.stderr))
    passed = r.returncode == 1 and kept and not left and "sq.svg" in first_line(r.stderr)

    # A run killed outright leaves its temporary; the next run of the same
    # document removes it once its writer is gone.
    p = subprocess.Popen([arvelin, "sq.png"], cwd=work, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while not leftovers(work) and p.poll() is None and time.time() < deadline:
        time.sleep(0.0005)
    p.kill()
    p.wait()
    left = leftovers(work)
    if not left:
        return passed, seen + "; the killed run ended before it could be seen writing"
    for name in left:
        # As if written a minute ago: a young temporary may be a writer's
        # that has not locked it yet.
        os.utime(os.path.join(work, name), (time.time() - 60, time.time() - 60))
    r = run_in(work, [arvelin, "sq.png"])
    after = leftovers(work)
    seen += "; killed run left %s, the next run (exit %d) left %s" % (left, r.returncode, after or "nothing")
    return passed and r.returncode == 0 and not after, seen


# -- the drop window: the flags it hands on --


def drop_window(arvelin):
    """The Linux drop window of the build that made `arvelin`."""
    return os.path.join(os.path.dirname(os.path.dirname(arvelin)), "arvelin-gui", "arvelin-gui")


def run_window(gui, work, flags, dropped):
    """Starts the drop window in `work` with `flags` in its settings, drops
    `dropped` on it through its test hook and returns its status line."""
    with open(os.path.join(work, "config.json"), "w") as f:
        f.write('{"flags": "%s"}' % flags)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ARVELIN_GUI_TEST_DROP="|".join(dropped))
    return first_line(run_in(work, [gui], env=env).stdout)


@safety("drop window: flags ending in -o, -t, ... take no dropped image for a value")
def window_flags_waiting_for_a_value(arvelin, work):
    gui = drop_window(arvelin)
    if not os.access(gui, os.X_OK):
        return False, "no drop window at %s" % gui
    # The window runs ./arvelin: a stand-in that notes each start and hands on.
    stand_in = os.path.join(work, "arvelin")
    with open(stand_in, "w") as f:
        f.write('#!/bin/sh\necho "$@" >> runs.txt\nexec "%s" "$@"\n' % arvelin)
    os.chmod(stand_in, 0o755)
    images = {os.path.join(work, "a.png"): checker(64), os.path.join(work, "b.png"): rings(5)}
    for path, data in images.items():
        with open(path, "wb") as f:
            f.write(data)

    def kept():
        return all(open(path, "rb").read() == data for path, data in images.items())

    def drawings():
        return sorted(n for n in os.listdir(work) if n.endswith(".svg"))

    for flags in ("-C -o", "-Co", "--output", "-C -t", "-F -k"):
        status = run_window(gui, work, flags, list(images))
        ran = os.path.exists(os.path.join(work, "runs.txt"))
        if not kept() or ran or drawings() or "needs a value: nothing was run" not in status:
            return False, "flags %r: images %s, tracer %s, drawings %s, status %r" % (
                flags, "kept" if kept() else "CHANGED", "ran" if ran else "not run", drawings(), status)
    # The same drop with flags that have their values is traced as always.
    status = run_window(gui, work, "-C -t 2", list(images))
    if not kept() or drawings() != ["a.svg", "b.svg"] or status:
        return False, "flags '-C -t 2': images %s, drawings %s, status %r" % (
            "kept" if kept() else "CHANGED", drawings(), status)
    return True, "-o, -Co, --output, -t, -k at the end: nothing run, images kept; '-C -t 2' traced both"


def run_safety_checks(arvelin, only):
    print()
    print("| safety check | result | seen |")
    print("|---|---|---|")
    failed = 0
    for label, check in SAFETY:
        if only not in label:
            continue
        work = tempfile.mkdtemp(prefix="arvelin-safety-")
        os.chmod(work, 0o755)
        try:
            try:
                passed, seen = check(arvelin, work)
            except Exception as e:  # a check that breaks is a failed check
                passed, seen = False, "check raised %r" % e
        finally:
            shutil.rmtree(work, ignore_errors=True)
        failed += not passed
        print("| %s | %s | %s |" % (label, "pass" if passed else "FAIL", str(seen).replace("|", "/")))
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("arvelin")
    ap.add_argument("--slow", action="store_true")
    ap.add_argument("--limit-gb", type=float, default=12)
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--only", default="", help="run only the inputs whose label holds this text")
    ap.add_argument("--safety-only", action="store_true", help="run the safety checks alone")
    args = ap.parse_args()
    arvelin = os.path.abspath(args.arvelin)
    limit = int(args.limit_gb * (1 << 30))

    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    if args.safety_only:
        raise SystemExit(1 if run_safety_checks(arvelin, args.only) else 0)

    print("| input | exit | message | time | peak RSS |")
    print("|---|---|---|---|---|")
    for label, files, argv, stdin, *shell in cases(args.slow):
        if args.only not in label:
            continue
        work = tempfile.mkdtemp(prefix="arvelin-hostile-")
        try:
            for name, data in files.items():
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            cmd = ["/usr/bin/time", "-f", "%M", arvelin] + argv
            streams = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": subprocess.DEVNULL}
            if stdin == "endless":
                streams = {}
            if stdin == "closed":
                cmd = ["sh", "-c", 'exec "$@" <&-', "sh"] + cmd
            elif stdin == "endless":
                cmd = ["sh", "-c", 'cat head.png /dev/zero | "$@"', "sh"] + cmd
            if shell:
                # Around arvelin only, so that the limit does not starve /usr/bin/time.
                cmd = cmd[:-len(argv) - 1] + ["sh", "-c", shell[0] + '; exec "$@"', "sh", arvelin] + argv
            start = time.monotonic()
            try:
                p = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=limits, timeout=args.timeout, **streams)
            except subprocess.TimeoutExpired:
                print("| %s | - | killed after %.0f s | - | - |" % (label, args.timeout))
                continue
            seconds = time.monotonic() - start
            err = p.stderr.decode(errors="replace").strip().splitlines()
            peak = err[-1] if err else "?"
            message = next((l for l in err if l.startswith("Error: ") or "terminate" in l), "")
            if not message:
                svgs = sorted(n for n in os.listdir(work) if n.endswith(".svg"))
                out = p.stdout.decode(errors="replace")
                if out.startswith("Arvelin is"):
                    message = "help screen"
                elif svgs:
                    size = os.path.getsize(os.path.join(work, svgs[0]))
                    message = "wrote %s (%d bytes)" % (", ".join(svgs), size)
            elif any(n.endswith(".svg") for n in os.listdir(work)):
                message += "; wrote " + ", ".join(sorted(n for n in os.listdir(work) if n.endswith(".svg")))
            print("| %s | %d | %s | %.2f s | %.0f MB |" % (label, p.returncode, message.replace("|", "/"), seconds,
                                                          int(peak) / 1024 if peak.isdigit() else -1))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    raise SystemExit(1 if run_safety_checks(arvelin, args.only) else 0)


if __name__ == "__main__":
    main()
