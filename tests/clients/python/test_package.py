"""benchkit as pip installs it (Debian's pip, no index): clients/python's own
build backend makes the wheel, a source archive that builds the same wheel
away from the repository, an editable install; installed, pytest finds the
plugin through its pytest11 entry point with no -p option."""

import base64
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import zipfile

import pytest

import benchkit

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(benchkit.__file__)))
REPOSITORY = os.path.dirname(os.path.dirname(SOURCE))
with open(os.path.join(REPOSITORY, "CMakeLists.txt")) as f:
    VERSION = re.search(r"^project\(BenchKit VERSION ([0-9.]+)", f.read(), re.M).group(1)
WHEEL = f"benchkit-{VERSION}-py3-none-any.whl"
A_TEST = """
def test_with_a_board(pinvale):
    assert pinvale.state()["running"]
"""


def pip(*args):
    if subprocess.run([sys.executable, "-m", "pip", "--version"],
                      capture_output=True).returncode != 0:
        pytest.skip("no pip for this python (python3-pip: scripts/install-deps)")
    p = subprocess.run([sys.executable, "-m", "pip", "--no-cache-dir", "--disable-pip-version-check",
                        *args, "--no-index", "--no-deps"], capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr


def backend(hook, directory, cwd=SOURCE):
    """A hook of the build backend, called as a frontend calls it (in the project's folder)."""
    code = f"import kit_backend; print(kit_backend.{hook}({directory!r}))"
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, check=True, capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": cwd}).stdout.strip()


def pytest_in(site_folder, folder, *args):
    """pytest on `folder`'s tests with only `site_folder` to import from."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *args,
                           str(folder)], capture_output=True, text=True, cwd=folder,
                          env={**env, "PYTHONPATH": str(site_folder)})


def test_installed_pytest_finds_the_plugin_by_itself(program, tmp_path):
    pip("install", "--target", str(tmp_path / "site"), SOURCE)
    files = sorted(os.listdir(tmp_path / "site"))
    assert files == ["benchkit", f"benchkit-{VERSION}.dist-info"]
    with open(tmp_path / "site" / f"benchkit-{VERSION}.dist-info" / "entry_points.txt") as f:
        assert f.read() == "[pytest11]\nbenchkit.pytest_plugin = benchkit.pytest_plugin\n\n"
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_board.py").write_text(A_TEST)
    for args in [(), ("-p", "benchkit.pytest_plugin")]:  # -p too, as from the repository
        p = pytest_in(tmp_path / "site", tmp_path / "tests", *args)
        assert p.returncode == 0, p.stdout + p.stderr
        assert "1 passed" in p.stdout
    # And the plugin was the installed one's.
    p = pytest_in(tmp_path / "site", tmp_path / "tests", "--trace-config")
    assert f"{tmp_path}/site/benchkit/pytest_plugin.py" in p.stdout


def test_the_wheel_holds_the_package_and_a_true_record(tmp_path):
    assert backend("build_wheel", str(tmp_path)) == WHEEL
    with zipfile.ZipFile(tmp_path / WHEEL) as z:
        names = set(z.namelist())
        record = z.read(f"benchkit-{VERSION}.dist-info/RECORD").decode()
        expected = {f"benchkit/{n}" for n in os.listdir(os.path.join(SOURCE, "benchkit"))
                    if n != "__pycache__"}
        assert expected <= names
        for line in record.splitlines():
            name, digest, size = line.rsplit(",", 2)
            assert name in names
            if digest:
                data = z.read(name)
                assert digest == "sha256=" + base64.urlsafe_b64encode(
                    hashlib.sha256(data).digest()).rstrip(b"=").decode()
                assert int(size) == len(data)
        metadata = z.read(f"benchkit-{VERSION}.dist-info/METADATA").decode()
    assert f"Name: benchkit\nVersion: {VERSION}\n" in metadata
    assert "Requires-Python: >=3.11" in metadata


def test_a_source_archive_builds_the_same_wheel_elsewhere(tmp_path):
    archive = backend("build_sdist", str(tmp_path))
    assert archive == f"benchkit-{VERSION}.tar.gz"
    with tarfile.open(tmp_path / archive) as t:
        t.extractall(tmp_path / "unpacked")
    unpacked = tmp_path / "unpacked" / f"benchkit-{VERSION}"
    assert (unpacked / "PKG-INFO").is_file() and not (unpacked / "CMakeLists.txt").exists()
    (tmp_path / "from-archive").mkdir()
    pip("wheel", "-w", str(tmp_path / "from-archive"), str(unpacked))
    (tmp_path / "from-repository").mkdir()
    pip("wheel", "-w", str(tmp_path / "from-repository"), SOURCE)
    with zipfile.ZipFile(tmp_path / "from-archive" / WHEEL) as a, \
            zipfile.ZipFile(tmp_path / "from-repository" / WHEEL) as b:
        assert {n: a.read(n) for n in a.namelist()} == {n: b.read(n) for n in b.namelist()}


def test_an_editable_install_imports_the_repositorys_package(tmp_path):
    pip("install", "--target", str(tmp_path / "site"), "--editable", SOURCE)
    code = ("import site, sys; site.addsitedir(sys.argv[1]); import benchkit; "
            "print(benchkit.__file__)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([sys.executable, "-c", code, str(tmp_path / "site")], env=env,
                         capture_output=True, text=True, check=True).stdout.strip()
    assert out == os.path.join(SOURCE, "benchkit", "__init__.py")
