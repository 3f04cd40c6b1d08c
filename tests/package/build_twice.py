"""Builds the release zip twice, from two copies of the tree in two folders, one after the other
with a different time zone, so that test_package.py can compare the two and check their content.

usage: build_twice.py        (ORV_SOURCE_DIR, ORV_BUILD_DIR from the environment)

The copies hold the tree's files as git lists them (tracked, and untracked ones not ignored), taken
from the working tree: while a change is being made, it is the change that gets checked, and in a
clean checkout (CI) that is exactly the commit. The copies have no .git, so both builds get the
same SOURCE_DATE_EPOCH: the caller's, else the time of the commit checked out. What they write goes
to ORV_BUILD_DIR/package-check/, with build.json naming the zips for the tests.
"""
import json
import os
import shutil
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.path.abspath(os.environ.get("ORV_BUILD_DIR", os.path.join(SOURCE, "build", "win32")))
CHECK = os.path.join(BUILD, "package-check")
# Two folders of different depth and name length, so that a path or its length left in a binary
# shows as a difference.
COPIES = [os.path.join(CHECK, "one", "tree"), os.path.join(CHECK, "second-build", "of-the", "same-tree")]
ZONES = ["UTC", "Asia/Shanghai"]


def tree_files():
    try:
        out = subprocess.run(["git", "-C", SOURCE, "ls-files", "-co", "--exclude-standard", "-z"],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return sorted(p for p in out.decode("utf-8").split("\0") if p and os.path.isfile(os.path.join(SOURCE, p)))
    except (OSError, subprocess.CalledProcessError):
        found = []
        for base, dirs, files in os.walk(SOURCE):
            rel = os.path.relpath(base, SOURCE)
            dirs[:] = [d for d in dirs if not (rel == "." and d in ("build", "out", "dist", ".git"))]
            found += [os.path.normpath(os.path.join(rel, f)) for f in files]
        return sorted(found)


def source_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        return int(subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], check=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return int(time.time())


def copy_tree(dest, files):
    for rel in files:
        target = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, rel), target)


def main():
    shutil.rmtree(CHECK, ignore_errors=True)
    os.makedirs(CHECK)
    files = tree_files()
    epoch = source_epoch()
    builds = []
    for i, (tree, zone) in enumerate(zip(COPIES, ZONES)):
        copy_tree(tree, files)
        if builds and time.time() - builds[-1]["started"] < 2:
            time.sleep(2)  # the builds must not share a second: a time stamp in them would show
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ=zone, GIT_CEILING_DIRECTORIES=CHECK)
        started = time.time()
        log = os.path.join(CHECK, "package-%d.log" % (i + 1))
        with open(log, "wb") as out:
            rc = subprocess.run(["bash", "scripts/package.sh"], cwd=tree, env=env, stdout=out,
                                stderr=subprocess.STDOUT).returncode
        print("build %d in %s (TZ=%s): exit %d, %.1f s" % (i + 1, tree, zone, rc, time.time() - started))
        if rc != 0:
            sys.stdout.write(open(log, encoding="utf-8", errors="replace").read()[-3000:])
            return 1
        zips = [f for f in os.listdir(os.path.join(tree, "dist")) if f.endswith(".zip")]
        if len(zips) != 1:
            print("build %d left %s in dist/, expected one zip" % (i + 1, zips))
            return 1
        builds.append({"tree": tree, "zone": zone, "started": started, "seconds": time.time() - started,
                       "zip": os.path.join(tree, "dist", zips[0]),
                       "build_dir": os.path.join(tree, "build", "package")})
    with open(os.path.join(CHECK, "build.json"), "w") as f:
        json.dump({"epoch": epoch, "source": SOURCE, "win32_build": BUILD, "files": files, "builds": builds}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
