#!/usr/bin/env python3
"""Fails when an include points up the floors, or when a CMake target links back.

    scripts/check_layers.py [BUILD_DIR]

Every project include is quoted and written from the top of the tree; each
folder may include only itself and the floors its entry below lists. With a
build folder, the CMake target graph is read too: no target may reach itself.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Folder: the folders its sources may include (besides its own). The longest
# folder that prefixes a file's path decides.
ALLOWED = {
    "config": set(),
    "mux": {"config"},
    "streams": {"mux", "config"},
    "job": {"streams", "mux", "config"},
    "probe": {"streams", "mux", "config"},
    "check": {"probe", "streams", "mux", "config"},
    "check/plot": {"check", "probe", "streams", "mux", "config"},
    "console": {"job", "streams", "mux", "config"},
    "console/probe": {"console/probe", "check", "check/plot", "probe", "streams", "mux", "config"},
    "console/batch": {"console/batch", "job", "streams", "mux", "config"},
    "gui/common": {"config"},
    "gui/forms": {"gui/common", "config"},
    "gui/demux": {"gui/common", "check", "check/plot", "probe", "streams", "mux", "config"},
    "gui": {"gui/common", "gui/forms", "gui/demux", "check", "check/plot", "probe", "job",
            "streams", "mux", "config"},
}
# Where no Qt header may appear: the engine, the probe, the check outside its
# plots, the console programs and their tests.
QT_FREE = ("config/", "mux/", "streams/", "job/", "probe/", "check/", "console/",
           "tests/config/", "tests/mux/", "tests/streams/", "tests/job/", "tests/probe/",
           "tests/check/", "tests/console/", "tests/end_to_end/", "tests/fuzz/")
QT_ALLOWED = ("check/plot/", "tests/check/plot/")
SOURCE_SUFFIXES = {".cpp", ".h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def folder_of(relative: str, folders) -> str | None:
    best = None
    for f in folders:
        if relative.startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


def target_folder(include: str) -> str:
    """The floor an include names: the longest known folder that prefixes it."""
    return folder_of(include, list(ALLOWED) + ["tests"]) or include.split("/")[0]


def check_includes() -> list[str]:
    faults = []
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(ROOT).as_posix()
        # Build folders and the benchmark's cache hold no sources of the tree.
        if relative.startswith(("build", "bench-", ".git/")):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        own = folder_of(relative, ALLOWED)
        in_tests = relative.startswith("tests/")
        for bracket, name in INCLUDE.findall(text):
            if bracket == "<":
                if (re.match(r"Q[A-Za-z]|Qt[A-Za-z]*/", name) and relative.startswith(QT_FREE)
                        and not relative.startswith(QT_ALLOWED)):
                    faults.append(f"{relative}: Qt header <{name}> outside the window and the plots")
                continue
            if name.endswith(".moc"):
                continue
            if ".." in name.split("/") or "/" not in name or not (ROOT / name).is_file():
                faults.append(f'{relative}: "{name}" is not written from the top of the tree')
                continue
            into = target_folder(name)
            if in_tests:
                if into.startswith("gui") and not relative.startswith(("tests/gui/", "tests/support/gui_")):
                    faults.append(f'{relative}: a test outside tests/gui includes "{name}"')
                continue
            if into == "tests":
                faults.append(f'{relative}: "{name}" is a test file')
            elif own is not None and into != own and into not in ALLOWED[own]:
                faults.append(f'{relative}: {own}/ includes "{name}" from a floor above or beside it')
    return faults


def check_targets(build: pathlib.Path) -> list[str]:
    with tempfile.TemporaryDirectory() as work:
        dot = pathlib.Path(work) / "targets.dot"
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                       stdout=subprocess.DEVNULL)
        text = dot.read_text()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges: dict[str, set[str]] = {}
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        if a != b:  # test discovery marks a test program as depending on itself
            edges.setdefault(a, set()).add(b)
    faults = []
    for start in edges:
        seen, stack = set(), list(edges[start])
        while stack:
            n = stack.pop()
            if n == start:
                faults.append(f"target {names.get(start, start)} links back to itself")
                break
            if n not in seen:
                seen.add(n)
                stack.extend(edges.get(n, ()))
    return faults


def main() -> int:
    faults = check_includes()
    if len(sys.argv) > 1:
        faults += check_targets(pathlib.Path(sys.argv[1]).resolve())
    for f in faults:
        print(f)
    if faults:
        print(f"layers: {len(faults)} faults")
        return 1
    print("layers: every include and every link points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
