"""One set of facts in two languages: checks that each Chinese page says every fact of its English
page, so that an English page changed alone shows up as a failure.

usage: check_facts.py [ROOT]      (the tree, default: two folders up)

Pairs: docs/X.md with docs/zh/X.md for every page in docs/zh/, the README's section for formula
writers with its Chinese section, and in CHANGELOG.md each version's English and Chinese sections.

Facts are what a translation must carry over unchanged; prose is free. Of the English text:
- every code span (`...`), as it stands;
- every line of a code block (the examples), with formula comments {...} left out and blanks
  collapsed, so that the Chinese page may translate the comments;
- every number in the prose (-10000, 0.005, 2^63, 9.2, 45091), a Unicode minus read as '-';
- every name in the prose: a word with a digit, an underscore or a capital after its first letter,
  or two or more capitals (OrvGET, Param1, SH600000, USERDATA, GBK, NaN, DLL);
- every link to another page, mapped to that page's Chinese version where there is one.
Structure: the same headings of each level in the same order, each with the facts of its English
heading, and the same tables in the same order with the same rows and columns, each cell holding
the facts of its English cell (so a missing operation, a changed result value or a value moved to
another row shows). Each page must also link the other language's page.
"""
import os
import posixpath
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README_SECTIONS = ("For formula writers", "面向公式编写者（简体中文）")
CHANGELOG_SECTIONS = ("English", "简体中文")  # under each version's heading

CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]*)\)")
NUMBER = re.compile(r"(?<![A-Za-z0-9_.])(?:-(?=\d))?\d+(?:[.,:/^]\d+)*(?:[eE][-+]?\d+)?(?![A-Za-z0-9_])")
WORD = re.compile(r"(?<![A-Za-z0-9_])[A-Za-z_][A-Za-z0-9_]*(?![A-Za-z0-9_])")
FENCE = re.compile(r"^\s*(```|~~~)")


def is_name(word):
    return (any(c.isdigit() for c in word) or "_" in word or any(c.isupper() for c in word[1:])
            or sum(c.isupper() for c in word) >= 2)


class Facts:
    def __init__(self):
        self.items = {}  # fact -> first line number

    def add(self, kind, value, line):
        self.items.setdefault((kind, value), line)

    def update(self, other):
        for k, line in other.items.items():
            self.items.setdefault(k, line)

    def missing_from(self, other):
        return [(k, line) for k, line in self.items.items() if k not in other.items]


def text_facts(text, line, facts=None):
    """The facts of one piece of prose (a paragraph line, a table cell, a heading)."""
    facts = facts if facts is not None else Facts()
    for m in CODE_SPAN.finditer(text):
        facts.add("code span", m.group(2).strip(), line)
    prose = CODE_SPAN.sub(" ", text)
    for m in LINK.finditer(prose):
        path = m.group(2).partition("#")[0]  # anchors are named by the heading's words: not compared
        if path and not re.match(r"^[a-z]+:", path):
            facts.add("link", path, line)
    prose = LINK.sub(r" \1 ", prose).replace("\u2212", "-")
    for m in NUMBER.finditer(prose):
        facts.add("number", m.group(0), line)
    for m in WORD.finditer(prose):
        if is_name(m.group(0)):
            facts.add("name", m.group(0), line)
    return facts


def code_line(text):
    text = re.sub(r"\{[^}]*\}", " ", text)
    return " ".join(text.split())


class Page:
    """A Markdown page split into what the check compares."""

    def __init__(self, text):
        self.facts = Facts()
        self.headings = []  # (level, Facts, line, text)
        self.tables = []    # [(Facts per row, line)]
        self.code = {}      # normalised example line -> line number
        lines = text.split("\n")
        fence = None
        table = None
        prev_blank = True
        for n, raw in enumerate(lines, 1):
            line = raw.rstrip()
            if fence:
                if line.strip().startswith(fence):
                    fence = None
                elif code_line(line):
                    self.code.setdefault(code_line(line), n)
                continue
            m = FENCE.match(line)
            if m:
                fence = m.group(1)
                table = None
                continue
            if line.startswith("    ") and prev_blank and line.strip():
                self.code.setdefault(code_line(line), n)
                continue  # an indented code block: it stays "after a blank" for its next line
            prev_blank = not line.strip()
            if line.lstrip().startswith("|"):
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if all(re.match(r"^:?-+:?$", c) for c in cells if c):
                    continue
                if table is None:
                    table = []
                    self.tables.append(table)
                row = [text_facts(c, n) for c in cells]
                table.append((row, n))
                for cell in row:
                    self.facts.update(cell)
                continue
            table = None
            h = re.match(r"^(#{1,6})\s+(.*)$", line)
            if h:
                facts = text_facts(h.group(2), n)
                self.headings.append((len(h.group(1)), facts, n, h.group(2)))
                self.facts.update(facts)
                continue
            text_facts(line, n, self.facts)


def section(text, heading):
    """The lines of a '## heading' section, up to the next heading of that level or above."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"^(#{1,6})\s+(.*?)\s*$", line)
        if m and m.group(2) == heading:
            level = len(m.group(1))
            out = [line]
            for rest in lines[i + 1:]:
                h = re.match(r"^(#{1,6})\s", rest)
                if h and len(h.group(1)) <= level:
                    break
                out.append(rest)
            return "\n".join(out)
    return None


def describe(kind, value):
    return "%s %s" % (kind, "`%s`" % value if kind in ("code span", "example line") else value)


def compare(en_text, zh_text, en_name, zh_name, map_link=lambda target: target, other_link=None):
    """The problems of the Chinese text against the English one, as lines of text."""
    en, zh = Page(en_text), Page(zh_text)
    problems = []

    def say(where, text):
        problems.append("%s: %s" % (where, text))

    expected = Facts()
    for (kind, value), line in en.facts.items.items():
        if kind == "link":
            value = map_link(value)
        if value is not None:
            expected.add(kind, value, line)
    for (kind, value), line in expected.missing_from(zh.facts):
        say(zh_name, "missing %s (%s line %d)" % (describe(kind, value), en_name, line))
    for value, line in en.code.items():
        if value not in zh.code:
            say(zh_name, "missing example line `%s` (%s line %d)" % (value, en_name, line))
    if other_link:
        for (page, target, name) in other_link:
            if ("link", target) not in page.facts.items:
                say(name, "no link to the other language's page %s" % target)

    for level in sorted({h[0] for h in en.headings} | {h[0] for h in zh.headings}):
        eh = [h for h in en.headings if h[0] == level]
        ch = [h for h in zh.headings if h[0] == level]
        if len(eh) != len(ch):
            say(zh_name, "%d headings of level %d, the English page has %d" % (len(ch), level, len(eh)))
            continue
        for e, c in zip(eh, ch):
            for (kind, value), _ in e[1].missing_from(c[1]):
                if kind != "link":
                    say(zh_name, "heading at line %d lacks %s of '%s' (%s line %d)"
                        % (c[2], describe(kind, value), e[3], en_name, e[2]))

    if len(en.tables) != len(zh.tables):
        say(zh_name, "%d tables, the English page has %d" % (len(zh.tables), len(en.tables)))
    else:
        for et, ct in zip(en.tables, zh.tables):
            if len(et) != len(ct):
                say(zh_name, "the table at line %d has %d rows, the English one at line %d has %d"
                    % (ct[0][1], len(ct), et[0][1], len(et)))
                continue
            for (erow, eline), (crow, cline) in zip(et, ct):
                if len(erow) != len(crow):
                    say(zh_name, "the table row at line %d has %d columns, the English one at line %d has %d"
                        % (cline, len(crow), eline, len(erow)))
                    continue
                for column, (ecell, ccell) in enumerate(zip(erow, crow), 1):
                    for (kind, value), _ in ecell.missing_from(ccell):
                        if kind != "link":
                            say(zh_name, "table row at line %d, column %d lacks %s (%s line %d)"
                                % (cline, column, describe(kind, value), en_name, eline))
    return problems


def link_mapper(root, en_page, zh_page):
    """Where the Chinese page should link for a link of the English page: to the Chinese version
    of the target where there is one, else to the target itself. None for the link to the Chinese
    page itself (the language link, checked on its own)."""
    def map_link(target):
        full = posixpath.normpath(posixpath.join(posixpath.dirname(en_page), target))
        if full == zh_page:
            return None
        zh = "docs/zh/" + full[len("docs/"):] if full.startswith("docs/") else None
        if zh and os.path.exists(os.path.join(root, zh)):
            full = zh
        return posixpath.relpath(full, posixpath.dirname(zh_page) or ".")
    return map_link


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def page_pairs(root):
    zh_dir = os.path.join(root, "docs", "zh")
    names = sorted(f for f in os.listdir(zh_dir) if f.endswith(".md")) if os.path.isdir(zh_dir) else []
    return [("docs/" + f, "docs/zh/" + f) for f in names]


def check_tree(root):
    problems = []
    pairs = page_pairs(root)
    if not pairs:
        return ["docs/zh/ holds no pages"]
    for en_rel, zh_rel in pairs:
        if not os.path.exists(os.path.join(root, en_rel)):
            problems.append("%s has no English page %s" % (zh_rel, en_rel))
            continue
        en_text = read(os.path.join(root, en_rel))
        zh_text = read(os.path.join(root, zh_rel))
        name = posixpath.basename(en_rel)
        switch = [(Page(en_text), "zh/" + name, en_rel), (Page(zh_text), "../" + name, zh_rel)]
        problems += compare(en_text, zh_text, en_rel, zh_rel, link_mapper(root, en_rel, zh_rel), switch)
    changelog = os.path.join(root, "CHANGELOG.md")
    if os.path.exists(changelog):
        text = read(changelog)
        for version in re.findall(r"^## (.+?)\s*$", text, re.M):
            part = section(text, version)
            en, zh = (section(part, h) for h in CHANGELOG_SECTIONS)
            if en is None or zh is None:
                problems.append("CHANGELOG.md: version %s has no section '%s'"
                                % (version, CHANGELOG_SECTIONS[0 if en is None else 1]))
            else:
                problems += compare(en, zh, "CHANGELOG.md (%s, English)" % version,
                                    "CHANGELOG.md (%s, Chinese)" % version)
    readme = os.path.join(root, "README.md")
    if os.path.exists(readme):
        text = read(readme)
        en, zh = (section(text, h) for h in README_SECTIONS)
        if en is None or zh is None:
            problems.append("README.md: no section '%s'" % README_SECTIONS[0 if en is None else 1])
        else:
            problems += compare(en, zh, "README.md (%s)" % README_SECTIONS[0],
                                "README.md (%s)" % README_SECTIONS[1], link_mapper(root, "README.md", "README.md"))
    return problems


def main(argv):
    root = os.path.abspath(argv[0]) if argv else ROOT
    problems = check_tree(root)
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print("ok: every Chinese page carries the facts of its English page (%d pages, the README and the changelog)"
              % len(page_pairs(root)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
