"""The Wine test bench: the prefix, host folders laid out for a test, and orvhost runs.

Everything runs the real OrvDll.dll and the Windows stand-ins built by the win32 preset, under
Wine with the ANSI code page 936 (LC_ALL=zh_CN.UTF-8).
"""
import os
import shutil
import subprocess
import sys
import time

BUILD = os.environ.get("ORV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "win32"))
BUILD = os.path.abspath(BUILD)
PREFIX = os.path.abspath(os.environ.get("WINEPREFIX", os.path.join(BUILD, "wineprefix")))
RUNS = os.path.join(BUILD, "wine-runs")
DLL = os.path.join(BUILD, "OrvDll.dll")
ORVHOST = os.path.join(BUILD, "orvhost.exe")


def wine_env():
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": PREFIX,
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "LC_ALL": "zh_CN.UTF-8",
        # No Mono or Gecko installer dialogs: the stand-ins need neither.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    return env


def wine_command(args):
    cmd = ["wine"] + list(args)
    if not os.environ.get("DISPLAY"):
        cmd = ["xvfb-run", "-a"] + cmd
    return cmd


def make_prefix():
    """Creates the Wine prefix on first use (a few seconds); later runs find it ready. Then starts
    its server kept running for 30 s after its last program: a program started just as the server
    of the one before is going away may fail to start, and the tests start hundreds one after
    another."""
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        create_prefix()
    # Exit code 2: a server of this prefix runs already.
    subprocess.run(["wineserver", "-p30"], env=wine_env(), timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def create_prefix():
    os.makedirs(os.path.dirname(PREFIX), exist_ok=True)
    cmd = ["wineboot", "-i"]
    if not os.environ.get("DISPLAY"):
        cmd = ["xvfb-run", "-a"] + cmd
    subprocess.run(cmd, env=wine_env(), check=True, timeout=600,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine_env(), timeout=600)
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        raise RuntimeError("wineboot did not create the prefix at " + PREFIX)


def win_path(path):
    """The Windows path under which Wine's Z: drive shows a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class HostFolder:
    """A host program's folder: a copy of orvhost.exe (so the DLL finds its HostDir here), the DLL
    under a chosen file name, and optionally the USERDATA folder."""

    def __init__(self, name, userdata=True, dll_name="OrvDll.dll", subdir=""):
        self.root = os.path.join(RUNS, name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.dir = os.path.join(self.root, subdir) if subdir else self.root
        os.makedirs(self.dir)
        shutil.copy(ORVHOST, os.path.join(self.dir, "orvhost.exe"))
        self.dll = os.path.join(self.dir, dll_name)
        shutil.copy(DLL, self.dll)
        if userdata:
            os.makedirs(os.path.join(self.dir, "USERDATA"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run(self, script, timeout=120, check=True, dll=None):
        """Runs orvhost with the DLL loaded and the script's lines; returns its output lines.
        dll names the DLL to load instead of its full Linux path (a name is found in the host's
        folder, as the host finds its plug-ins)."""
        code, out, err = self.run_ended(script, timeout=timeout, dll=dll)
        if check and code != 0:
            raise AssertionError("orvhost failed (%d):\n%s\n%s" % (code, "\n".join(out), err[-2000:]))
        return out

    def run_ended(self, script, timeout=120, dll=None):
        """run, returning how orvhost ended too: (exit code, output lines, Wine's error text)."""
        proc = subprocess.run(
            wine_command([os.path.join(self.dir, "orvhost.exe"), "--dll", dll or self.dll, "-"]),
            input=script.encode("gbk"), env=wine_env(), cwd=self.dir,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return (proc.returncode, proc.stdout.decode("gbk", "replace").splitlines(),
                proc.stderr.decode("utf-8", "replace"))


def parse_call(line):
    """'OrvDIR ret=4 value=0 slots=7777,7777' -> (name, ret, value, [slots])."""
    name, ret, value, slots = line.split(" ")
    assert ret.startswith("ret=") and value.startswith("value=") and slots.startswith("slots="), line
    slot_list = [s for s in slots[len("slots="):].split(",") if s]
    return name, int(ret[4:]), value[6:], slot_list


def calls(lines):
    """The parsed call lines of an orvhost run, in order."""
    return [parse_call(l) for l in lines if " ret=" in l]


if __name__ == "__main__":
    if sys.argv[1:] == ["--make-prefix"]:
        start = time.time()
        make_prefix()
        print("wine prefix ready at %s (%.1f s)" % (PREFIX, time.time() - start))
    elif sys.argv[1:2] == ["--run-exe"] and len(sys.argv) > 2:
        # Runs a Windows test program under the bench's Wine environment; its exit code counts.
        sys.exit(subprocess.run(wine_command(sys.argv[2:]), env=wine_env(), timeout=600).returncode)
    else:
        print("usage: winebench.py --make-prefix | --run-exe EXE [ARG...]", file=sys.stderr)
        sys.exit(2)
