#!/usr/bin/python3
"""The installer's tables, read with msiinfo (msitools): every file has a
component, every component a key path (its file, or one of its registry
rows), every folder the installer may make is removed at uninstall, the
registry rows are the type description's (the generated include), and the
version and upgrade code are the kit's.

    msi_tables.py MSI WXI VERSION FILE...
FILE: a name the installer must install (velmora-cli.exe, docs/bus.md is
"bus.md", ...). Prints PASSED when every check held.
"""
import re
import subprocess
import sys

failures = 0


def check(condition, what):
    global failures
    if not condition:
        failures += 1
        print("FAIL " + what)
    return condition


def table(msi, name):
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True,
                          text=True).stdout
    lines = text.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def main():
    msi, wxi, version, expected = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    files = table(msi, "File")
    components = {c["Component"]: c for c in table(msi, "Component")}
    registry = table(msi, "Registry")
    directories = table(msi, "Directory")
    removed = {r["DirProperty"] for r in table(msi, "RemoveFile")}
    properties = {p["Property"]: p["Value"] for p in table(msi, "Property")}

    for f in files:
        check(f["Component_"] in components, f"file {f['File']} has no component")
    file_keys = {f["File"]: f["Component_"] for f in files}
    registry_keys = {r["Registry"]: r["Component_"] for r in registry}
    for name, c in components.items():
        key = c["KeyPath"]
        if check(key, f"component {name} has no key path"):
            check(file_keys.get(key) == name or registry_keys.get(key) == name,
                  f"component {name}: key path {key} is none of its files or registry rows")
        check(c["ComponentId"].startswith("{"), f"component {name} has no GUID")
        # A 32-bit component's rows would go to the 32-bit registry view,
        # where the 64-bit DLLs' hosts never look.
        check(int(c["Attributes"]) & 256, f"component {name} is not a 64-bit one")

    names = {f["FileName"].split("|")[-1] for f in files}
    for name in expected:
        check(name in names, f"{name} is not installed")

    # Standard folders are the system's; every folder below them is removed.
    standard = {"TARGETDIR", "LocalAppDataFolder", "AppDataFolder", "ProgramMenuFolder",
                "UserProgramsFolder"}
    for d in directories:
        if d["Directory"] not in standard:
            check(d["Directory"] in removed, f"folder {d['Directory']} stays at uninstall")

    wanted = re.findall(r'<RegistryValue Root="HKCR" Key="([^"]*)"(?: Name="([^"]*)")? '
                        r'Value="([^"]*)"', open(wxi).read())
    rows = {(r["Key"], r["Name"], r["Value"]) for r in registry if r["Root"] == "0"}
    check(len(wanted) > 10, "the generated include holds no registry rows")
    for key, name, value in wanted:
        check((key, name, value) in rows, f"registry row {key} {name} missing")
    check(len(rows) == len(wanted), f"{len(rows)} HKCR rows, the type description has {len(wanted)}")

    check(properties.get("ProductVersion") == version,
          f"ProductVersion {properties.get('ProductVersion')}, the kit is {version}")
    check(properties.get("UpgradeCode") == "{8D068669-3AB4-4252-A07E-3E7299712262}",
          "the upgrade code changed")
    check(properties.get("MSIINSTALLPERUSER") == "1" and "ALLUSERS" not in properties,
          "not a per-user install")
    upgrades = table(msi, "Upgrade")
    check(any(u["VersionMax"] == version for u in upgrades), "no major upgrade of older versions")
    print("FAILED" if failures else "PASSED")
    return 1 if failures else 0


sys.exit(main())
