#!/usr/bin/python3
"""pascal-run.exe under Wine on the engine's script files, its output compared
with what each script's comments expect (the language scripts' inline form and
the runner scripts' directives alike):

  ... // expect: TEXT     the next line of standard output (anywhere in a line)
  ... // expect-empty     an empty line
  // error: TEXT          the run ends with TEXT on standard error, status 1
  // flags: FLAGS         options before the file
  // run: ROUTINE ARG...  a routine instead of the main block
  // stderr: TEXT         standard error holds TEXT
  // exit: N              the exit status (default 0, or 1 with an error)
  // windows: no, REASON  not run here, and REASON is printed
  // pascal-run: no, REASON  likewise: a script for the tests' own scripter

  wine_scripts.py WINE_RUN STATE PASCAL_RUN_EXE DLL_DIR SCRIPT...

WINE_RUN STATE: tests/windows/wine-run.sh and its prefix; DLL_DIR goes on
Wine's PATH, so a script finds the kit's test library by its bare name.
Prints PASSED when every script holds, else FAIL and the differences.
"""
import os
import subprocess
import sys


def directives(path):
    case = {"expect": [], "stderr": [], "flags": "", "run": "", "error": None,
            "exit": None, "windows": None, "pascal-run": None}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            at = line.find("// expect: ")
            if at >= 0:
                case["expect"].append(line[at + len("// expect: "):])
            elif "// expect-empty" in line:
                case["expect"].append("")
            at = line.find("// error: ")
            if at >= 0:
                case["error"] = line[at + len("// error: "):]
            for name in ("flags", "run", "stderr", "exit", "windows", "pascal-run"):
                prefix = "// " + name + ":"
                if line.startswith(prefix):
                    value = line[len(prefix):].strip()
                    if name == "stderr":
                        case["stderr"].append(value)
                    else:
                        case[name] = value
    return case


def main():
    wine_run, state, exe, dll_dir = sys.argv[1:5]
    env = dict(os.environ, WINEPATH="Z:" + dll_dir.replace("/", "\\"))
    failures = 0
    for path in sys.argv[5:]:
        name = os.path.basename(path)
        case = directives(path)
        skip = case["windows"] or case["pascal-run"]
        if skip is not None:
            print(f"skipped {name}: {skip}")
            continue
        command = ["bash", wine_run, "run", state, exe] + case["flags"].split() + [path] + \
            case["run"].split()
        done = subprocess.run(command, capture_output=True, timeout=120, env=env)
        out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        status = int(case["exit"]) if case["exit"] is not None else \
            (1 if case["error"] is not None else 0)
        problems = []
        if done.returncode != status:
            problems.append(f"exit status {done.returncode}, not {status}")
        if out != case["expect"]:
            problems.append(f"printed {out}\n  expected {case['expect']}")
        if case["error"] is not None and case["error"] not in err.splitlines():
            problems.append(f"no error line {case['error']!r}")
        problems += [f"standard error lacks {text!r}" for text in case["stderr"] if text not in err]
        if problems:
            failures += 1
            print(f"FAIL {name}: " + "\n  ".join(problems) + f"\n  standard error: {err!r}")
        else:
            print(f"ok {name}")
    print(f"FAIL: {failures} script(s)" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
