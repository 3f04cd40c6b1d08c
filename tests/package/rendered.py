"""What a reader of the release zip sees, checked on the rendered pages: no Markdown left as text,
no space between two Chinese characters, each text in a part of the page marked with its language,
link texts that name pages rather than files, every link resolving inside the zip, and every page
reachable from README.txt.

usage: rendered.py            (renders the tree's pages as package.py does and prints the problems)

problems(files) takes {path in the zip: bytes} and returns the problems as lines of text; the
package tests call it on the built zip.
"""
import html.parser
import os
import posixpath
import re
import sys
import urllib.parse

# Chinese text: ideographs, CJK punctuation and full-width forms (the characters between which
# Chinese puts no space).
CJK = "\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef"
SPACED = re.compile(r"[%s][ \t\r\n\u00a0]+[%s]" % (CJK, CJK))
BLOCK = {"p", "li", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "ul", "ol", "table", "tr",
         "nav", "section", "div", "body", "head", "title", "blockquote", "br", "hr", "thead", "tbody"}
RAW = {"pre", "code", "style", "script", "title"}


class Text(html.parser.HTMLParser):
    """The page's visible prose outside code, in runs that block elements separate, each with the
    language in force; its links with their texts; its ids."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []  # (tag, lang)
        self.runs = []   # [lang, text]
        self.links = []  # [href, text]
        self.ids = set()
        self.html_lang = None
        self.raw = 0

    def lang(self):
        for _, lang in reversed(self.stack):
            if lang:
                return lang
        return None

    def new_run(self):
        self.runs.append([self.lang(), ""])

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.html_lang = a.get("lang")
        if "id" in a:
            self.ids.add(a["id"])
        if tag in ("br", "hr", "meta", "link", "img"):
            if tag in BLOCK:
                self.new_run()
            return
        self.stack.append((tag, a.get("lang")))
        if tag in RAW:
            self.raw += 1
        if tag in BLOCK or "lang" in a:
            self.new_run()
        if tag == "a" and "href" in a:
            self.links.append([a["href"], ""])
        if tag == "code" and self.raw == 1 and self.runs:
            self.runs[-1][1] += "\0"  # code stands in the prose as a word of its own

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                had_lang = any(l for _, l in self.stack[i:])
                del self.stack[i:]
                if tag in RAW:
                    self.raw -= 1
                if tag in BLOCK or had_lang:
                    self.new_run()
                break

    def handle_data(self, data):
        in_link = any(t == "a" for t, _ in self.stack)
        if in_link and self.links:
            self.links[-1][1] += data
        if self.raw:
            return
        if not self.runs:
            self.new_run()
        self.runs[-1][1] += data


def parse(text):
    p = Text()
    p.feed(text)
    p.close()
    return p


def language_of(text):
    """'zh-CN' for a run that is mostly Chinese, 'en' for one of two or more English words (of two
    letters or more, not all capitals) without Chinese, None when it is neither (names, numbers,
    mixed runs)."""
    cjk = len(re.findall("[%s]" % CJK, text))
    latin = len(re.findall(r"[A-Za-z]", text))
    if cjk and cjk >= latin:
        return "zh-CN"
    words = [w for w in re.findall(r"[A-Za-z]{2,}", text) if re.search(r"[a-z]", w)]
    if not cjk and len(words) >= 2:
        return "en"
    return None


def readme_paths(readme):
    """The package's files that README.txt names (Windows paths)."""
    found = set()
    for m in re.finditer(r"(?<![\w\\])((?:docs\\(?:zh\\)?)?[\w.-]+\.(?:html|exe|dll|txt))\b", readme):
        found.add(m.group(1).replace("\\", "/"))
    if "SHA256SUMS" in readme:
        found.add("SHA256SUMS")
    return found


def problems(files):
    found = []
    pages = {n: files[n].decode("utf-8") for n in files if n.endswith(".html")}
    parsed = {n: parse(t) for n, t in pages.items()}
    for name, page in sorted(parsed.items()):
        want = "zh-CN" if name.startswith("docs/zh/") else "en"
        if page.html_lang != want:
            found.append("%s: <html lang=%r>, expected %r" % (name, page.html_lang, want))
        for lang, text in page.runs:
            visible = " ".join(text.replace("\0", " ").split())
            if not visible:
                continue
            for mark in ("**", "__", "`"):
                if mark in text:
                    found.append("%s: Markdown %s shown as text: %r" % (name, mark, visible[:80]))
            m = SPACED.search(text)
            if m:
                at = m.start()
                found.append("%s: a space between two Chinese characters: %r"
                             % (name, text[max(0, at - 12):at + 14].replace("\n", "\\n")))
            said = language_of(visible)
            if said and lang != said:
                found.append("%s: %s text marked %r: %r" % (name, said, lang, visible[:60]))
        for href, text in page.links:
            label = " ".join(text.split())
            if re.search(r"\.(md|html?)$", label, re.I) or not label:
                found.append("%s: the link to %s reads %r, not the page's name" % (name, href, label))
            if re.match(r"^[a-z][a-z0-9+.-]*:", href, re.I):
                continue
            path, _, frag = href.partition("#")
            frag = urllib.parse.unquote(frag)
            target = posixpath.normpath(posixpath.join(posixpath.dirname(name), path)) if path else name
            if target not in files:
                found.append("%s: dead link %s" % (name, href))
            elif frag and frag not in parsed.get(target, Text()).ids:
                found.append("%s: no anchor for %s" % (name, href))
        # Both ways: a Chinese page and its English page link each other.
        if name.startswith("docs/zh/"):
            english = "docs/" + name[len("docs/zh/"):]
            if english not in parsed:
                found.append("%s has no English page %s" % (name, english))
            else:
                if not any(h.split("#")[0] == "../" + posixpath.basename(english) for h, _ in page.links):
                    found.append("%s does not link its English page" % name)
                if not any(h.split("#")[0] == "zh/" + posixpath.basename(name) for h, _ in parsed[english].links):
                    found.append("%s does not link its Chinese page" % english)
    # Every page can be reached from what README.txt names.
    readme = files.get("README.txt", b"").decode("utf-8-sig", "replace")
    named = readme_paths(readme)
    for path in sorted(named):
        if path not in files:
            found.append("README.txt names %s, which the zip does not hold" % path)
    seen, todo = set(), [p for p in named if p in parsed]
    while todo:
        page = todo.pop()
        if page in seen:
            continue
        seen.add(page)
        for href, _ in parsed[page].links:
            path = href.partition("#")[0]
            if path and not re.match(r"^[a-z][a-z0-9+.-]*:", path, re.I):
                target = posixpath.normpath(posixpath.join(posixpath.dirname(page), path))
                if target in parsed:
                    todo.append(target)
    for page in sorted(set(parsed) - seen):
        found.append("%s cannot be reached from README.txt" % page)
    return found


def tree_files():
    """The pages and README.txt as package.py renders them from this tree."""
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    sys.path.insert(0, os.path.join(root, "scripts"))
    import package  # noqa: E402
    files = dict(package.html_pages("0.0.0"))
    files["README.txt"] = package.readme("0.0.0")
    for name in package.BINARIES + ["SHA256SUMS"]:
        files.setdefault(name, b"")
    return files


if __name__ == "__main__":
    found = problems(tree_files())
    for p in found:
        print("FAIL:", p)
    print("%d problems" % len(found))
    sys.exit(1 if found else 0)
