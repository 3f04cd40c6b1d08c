"""Checks the export and import tables of the built OrvDll.dll against OrvDll.def.

usage: check_exports.py OrvDll.dll OrvDll.def

The export directory must hold exactly the names and ordinals of the module definition, with
ordinal base 1 and the module name OrvDll.dll, and the DLL may import only Windows system DLLs.
"""
import os
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"}


def expected_exports(def_path):
    exports = {}
    module = None
    for line in open(def_path):
        m = re.match(r"\s*LIBRARY\s+(\S+)", line)
        if m:
            module = m.group(1)
        m = re.match(r"\s*(\S+)\s*=\s*\S+\s+@(\d+)\s*$", line)
        if m:
            exports[m.group(1)] = int(m.group(2))
    return module, exports


def read_tables(dll):
    objdump = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")
    # objdump's own words in English whatever the locale (under zh_CN it writes "文件格式").
    env = dict(os.environ, LC_ALL="C", LANGUAGE="C")
    text = subprocess.run([objdump, "-p", dll], check=True, stdout=subprocess.PIPE, env=env).stdout.decode()
    fmt = re.search(r"file format (\S+)", subprocess.run(
        [objdump, "-f", dll], check=True, stdout=subprocess.PIPE, env=env).stdout.decode()).group(1)
    name = re.search(r"^Name\s+\S+\s+(\S+)", text, re.M).group(1)
    base = int(re.search(r"^Ordinal Base\s+(\d+)", text, re.M).group(1))
    eat = int(re.search(r"Export Address Table\s+([0-9a-fA-F]+)", text).group(1), 16)
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    names = {}
    for line in table.splitlines()[1:]:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if not m:
            if line.strip():
                break
            if names:
                break
            continue
        names[m.group(2)] = base + int(m.group(1))
    imports = sorted(set(m.group(1) for m in re.finditer(r"DLL Name:\s+(\S+)", text)))
    return fmt, name, base, eat, names, imports


def main(dll, def_path):
    module, want = expected_exports(def_path)
    fmt, name, base, eat, names, imports = read_tables(dll)
    problems = []
    if fmt != "pei-i386":
        problems.append("not a 32-bit PE file: %s" % fmt)
    if name != module or name != "OrvDll.dll":
        problems.append("module name %s, expected OrvDll.dll" % name)
    if base != 1:
        problems.append("ordinal base %d, expected 1" % base)
    if eat != len(want):
        problems.append("%d entries in the export address table, expected %d" % (eat, len(want)))
    if names != want:
        for n in sorted(set(names) | set(want)):
            if names.get(n) != want.get(n):
                problems.append("export %s: ordinal %s, expected %s" % (n, names.get(n), want.get(n)))
    for imp in imports:
        if imp.lower() not in SYSTEM_DLLS:
            problems.append("imports %s, which is not a Windows system DLL" % imp)
    if len(want) != 14:
        problems.append("the module definition lists %d exports, expected 14" % len(want))
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print("ok: %d exports with ordinals %d..%d, imports %s" % (
            len(names), min(names.values()), max(names.values()), ", ".join(imports)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
