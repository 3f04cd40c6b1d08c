"""Checks OrvDll.dll's link map: no part of a threads run-time that keeps per-load state.

Every load of a library that links the POSIX-threads run-time (winpthreads) keeps handles, memory
and a TLS slot that no unload gives back, until the host can load it no more. The library supplies
the few threads primitives the C++ run-time needs itself (src/platform/win32/runtime_win32.cpp),
so none of these may be linked: any member of the threads library, and the parts of the C++
run-time that keep per-thread or per-load state through it (emulated TLS, the guards of function-
local statics, the per-thread exception record of the run-time's own, std::thread and
std::mutex, the steady clock that reads the threads library's clock).

usage: check_runtime.py OrvDll.map
"""
import re
import sys

FORBIDDEN_ARCHIVES = ("libpthread.a", "libwinpthread.a", "libwinpthread.dll.a")
FORBIDDEN_MEMBERS = {
    "libgcc_eh.a": {"emutls.o": "thread_local variables (emulated TLS)"},
    "libstdc++.a": {
        "guard.o": "a function-local static with a dynamic initialiser (its guard)",
        "eh_globals.o": "the run-time's own per-thread exception record",
        "thread.o": "std::thread",
        "mutex.o": "std::mutex / std::call_once",
        "condition_variable.o": "std::condition_variable",
        "chrono.o": "std::chrono clocks (clock_gettime of the threads library)",
    },
}
MEMBER = re.compile(r"^(\S+?)\(([^)]+)\)$")


def included_members(text):
    """(archive path, member, referencing line) for every archive member the linker included."""
    lines = text.splitlines()
    try:
        start = lines.index("Archive member included to satisfy reference by file (symbol)")
    except ValueError:
        raise SystemExit("check_runtime: no archive member list in the map")
    out = []
    i = start + 1
    while i < len(lines):
        line = lines[i]
        if line.startswith(("Discarded input sections", "Memory Configuration", "Allocating common")):
            break
        m = MEMBER.match(line.strip()) if line and not line.startswith(" ") else None
        if m:
            why = lines[i + 1].strip() if i + 1 < len(lines) else ""
            out.append((m.group(1), m.group(2), why))
        i += 1
    return out


def problems(text):
    found = []
    for archive, member, why in included_members(text):
        name = archive.replace("\\", "/").rsplit("/", 1)[-1]
        if name in FORBIDDEN_ARCHIVES:
            found.append("%s(%s): the threads run-time, pulled in by %s" % (name, member, why))
        elif member in FORBIDDEN_MEMBERS.get(name, {}):
            found.append("%s(%s): %s, pulled in by %s" % (name, member, FORBIDDEN_MEMBERS[name][member], why))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        text = f.read()
    members = included_members(text)
    if not any(m == "eh_personality.o" for _, m, _ in members):
        print("check_runtime: the map lists no C++ run-time at all; is it the DLL's map?")
        return 1
    bad = problems(text)
    for b in bad:
        print("check_runtime: " + b)
    if bad:
        return 1
    print("ok: %d archive members linked, none of a threads run-time" % len(members))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
