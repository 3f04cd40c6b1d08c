"""orvtrader under Wine: start it, wait until its windows exist, read its log, stop it.

Use it as a context manager so that it is stopped on every path; the tool's own time limit ends
it even if this process dies first.
"""
import os
import re
import shutil
import signal
import subprocess
import time

from winebench import BUILD, RUNS, win_path, wine_command, wine_env

ORVTRADER = os.path.join(BUILD, "orvtrader.exe")
LOG_LINE = re.compile(r"^copydata window=(\d+) dwData=(\d+) cbData=(\d+) data=(.*)$")


def unescape(text):
    """The log's escaped bytes back to bytes: '\\\\' is a backslash, '\\xHH' any byte."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1] == "\\":
            out.append(0x5C)
            i += 2
        elif text[i] == "\\" and text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ord(text[i]))
            i += 1
    return bytes(out)


class Message:
    def __init__(self, window, dw_data, cb_data, data):
        self.window, self.dw_data, self.cb_data, self.data = window, dw_data, cb_data, data

    @property
    def text(self):
        """The command text: the received bytes without the final zero, as latin-1 (ASCII texts)."""
        return self.data[:-1].decode("latin-1") if self.data.endswith(b"\0") else None

    def __repr__(self):
        return "Message(window=%d, cbData=%d, %r)" % (self.window, self.cb_data, self.data)


class Trader:
    """One running orvtrader.exe with its own folder for the log, the ready file and the blocks."""

    def __init__(self, name, windows=1, blocks=None, hang=0, title=None, cls=None, time_limit=90):
        self.dir = os.path.join(RUNS, name + "-trader")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "trader.log")
        self.ready = os.path.join(self.dir, "ready.txt")
        self.stop_file = os.path.join(self.dir, "stop")
        self.blocks = os.path.join(self.dir, "blocks.txt")
        self.args = [ORVTRADER, "--windows", str(windows), "--log", win_path(self.log),
                     "--ready", win_path(self.ready), "--stop", win_path(self.stop_file),
                     "--time-limit", str(time_limit)]
        if hang:
            self.args += ["--hang", str(hang)]
        if title is not None:
            self.args += ["--title", title]
        if cls is not None:
            self.args += ["--class", cls]
        if blocks is not None:
            self.set_blocks(blocks)
            self.args += ["--blocks", win_path(self.blocks)]
        self.proc = None
        self.handles = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=60):
        self.errors = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen(wine_command(self.args), env=wine_env(), cwd=self.dir,
                                     stdout=self.errors, stderr=self.errors, start_new_session=True)
        deadline = time.time() + timeout
        while not os.path.exists(self.ready):
            if self.proc.poll() is not None:
                raise AssertionError("orvtrader ended early: " + self.stderr())
            if time.time() > deadline:
                self.stop()
                raise AssertionError("orvtrader not ready within %d s" % timeout)
            time.sleep(0.05)
        with open(self.ready) as f:
            self.handles = [int(line.split()[2]) for line in f if line.startswith("window ")]

    def set_blocks(self, text):
        """Replaces the block description; a running orvtrader rewrites its blocks from it."""
        tmp = self.blocks + ".tmp"
        with open(tmp, "wb") as f:
            f.write(text.encode("gbk"))
        os.replace(tmp, self.blocks)

    def messages(self):
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                m = LOG_LINE.match(line)
                if m:
                    out.append(Message(int(m.group(1)), int(m.group(2)), int(m.group(3)), unescape(m.group(4))))
        return out

    def wait_messages(self, count, timeout=20):
        """The log's messages once it holds at least count of them (or whatever it holds by then)."""
        deadline = time.time() + timeout
        while True:
            got = self.messages()
            if len(got) >= count or time.time() > deadline:
                return got
            time.sleep(0.05)

    def stderr(self):
        path = os.path.join(self.dir, "stderr.txt")
        return open(path, "rb").read().decode("utf-8", "replace") if os.path.exists(path) else ""

    def stop(self, timeout=30):
        if self.proc is None:
            return
        open(self.stop_file, "wb").close()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=timeout)
        finally:
            self.proc = None
            self.errors.close()
