#!/usr/bin/python3
"""What docs/velmora.md shows of the Windows host stays true:
- the Windows host program is examples/velmora_windows.cpp byte for byte
  (the ```cpp block after the line <!-- examples/velmora_windows.cpp -->),
  which the Windows tests build and run;
- the identifiers' table holds the type description's identifiers (the IDL
  velmora-cli makes of it): the library, the class, both interfaces, the
  state enumeration.

    docs_check.py SOURCE_DIR IDL
Prints PASSED when both hold.
"""
import re
import sys

root, idl_path = sys.argv[1], sys.argv[2]
doc = open(f"{root}/docs/velmora.md", encoding="utf-8").read()
failures = 0


def check(condition, what):
    global failures
    if not condition:
        failures += 1
        print("FAIL " + what)


marker = "<!-- examples/velmora_windows.cpp -->\n```cpp\n"
example = open(f"{root}/examples/velmora_windows.cpp", encoding="utf-8").read()
at = doc.find(marker)
if at < 0:
    check(False, "docs/velmora.md has no block after " + marker.splitlines()[0])
else:
    start = at + len(marker)
    end = doc.find("```\n", start)
    check(doc[start:end] == example,
          "docs/velmora.md's Windows host differs from examples/velmora_windows.cpp")

idl = open(idl_path, encoding="utf-8").read()
names = {"Velmora": r"library Velmora", "CommTibRv": r"coclass CommTibRv",
         "_CommTibRv": r"interface _CommTibRv :", "__CommTibRv": r"dispinterface __CommTibRv \{",
         "enumTibRVState": r"enum enumTibRVState"}
for name, declaration in names.items():
    found = re.search(r"uuid\(([0-9A-F-]+)\)[^\n]*\]\s*(?:typedef \[[^\]]*\] )?" + declaration, idl)
    if not found:  # typedef [uuid(...)] enum ...
        found = re.search(r"\[uuid\(([0-9A-F-]+)\)[^\]]*\] " + declaration, idl)
    if not found:
        check(False, f"no identifier of {name} in {idl_path}")
        continue
    row = re.search(r"^\| `" + re.escape(name) + r"`[^\n]*\| `\{" + found.group(1) + r"\}` \|$",
                    doc, re.M)
    check(row is not None, f"docs/velmora.md has no row | `{name}` ... | `{{{found.group(1)}}}` |")
print("FAILED" if failures else "PASSED")
sys.exit(1 if failures else 0)
