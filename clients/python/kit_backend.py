"""The build backend of benchkit (PEP 517 and PEP 660), Python's standard library only.

A pure package needs no build tool: a wheel is a zip of the package and a
.dist-info folder. Doing it here means `pip install clients/python` needs no
setuptools from an index (the kit's machines reach none), and the Debian
package's .dist-info (cmake/KitInstall.cmake: `kit_backend.py dist-info DIR`)
is written by the same code as pip's. What pyproject.toml's [project] table
says is the one source of the metadata; the version is the kit's.
"""

from __future__ import annotations

import base64
import gzip
import hashlib
import io
import os
import re
import sys
import tarfile
import tomllib
import zipfile
from typing import IO, Any, cast

Settings = dict[str, Any] | None  # a frontend's config_settings (none are read)

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "benchkit"
# Reproducible archives: every member has this time (the zip format's earliest).
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


# Metadata ----------------------------------------------------------------------

def _project() -> dict[str, Any]:
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        project: dict[str, Any] = tomllib.load(f)["project"]
    return project


def _version() -> str:
    """The kit's version: a source archive's PKG-INFO, else the repository's
    `project(BenchKit VERSION x.y.z ...)`."""
    for path, pattern in ((os.path.join(HERE, "PKG-INFO"), r"^Version: (\S+)$"),
                          (os.path.join(HERE, "..", "..", "CMakeLists.txt"),
                           r"^project\(BenchKit VERSION ([0-9.]+)")):
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                m = re.search(pattern, f.read(), re.MULTILINE)
            if m:
                return m.group(1)
    raise RuntimeError(f"benchkit's version is the kit's: no PKG-INFO in {HERE} and no "
                       "project(BenchKit VERSION ...) in the repository's CMakeLists.txt")


def _metadata() -> str:
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {_version()}",
             f"Summary: {p['description']}", f"Requires-Python: {p['requires-python']}",
             f"License: {p['license']['text']}"]
    lines += [f"Classifier: {c}" for c in p.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _entry_points() -> str:
    text = ""
    for group, entries in _project().get("entry-points", {}).items():
        text += f"[{group}]\n" + "".join(f"{k} = {v}\n" for k, v in entries.items()) + "\n"
    return text


def _dist_info() -> str:
    return f"{PACKAGE}-{_version()}.dist-info"


def _dist_info_files() -> dict[str, bytes]:
    files = {"METADATA": _metadata(), "entry_points.txt": _entry_points(),
             "top_level.txt": PACKAGE + "\n"}
    return {name: text.encode() for name, text in files.items()}


def _package_files() -> list[str]:
    """The package's files, relative to this folder, sorted (no byte code)."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(HERE, PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in files:
            if not name.endswith((".pyc", ".pyo")):
                found.append(os.path.relpath(os.path.join(folder, name), HERE))
    return sorted(p.replace(os.sep, "/") for p in found)


# Wheels ------------------------------------------------------------------------

def _write_wheel(directory: str, members: dict[str, bytes]) -> str:
    """A py3-none-any wheel of `members` (archive name: bytes) and the
    .dist-info, with its WHEEL and RECORD; the wheel's file name."""
    info = _dist_info()
    members = dict(members)
    for name, data in _dist_info_files().items():
        members[f"{info}/{name}"] = data
    members[f"{info}/WHEEL"] = (b"Wheel-Version: 1.0\nGenerator: kit_backend\n"
                                b"Root-Is-Purelib: true\nTag: py3-none-any\n")
    record = ""
    for name, data in members.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record += f"{name},sha256={digest},{len(data)}\n"
    members[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()
    wheel = f"{PACKAGE}-{_version()}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    return wheel


def build_wheel(wheel_directory: str, config_settings: Settings = None,
                metadata_directory: str | None = None) -> str:
    members = {}
    for path in _package_files():
        with open(os.path.join(HERE, path), "rb") as f:
            members[path] = f.read()
    return _write_wheel(wheel_directory, members)


def build_editable(wheel_directory: str, config_settings: Settings = None,
                   metadata_directory: str | None = None) -> str:
    # The folder itself on sys.path: changes to the package take effect at once.
    return _write_wheel(wheel_directory, {f"_{PACKAGE}_editable.pth": (HERE + "\n").encode()})


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Settings = None
                                     ) -> str:
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    for name, data in _dist_info_files().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def get_requires_for_build_wheel(config_settings: Settings = None) -> list[str]:
    return []


get_requires_for_build_editable = get_requires_for_build_sdist = get_requires_for_build_wheel


# Source archives ---------------------------------------------------------------

def build_sdist(sdist_directory: str, config_settings: Settings = None) -> str:
    """benchkit-VERSION.tar.gz: this folder's sources and a PKG-INFO that
    carries the version where no CMakeLists.txt is beside them."""
    root = f"{PACKAGE}-{_version()}"
    members = {"PKG-INFO": _metadata().encode()}
    for path in ["pyproject.toml", "kit_backend.py"] + _package_files():
        with open(os.path.join(HERE, path), "rb") as f:
            members[path] = f.read()
    name = root + ".tar.gz"
    with open(os.path.join(sdist_directory, name), "wb") as out, \
            gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as zipped, \
            tarfile.open(fileobj=cast(IO[bytes], zipped), mode="w",
                         format=tarfile.PAX_FORMAT) as tar:
        for path, data in sorted(members.items()):
            entry = tarfile.TarInfo(f"{root}/{path}")
            entry.size, entry.mode = len(data), 0o644
            tar.addfile(entry, io.BytesIO(data))
    return name


# The Debian package's metadata ---------------------------------------------------

def main(argv: list[str]) -> int:
    """`kit_backend.py dist-info DIR`: the .dist-info folder, as installed
    beside the package (cmake --install, the Debian package)."""
    if len(argv) != 2 or argv[0] != "dist-info":
        print("usage: kit_backend.py dist-info DIR", file=sys.stderr)
        return 2
    print(prepare_metadata_for_build_wheel(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
