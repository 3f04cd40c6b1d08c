"""Checks the version resource of a built binary against the project's version.

usage: check_version.py FILE --cmakelists CMakeLists.txt --filename OrvDll.dll
                        [--description TEXT] [--description-zh TEXT]

The version is read from the project() line of CMakeLists.txt, and the maker's name and copyright
from its ORV_COMPANY, ORV_COMPANY_ZH, ORV_COPYRIGHT and ORV_COPYRIGHT_ZH lines, not from the
build, so a resource that was not rebuilt or not linked in shows as a failure. Both the numeric
versions (what Windows compares) and the strings (what Explorer shows under Properties > Details)
must carry it, in two string tables: Simplified Chinese (080404B0, named first among the
translations, so that Explorer names that language) and U.S. English (040904B0), every field in
each.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peimage import PeError, PeImage  # noqa: E402

VOS_NT_WINDOWS32 = 0x40004
TABLES = ["080404B0", "040904B0"]
TRANSLATIONS = [(0x0804, 1200), (0x0409, 1200)]
FIELDS = ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
          "OriginalFilename", "ProductName", "ProductVersion"]
VFT_APP, VFT_DLL = 1, 2


def project_version(cmakelists):
    """(name, version) of the project() line, e.g. ('OrvDll', '1.0.0')."""
    text = open(cmakelists, encoding="utf-8").read()
    m = re.search(r"^\s*project\(\s*(\w+)\s+VERSION\s+(\d+\.\d+\.\d+)\b", text, re.M)
    if not m:
        raise SystemExit("no project(NAME VERSION X.Y.Z ...) line in " + cmakelists)
    return m.group(1), m.group(2)


def maker(cmakelists):
    """{'ORV_COMPANY': ..., 'ORV_COMPANY_ZH': ..., 'ORV_COPYRIGHT': ..., 'ORV_COPYRIGHT_ZH': ...}."""
    text = open(cmakelists, encoding="utf-8").read()
    found = dict(re.findall(r'^\s*set\((ORV_(?:COMPANY|COPYRIGHT)(?:_ZH)?)\s+"([^"]*)"\)', text, re.M))
    for key in ("ORV_COMPANY", "ORV_COMPANY_ZH", "ORV_COPYRIGHT", "ORV_COPYRIGHT_ZH"):
        if not found.get(key):
            raise SystemExit("no set(%s \"...\") line in %s" % (key, cmakelists))
    return found


def problems(path, product, version, filename, description=None, description_zh=None, who=None):
    found = []
    try:
        info = PeImage.read(path).version_info()
    except (PeError, OSError) as e:
        return ["%s: %s" % (path, e)]
    if info is None:
        return ["%s has no version resource" % path]
    fixed, tables, translations = info
    numbers = tuple(int(x) for x in version.split(".")) + (0,)
    for field in ("FileVersion", "ProductVersion"):
        if fixed[field] != numbers:
            found.append("numeric %s %s, expected %s" % (field, ".".join(map(str, fixed[field])), ".".join(map(str, numbers))))
    if fixed["FileFlags"] != 0:
        found.append("file flags %#x (debug, pre-release or patched), expected none" % fixed["FileFlags"])
    if fixed["FileOS"] != VOS_NT_WINDOWS32:
        found.append("file OS %#x, expected VOS_NT_WINDOWS32" % fixed["FileOS"])
    want_type = VFT_DLL if filename.lower().endswith(".dll") else VFT_APP
    if fixed["FileType"] != want_type:
        found.append("file type %d, expected %d" % (fixed["FileType"], want_type))
    if sorted(tables) != sorted(TABLES) or translations != TRANSLATIONS:
        found.append("string tables %s with translations %s, expected %s with %s"
                     % (sorted(tables), translations, TABLES, TRANSLATIONS))
    for table in TABLES:
        zh = table == "080404B0"
        strings = tables.get(table, {})
        want = {
            "FileVersion": version,
            "ProductVersion": version,
            "ProductName": product,
            "OriginalFilename": filename,
            "InternalName": os.path.splitext(filename)[0],
        }
        if who:
            want["CompanyName"] = who["ORV_COMPANY_ZH" if zh else "ORV_COMPANY"]
            want["LegalCopyright"] = who["ORV_COPYRIGHT_ZH" if zh else "ORV_COPYRIGHT"]
        wanted_description = description_zh if zh else description
        if wanted_description is not None:
            want["FileDescription"] = wanted_description
        for key, value in want.items():
            if strings.get(key) != value:
                found.append("%s: %s is %r, expected %r" % (table, key, strings.get(key), value))
        for key in FIELDS:
            if not strings.get(key):
                found.append("%s: no %s" % (table, key))
        if zh and not re.search("[\u4e00-\u9fff]", strings.get("FileDescription", "")):
            found.append("%s: FileDescription %r is not Chinese" % (table, strings.get("FileDescription")))
    if os.path.basename(path).lower() != filename.lower():
        found.append("file is named %s, its OriginalFilename %s" % (os.path.basename(path), filename))
    return found


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--cmakelists", required=True)
    ap.add_argument("--filename", required=True)
    ap.add_argument("--description")
    ap.add_argument("--description-zh")
    args = ap.parse_args(argv)
    product, version = project_version(args.cmakelists)
    found = problems(args.file, product, version, args.filename, args.description, args.description_zh,
                     maker(args.cmakelists))
    for p in found:
        print("FAIL:", p)
    if not found:
        print("ok: %s carries %s %s (%s)" % (args.file, product, version, args.filename))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
