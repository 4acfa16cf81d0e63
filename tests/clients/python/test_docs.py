"""docs/python.md shows examples/test_host.py as it is (the ctest
control.example_pytest runs the file)."""

import os
import re

import benchkit

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(benchkit.__file__), "..", "..", ".."))


def test_the_guide_shows_the_example_as_it_is():
    with open(os.path.join(REPOSITORY, "docs", "python.md")) as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    with open(os.path.join(REPOSITORY, "examples", "test_host.py")) as f:
        code = f.read().split('\n"""\n', 1)[1].lstrip("\n")  # after the file's docstring
    assert code in blocks
