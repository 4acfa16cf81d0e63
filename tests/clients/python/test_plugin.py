"""The pytest plugin (benchkit.pytest_plugin), run through pytest's own
pytester in a pytest of its own: the `pinvale` fixture's board, a failing
test's report with the board's log, the board closed however the test ended,
the module scope that resets between tests, the marks' options."""

import os
import re

import pytest

PLUGIN = ("-p", "benchkit.pytest_plugin", "-p", "no:cacheprovider")


@pytest.fixture
def run(pytester, program):
    def run(*args):
        return pytester.runpytest_subprocess(*PLUGIN, *args)
    return run


def test_a_failing_tests_report_holds_the_boards_log(pytester, run):
    pytester.makepyfile(test_host="""
        def test_passes(pinvale):
            pinvale.set_di(0, 3, 1)

        def test_fails(pinvale):
            pinvale.set_di(2, 6, 1)
            assert pinvale.di(2) == 0

        def test_waits_in_vain(pinvale):
            pinvale.wait_do(0, 0, 1, timeout=0.1)
        """)
    result = run()
    result.assert_outcomes(passed=1, failed=2)
    out = result.stdout.str()
    assert out.count("- pinvale log -") == 2
    # A failure the board answered points at the test's line, not into benchkit.
    result.stdout.fnmatch_lines(["E       benchkit.WaitTimeout: waited 0.1 s for do 0.0 to be 1: "
                                 "it is still 0", "test_host.py:9: WaitTimeout"])
    assert "benchkit/board.py" not in out
    section = out.split("- pinvale log -")[1]
    result.stdout.fnmatch_lines([
        "*- pinvale log -*",
        "TestPinvale at http://127.0.0.1:*/ (device port *, server port *); "
        "its log after event 0 (UTC):",
        "??:??:??.??? Start",
        "*Change DI: Addr=2, bitLoc=6, Value=1",
    ])
    assert "Addr=0, bitLoc=3" not in section  # the other test's board


def test_the_board_is_closed_after_a_failing_test(pytester, run):
    pytester.makepyfile(test_host="""
        import os

        def test_fails(pinvale, tmp_path_factory):
            (tmp_path_factory.getbasetemp() / "pid").write_text(str(pinvale.process.pid))
            (tmp_path_factory.getbasetemp() / "folder").write_text(pinvale.folder)
            raise RuntimeError("the host did nothing")

        def test_after(tmp_path_factory):
            pid = (tmp_path_factory.getbasetemp() / "pid").read_text()
            assert not os.path.exists("/proc/" + pid)
        """)
    result = run("--basetemp", str(pytester.path / "tmp"))
    result.assert_outcomes(passed=1, failed=1)
    folder = (pytester.path / "tmp" / "folder").read_text()
    # The board's folder is one of pytest's, kept for a look at what it made.
    assert os.path.isfile(os.path.join(folder, "TestPinvale.out"))


MODULE = """
import os

def note(pinvale, name, tmp_path_factory):
    state = pinvale.state()
    line = f"{pinvale.process.pid} {state['boards'][0]['di']} {len(state['faults'])}\\n"
    with open(tmp_path_factory.getbasetemp() / "seen", "a") as f:
        f.write(line)

def test_a(pinvale, tmp_path_factory):
    note(pinvale, "a", tmp_path_factory)
    pinvale.set_di(0, 3, 1)
    pinvale.add_fault("delay ms=1 cmd=ReadDO")

def test_b(pinvale, tmp_path_factory):
    note(pinvale, "b", tmp_path_factory)
    assert False, "to see the log"
"""


@pytest.mark.parametrize("how", ["default", "option", "ini"])
def test_a_module_scoped_board_is_reset_between_tests(pytester, run, how):
    pytester.makepyfile(test_host=MODULE)
    args = ["--basetemp", str(pytester.path / "tmp")]
    if how == "option":
        args.append("--pinvale-scope=module")
    if how == "ini":
        pytester.makeini("[pytest]\npinvale_scope = module\n")
    result = run(*args)
    result.assert_outcomes(passed=1, failed=1)
    (pid_a, di_a, faults_a), (pid_b, di_b, faults_b) = [
        line.split() for line in (pytester.path / "tmp" / "seen").read_text().splitlines()]
    section = result.stdout.str().split("- pinvale log -")[1]
    if how == "default":
        assert pid_a != pid_b  # a board for each test
        assert "after event 0 " in section
    else:
        assert pid_a == pid_b  # one board, reset
        mark = int(re.search(r"its log after event (\d+) ", section).group(1))
        assert mark > 0
        assert "Faults cleared" in section and "Fault added" not in section
    assert (di_a, faults_a, di_b, faults_b) == ("0", "0", "0", "0")


def test_marks_give_the_boards_options(pytester, run):
    pytester.makepyfile(test_marks="""
        import pytest

        @pytest.mark.pinvale(device_count=2, host=False)
        def test_marked(pinvale):
            assert pinvale.state()["boardCount"] == 2 and pinvale.host is None
        """, test_module_marked="""
        import pytest

        pytestmark = pytest.mark.pinvale(device_count=3)

        def test_one(pinvale):
            assert pinvale.state()["boardCount"] == 3

        @pytest.mark.pinvale(device_count=5)
        def test_own(pinvale):
            pass
        """)
    result = run("--pinvale-scope=module", "test_marks.py")
    result.assert_outcomes(errors=1)  # a test's own mark, in a module of one board
    result.stdout.fnmatch_lines(["*test_marked has pinvale options of its own, but its "
                                 "module's tests share one board*"])
    run("test_marks.py").assert_outcomes(passed=1)
    result = run("--pinvale-scope=module", "test_module_marked.py")
    result.assert_outcomes(passed=1, errors=1)
    result.stdout.fnmatch_lines(["*test_own has pinvale options of its own*"])


def test_the_program_named_or_not_found(pytester, run, program, monkeypatch):
    pytester.makepyfile(test_host="def test_x(pinvale):\n    pass\n")
    result = run("--pinvale", "/nowhere/TestPinvale")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*/nowhere/TestPinvale (--pinvale or pinvale_exe): "
                                 "no such program*"])
    os.mkdir(pytester.path / "bin")
    os.symlink(program, pytester.path / "bin" / "TestPinvale")
    pytester.makeini("[pytest]\npinvale_exe = bin/TestPinvale\n")
    for variable in ("TESTPINVALE", "PINVALE"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.chdir(pytester.path / "bin")  # relative to the ini file, not here
    run(str(pytester.path)).assert_outcomes(passed=1)


def test_a_bad_scope_is_a_usage_error(pytester, run):
    pytester.makeini("[pytest]\npinvale_scope = session\n")
    result = run()
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stderr.fnmatch_lines(["*pinvale_scope = session: it is function or module*"])
