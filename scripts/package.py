"""Writes the release zip from built binaries and the tree's documentation (called by package.sh).

usage: package.py --build DIR --version X.Y.Z --epoch SECONDS --out ZIP

The zip holds one folder, OrvDll-X.Y.Z-win32/, with the four binaries, README.txt, the Markdown
pages of docs/ and CHANGELOG.md rendered to HTML (cmark-gfm), and SHA256SUMS. The same inputs
give the same bytes: entries in sorted order, every entry dated from --epoch, fixed attributes,
fixed compression.
"""
import argparse
import hashlib
import html
import os
import posixpath
import re
import subprocess
import sys
import time
import urllib.parse
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BINARIES = ["OrvDll.dll", "orvhost.exe", "orvtrader.exe", "orvctl.exe"]
STYLE = """body{font-family:"Microsoft YaHei","PingFang SC",sans-serif;max-width:60em;margin:1em auto;padding:0 1em;line-height:1.55}
table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:.2em .5em;text-align:left;vertical-align:top}
code,pre{font-family:Consolas,"Courier New",monospace;background:#f4f4f4}pre{padding:.5em;overflow-x:auto}
nav{font-size:90%;border-bottom:1px solid #ccc;padding-bottom:.4em}"""


# Characters of Chinese text: ideographs, CJK punctuation, full-width forms, and the dashes,
# ellipsis and quotation marks that Chinese text uses. A line break between two of them is no
# space in Chinese: the renderer joins such lines.
WIDE = "\u2014\u2018\u2019\u201c\u201d\u2026\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef"
INLINE_TAGS = r"(?:</?(?:strong|em|a)(?:\s[^>]*)?>)*"
WIDE_BREAK = re.compile(r"(?<=[%s])(%s)\n(%s)(?=[%s])" % (WIDE, INLINE_TAGS, INLINE_TAGS, WIDE))


class PackageError(Exception):
    pass


def markdown_sources():
    """The packaged Markdown pages as paths relative to the tree: docs/**/*.md and CHANGELOG.md."""
    found = ["CHANGELOG.md"] if os.path.exists(os.path.join(ROOT, "CHANGELOG.md")) else []
    for base, dirs, files in os.walk(os.path.join(ROOT, "docs")):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".md"):
                found.append(os.path.relpath(os.path.join(base, f), ROOT).replace(os.sep, "/"))
    return sorted(found)


def html_name(md):
    return md[:-3] + ".html"


def slug(text):
    """A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces to '-'."""
    s = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return s.replace(" ", "-")


def heading_ids(body):
    """Gives every heading its anchor; returns the new body and the set of anchors."""
    seen = {}

    def add(m):
        text = html.unescape(re.sub(r"<[^>]+>", "", m.group(2)))
        base = slug(text)
        n = seen.get(base, 0)
        seen[base] = n + 1
        anchor = base if n == 0 else "%s-%d" % (base, n)
        return '<h%s id="%s">%s</h%s>' % (m.group(1), html.escape(anchor), m.group(2), m.group(1))

    body = re.sub(r"<h([1-6])>(.*?)</h\1>", add, body, flags=re.S)
    return body, {a for a in re.findall(r'<h[1-6] id="([^"]*)"', body)}


def render(md):
    proc = subprocess.run(["cmark-gfm", "--validate-utf8", "-e", "table", "--to", "html",
                           os.path.join(ROOT, md)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise PackageError("cmark-gfm failed on %s: %s" % (md, proc.stderr.decode(errors="replace")))
    return proc.stdout.decode("utf-8")


def join_wide_lines(body):
    """Removes the line breaks that cmark-gfm keeps inside a paragraph where both sides are Chinese
    text: a browser shows such a break as a space, which Chinese text does not have. Preformatted
    blocks keep their lines."""
    parts = re.split(r"(<pre[\s>].*?</pre>)", body, flags=re.S)
    return "".join(p if p.startswith("<pre") else WIDE_BREAK.sub(r"\1\2", p) for p in parts)


def is_wide(text):
    return re.search("[%s]" % WIDE, text) is not None


def mark_languages(md, body, lang):
    """Marks the parts of a page that are in the other language: a link whose text is wholly in
    it (the language switch at the top of every page), and in a page with one section per
    language (the changelog: '### English', '### 简体中文') each section."""
    def link(m):
        text = re.sub(r"<[^>]+>", "", m.group(2))
        other = "zh-CN" if lang == "en" and is_wide(text) and not re.search(r"[A-Za-z]", text) else \
            "en" if lang == "zh-CN" and not is_wide(text) and re.search(r"[A-Za-z]{2}", text) else None
        return '<a%s%s>%s</a>' % (m.group(1), ' lang="%s"' % other if other else "", m.group(2))

    body = re.sub(r"<a(\s[^>]*)>(.*?)</a>", link, body, flags=re.S)
    # Sections by language: from an h3 named for a language to the next h2 or h3.
    pieces = re.split(r"(<h[23][^>]*>.*?</h[23]>)", body, flags=re.S)
    out, open_lang = [], None
    for piece in pieces:
        h = re.match(r"<h([23])[^>]*>(.*?)</h[23]>", piece, re.S)
        if h:
            if open_lang:
                out.append("</section>\n")
                open_lang = None
            title = re.sub(r"<[^>]+>", "", h.group(2)).strip()
            section_lang = {"English": "en", "简体中文": "zh-CN"}.get(title) if h.group(1) == "3" else None
            if section_lang:
                out.append('<section lang="%s">\n' % section_lang)
                open_lang = section_lang
        out.append(piece)
    if open_lang:
        out.append("</section>\n")
    return "".join(out)


def relative(from_page, to_page):
    return posixpath.relpath(to_page, posixpath.dirname(from_page) or ".")


def rewrite_links(page_md, body, pages, anchors):
    """Turns links to packaged Markdown pages into links to their HTML pages, anchors kept. A
    relative link to anything the package does not hold is an error: it would be dead in the zip."""
    page = html_name(page_md)

    def fix(m):
        href = html.unescape(m.group(1))
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", href):
            return m.group(0)  # http:, https:, mailto: stay as they are
        path, _, frag = href.partition("#")
        frag = urllib.parse.unquote(frag)  # cmark-gfm percent-encodes a Chinese heading's anchor
        target_md = posixpath.normpath(posixpath.join(posixpath.dirname(page_md), path)) if path else page_md
        if target_md not in pages:
            raise PackageError("%s links to %s, which the package does not hold" % (page_md, href))
        if frag and frag not in anchors[target_md]:
            raise PackageError("%s links to %s, which has no heading #%s" % (page_md, target_md, frag))
        new = (relative(page, html_name(target_md)) if path else "") + ("#" + frag if frag else "")
        return 'href="%s"' % html.escape(new)

    return re.sub(r'href="([^"]*)"', fix, body)


def nav(page, version, pages):
    links = [("zh/first-formula", "第一个公式", "zh-CN"), ("zh/reference", "中文说明", "zh-CN"),
             ("zh/troubleshooting", "出了问题怎么办", "zh-CN"), ("first-formula", "First formula", "en"),
             ("reference", "English reference", "en"), ("troubleshooting", "Troubleshooting", "en")]
    items = ["OrvDll %s" % version]
    for name, label, lang in links:
        md = "docs/%s.md" % name
        if md in pages:
            items.append('<a href="%s" lang="%s">%s</a>' % (relative(page, html_name(md)), lang, label))
    if "CHANGELOG.md" in pages:
        items.append('<a href="%s"><span lang="zh-CN">更新记录</span> <span lang="en">Changelog</span></a>'
                     % relative(page, "CHANGELOG.html"))
    return "<nav>" + " · ".join(items) + "</nav>\n"


def html_pages(version):
    """{path in the package: bytes} for every Markdown page."""
    pages = markdown_sources()
    bodies, anchors = {}, {}
    for md in pages:
        bodies[md], anchors[md] = heading_ids(render(md))
    out = {}
    for md in pages:
        page = html_name(md)
        lang = "zh-CN" if "/zh/" in "/" + md else "en"
        body = rewrite_links(md, bodies[md], pages, anchors)
        body = mark_languages(md, join_wide_lines(body), lang)
        title = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.S)
        title = re.sub(r"<[^>]+>", "", title.group(1)) if title else md
        text = ('<!DOCTYPE html>\n<html lang="%s">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
                '<style>\n%s\n</style>\n</head>\n<body>\n%s%s</body>\n</html>\n'
                % (lang, title, STYLE, nav(page, version, pages), body))
        out[page] = text.encode("utf-8")
    return out


def readme(version):
    """README.txt for Windows: UTF-8 with a byte-order mark (so Notepad on a Chinese system does
    not take it for GBK) and CR LF line ends."""
    text = open(os.path.join(ROOT, "res", "README.txt"), encoding="utf-8").read()
    text = text.replace("@VERSION@", version)
    return b"\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def zip_time(epoch):
    t = time.gmtime(max(epoch, 315532800))  # zip dates start in 1980
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def build(build_dir, version, epoch, out):
    files = {}
    for name in BINARIES:
        with open(os.path.join(build_dir, name), "rb") as f:
            files[name] = f.read()
    files["README.txt"] = readme(version)
    files.update(html_pages(version))
    # For Windows: CR LF line ends and the paths with backslashes, as the files are named there.
    sums = "".join("%s  %s\r\n" % (hashlib.sha256(files[n]).hexdigest(), n.replace("/", "\\"))
                   for n in sorted(files))
    files["SHA256SUMS"] = sums.encode("ascii")

    folder = "OrvDll-%s-win32/" % version
    stamp = zip_time(epoch)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(folder + name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100644 if not name.endswith(".exe") else 0o100755) << 16
            z.writestr(info, files[name], compresslevel=9)
    os.replace(tmp, out)
    return sorted(files)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--epoch", required=True, type=int)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    try:
        names = build(args.build, args.version, args.epoch, args.out)
    except (PackageError, OSError) as e:
        print("package:", e, file=sys.stderr)
        return 1
    print("package: %s (%d files)" % (args.out, len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
