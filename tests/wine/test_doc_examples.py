"""The examples of the formula writer's pages, run on the real DLL under Wine and compared with
what the pages say, read from the pages themselves: a page whose example no longer matches fails.

Two kinds of example are run:

- command-prompt sessions: fenced blocks marked `cmd` in the Markdown pages (and blocks marked
  `file NAME`, a file the reader saves in the folder before the next session), and the indented
  lines of README.txt, where a line starting with "C:\\OrvDll>" is what the reader types in the
  unpacked folder and the lines after it, up to the next prompt, are what it prints. The commands
  a page may use are orvhost.exe, "start orvtrader.exe ...", "type FILE", "mkdir FOLDER",
  "rmdir /s /q FOLDER" and "dir /b FOLDER". Each
  page runs in a fresh folder holding the three binaries, its sessions in order, as a reader
  follows the page; an orvtrader a page starts runs until the page ends.
- the command examples in the prose of the order pages: "`OrvN(1, 1250)` sends `TEXT`",
  "`OrvC(0, 5)` → `TEXT`", "sends action `2`", "sends nothing" (and the Chinese forms), each
  called on the stock 600000 at the price 10.5 with orvtrader receiving.
"""
import os
import re
import shutil
import subprocess
import time
import unittest

from trader import ORVTRADER, LOG_LINE, Trader, unescape
from winebench import DLL, ORVHOST, RUNS, make_prefix, win_path, wine_command, wine_env

SOURCE = os.path.abspath(os.environ.get("ORV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
PROMPT = "C:\\OrvDll>"
# Pages for the trading application's developers and the design notes are not the formula
# writer's: their examples are texts, not calls.
NOT_FORMULA_PAGES = {"docs/design-notes.md", "docs/trading-application.md"}


def formula_pages():
    found = []
    for sub in ("docs", "docs/zh"):
        folder = os.path.join(SOURCE, sub)
        for f in sorted(os.listdir(folder)):
            rel = sub + "/" + f
            if f.endswith(".md") and rel not in NOT_FORMULA_PAGES:
                found.append(rel)
    return found + ["res/README.txt"]


def read(rel):
    with open(os.path.join(SOURCE, rel), encoding="utf-8") as f:
        text = f.read()
    if rel == "res/README.txt":  # the package puts the version in
        import check_version
        text = text.replace("@VERSION@", check_version.project_version(os.path.join(SOURCE, "CMakeLists.txt"))[1])
    return text


def sessions(rel, text):
    """[(first line number, [(command, [expected lines])])] of a page."""
    blocks = []
    if rel.endswith(".md"):
        lines = text.split("\n")
        i = 0
        while i < len(lines):
            m = re.match(r"^\s*```+\s*(cmd|file\s+(\S+))\s*$", lines[i])
            if m:
                start = i + 1
                j = start
                while j < len(lines) and not re.match(r"^\s*```", lines[j]):
                    j += 1
                if m.group(2):  # a file the reader saves: a step of its own, "written" back as shown
                    blocks.append((start + 1, [PROMPT + " \0write " + m.group(2)] + lines[start:j]))
                else:
                    blocks.append((start + 1, lines[start:j]))
                i = j
            i += 1
    else:
        # README.txt: a run of indented lines that starts with the prompt, up to a blank line.
        lines = text.split("\n")
        i = 0
        while i < len(lines):
            if lines[i].strip().startswith(PROMPT):
                start = i
                while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                    i += 1
                blocks.append((start + 1, [l.strip() for l in lines[start:i]]))
            i += 1
    out = []
    for line_no, block in blocks:
        steps = []
        for line in block:
            line = line.rstrip()
            if line.strip().startswith(PROMPT):
                steps.append((line.strip()[len(PROMPT):].strip(), []))
            elif line.strip():
                if not steps:
                    raise AssertionError("%s line %d: output before the first prompt" % (rel, line_no))
                steps[-1][1].append(line.strip())
        out.append((line_no, steps))
    return out


CALL_SPAN = re.compile(r"`(Orv[A-Z]*)\(([-0-9., ]*)\)`([^`]*)(?:`([^`]*)`)?")
SENDS = {"sends", "\u2192", "\u53d1\u9001"}                      # sends, →, 发送
SENDS_ACTION = {"sends action", "\u53d1\u9001\u7684\u64cd\u4f5c\u4e3a"}  # 发送的操作为
NOTHING = ("sends nothing", "\u4ec0\u4e48\u4e5f\u4e0d\u53d1\u9001")       # 什么也不发送
COMMAND_EXPORTS = ("Orv", "OrvN", "OrvC", "OrvSET", "OrvR", "OrvCD")


def prose_examples(text):
    """[(export, [params], expectation)] of the prose: ('text', T), ('action', A) or ('nothing',)."""
    found = []
    for m in CALL_SPAN.finditer(text):
        name, args, between, span = m.group(1), m.group(2), m.group(3), m.group(4)
        if name not in COMMAND_EXPORTS:
            continue
        params = [float(a) for a in args.split(",") if a.strip()]
        words = " ".join(between.split())
        if any(n in between for n in NOTHING):
            found.append((name, params, ("nothing",)))
        elif words in SENDS and span is not None:
            found.append((name, params, ("text", span)))
        elif words in SENDS_ACTION and span is not None:
            found.append((name, params, ("action", span)))
    return found


class PageFolder:
    """The unpacked package as the reader has it: the three binaries in one folder."""

    def __init__(self, name):
        self.dir = os.path.join(RUNS, "doc-" + name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        for path in (DLL, ORVHOST, ORVTRADER):
            shutil.copy(path, self.dir)
        self.traders = []
        self.last = ""  # how the last orvhost run ended, for a failure's message

    def local(self, windows_path):
        return os.path.join(self.dir, *[p for p in windows_path.split("\\") if p])

    def run(self, command, expected):
        words = command.split()
        if not words:
            raise AssertionError("an empty command")
        verb = words[0].lower()
        if verb == "\0write":
            with open(self.local(words[1]), "wb") as f:
                f.write("".join(l + "\r\n" for l in expected).encode("gbk"))
            return expected
        if verb in ("mkdir", "md"):
            os.makedirs(self.local(words[1]), exist_ok=True)
            return []
        if verb in ("rmdir", "rd") and words[1:3] == ["/s", "/q"]:
            shutil.rmtree(self.local(words[3]))
            return []
        if verb == "dir" and words[1:2] == ["/b"]:
            return sorted(os.listdir(self.local(words[2])), key=str.lower)
        if verb == "orvhost.exe":
            proc = subprocess.run(wine_command([os.path.join(self.dir, "orvhost.exe")] + words[1:]),
                                  env=wine_env(), cwd=self.dir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            self.last = "orvhost's exit code %d, the end of its errors: %r" % (
                proc.returncode, proc.stderr[-600:].decode("gbk", "replace"))
            return proc.stdout.decode("gbk", "replace").splitlines()
        if verb == "start" and len(words) > 1 and words[1].lower() == "orvtrader.exe":
            self.start_trader(words[2:])
            return []
        if verb == "type":
            path = self.local(words[1])
            deadline = time.time() + 15
            while True:  # a log the trading stand-in is still writing: wait for its lines
                lines = []
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        lines = f.read().decode("gbk", "replace").splitlines()
                if len(lines) >= len(expected) or time.time() > deadline:
                    return lines
                time.sleep(0.1)
        raise AssertionError("a command the page test cannot run: " + command)

    def start_trader(self, args):
        n = len(self.traders)
        ready = os.path.join(self.dir, "trader-ready-%d.txt" % n)
        stop = os.path.join(self.dir, "trader-stop-%d" % n)
        errors = open(os.path.join(self.dir, "trader-stderr-%d.txt" % n), "wb")
        proc = subprocess.Popen(wine_command([os.path.join(self.dir, "orvtrader.exe")] + args +
                                             ["--ready", win_path(ready), "--stop", win_path(stop)]),
                                env=wine_env(), cwd=self.dir, stdout=subprocess.DEVNULL, stderr=errors,
                                start_new_session=True)
        self.traders.append((proc, stop, errors))
        deadline = time.time() + 60
        while not os.path.exists(ready):
            if proc.poll() is not None or time.time() > deadline:
                raise AssertionError("orvtrader %s did not start" % " ".join(args))
            time.sleep(0.05)

    def stop(self):
        for proc, stop, errors in self.traders:
            open(stop, "wb").close()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
                proc.wait(timeout=30)
            errors.close()
        self.traders = []


def page_name(rel):
    return re.sub(r"[^A-Za-z0-9]+", "_", rel.replace(".md", "").replace(".txt", "")).strip("_")


class DocExamples(unittest.TestCase):
    """One test per page; the methods are made below from the pages found."""

    @classmethod
    def setUpClass(cls):
        make_prefix()

    def check_sessions(self, rel):
        found = sessions(rel, read(rel))
        folder = PageFolder(page_name(rel))
        try:
            for line_no, steps in found:
                for command, expected in steps:
                    folder.last = ""
                    got = [l.rstrip() for l in folder.run(command, expected)]
                    self.assertEqual(got, expected, "%s, the session at line %d: %s %s" % (rel, line_no, command,
                                                                                        folder.last))
        finally:
            folder.stop()
        return found

    def check_prose(self, rel):
        examples = prose_examples(read(rel))
        if not examples:
            return examples
        script = []
        for i, (name, params, _) in enumerate(examples):
            fields = " ".join("p%d=%s" % (k + 1, repr(p)) for k, p in enumerate(params))
            script.append("call %s %s code=600000 price=10.5" % (name, fields))
            script.append("call OrvR p1=999 p2=%d" % i)  # a marker between the examples
        t = Trader("doc-" + page_name(rel))
        folder = PageFolder(page_name(rel) + "-prose")
        with t:
            proc = subprocess.run(wine_command([os.path.join(folder.dir, "orvhost.exe"), "--dll", "OrvDll.dll", "-"]),
                                  input="\n".join(script + [""]).encode("gbk"), env=wine_env(), cwd=folder.dir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            out = [l for l in proc.stdout.decode("gbk", "replace").splitlines() if " ret=" in l]
            got = t.wait_messages(len(examples))
        texts = [m.text for m in got]
        per_example, current = [], []
        for text in texts:
            if text.startswith("0,0,0,0,999,") and text.endswith(",7"):
                per_example.append(current)
                current = []
            else:
                current.append(text)
        self.assertEqual(len(per_example), len(examples), texts)
        for i, (name, params, want) in enumerate(examples):
            call = "%s(%s)" % (name, ", ".join("%g" % p for p in params))
            self.assertEqual(out[2 * i].split(" value=")[1].split(" ")[0], "1", "%s: %s answers 1" % (rel, call))
            sent = per_example[i]
            if want[0] == "nothing":
                self.assertEqual(sent, [], "%s: %s sends nothing" % (rel, call))
            elif want[0] == "text":
                self.assertEqual(sent, [want[1]], "%s: %s" % (rel, call))
            else:
                self.assertEqual([s.split(",")[0] for s in sent], [want[1]], "%s: %s sends action %s" % (rel, call, want[1]))
        return examples

    def test_the_order_pages_show_examples_of_every_command(self):
        for rel in ("docs/link.md", "docs/zh/link.md"):
            shown = {name for name, _, _ in prose_examples(read(rel))}
            self.assertEqual(shown, set(COMMAND_EXPORTS), rel)

    def test_the_first_formula_pages_and_readme_have_sessions(self):
        for rel in ("docs/first-formula.md", "docs/zh/first-formula.md", "res/README.txt"):
            commands = [c for _, steps in sessions(rel, read(rel)) for c, _ in steps]
            self.assertIn("mkdir USERDATA", commands, rel)
            self.assertTrue(any(c.startswith("start orvtrader.exe") for c in commands) or rel.endswith(".txt"), rel)


def _make(rel):
    def test(self):
        self.check_sessions(rel)
        self.check_prose(rel)
    test.__doc__ = "the examples of %s" % rel
    return test


for _rel in formula_pages():
    setattr(DocExamples, "test_" + page_name(_rel), _make(_rel))
