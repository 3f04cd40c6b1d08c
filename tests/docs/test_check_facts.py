"""Tests of check_facts.py on a small page pair: a faithful translation passes however its prose
is worded, and each kind of drift (a function, an operation row, a result value, an example, a
number, a link) fails."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_facts  # noqa: E402

ENGLISH = """English version · [简体中文版](zh/demo.md)

# OrvDEMO — a demo function

`OrvDEMO(operation, slot)` works on the current stock; see [the rules](reference.md).
Values are rounded, halves to even: 2.5 → 2. It writes `USERDATA\\OrvData` and answers −1 on failure.

| Operation | Does | Result |
|---|---|---|
| 1 | stores | 1 when stored |
| 2 | reads | the number, or 0 |

## OrvDEMO2(a) — another one

Example:

```
X := OrvDEMO(1, 7);     {keep it}
Y := OrvDEMO2(3);
```
"""

CHINESE = """简体中文版 · [English version](../demo.md)

# OrvDEMO — 演示函数

`OrvDEMO(operation, slot)`（操作, 存储位）作用于当前股票，规则见[通用规则](reference.md)。数值按四舍六入五成双取整：
2.5 → 2。它写入 `USERDATA\\OrvData`，失败时返回 −1。

| 操作 | 作用 | 返回值 |
|---|---|---|
| 1 | 保存 | 保存时为 1 |
| 2 | 读取 | 该数，或 0 |

## OrvDEMO2(a) — 另一个函数

示例：

```
X := OrvDEMO(1, 7);     {把它记下}
Y := OrvDEMO2(3);
```
"""


def check(zh, en=ENGLISH):
    switch = [(check_facts.Page(en), "zh/demo.md", "en"), (check_facts.Page(zh), "../demo.md", "zh")]
    return check_facts.compare(en, zh, "en", "zh", lambda t: None if t == "zh/demo.md" else t, switch)


class CheckFacts(unittest.TestCase):
    def test_a_faithful_translation_passes(self):
        self.assertEqual(check(CHINESE), [])

    def test_reworded_prose_and_extra_explanations_pass(self):
        zh = CHINESE.replace("作用于当前股票", "处理公式正在计算的那只股票（例如 SH600000 或第 3 只）")
        self.assertEqual(check(zh), [])

    def test_drift_fails(self):
        cases = {
            "a function left out": (CHINESE.replace("`OrvDEMO(operation, slot)`（操作, 存储位）", "它"),
                                    "code span `OrvDEMO(operation, slot)`"),
            "an operation row left out": (CHINESE.replace("| 2 | 读取 | 该数，或 0 |\n", ""),
                                          "has 2 rows, the English one"),
            "a result value changed": (CHINESE.replace("该数，或 0", "该数，或 −2"), "lacks number 0"),
            "a result value moved to another row": (
                CHINESE.replace("保存时为 1 |", "保存时 |").replace("该数，或 0 |", "该数，或 0、1 |"),
                "lacks number 1"),
            "an example line left out": (CHINESE.replace("Y := OrvDEMO2(3);\n", ""),
                                         "example line `Y := OrvDEMO2(3);`"),
            "an example changed": (CHINESE.replace("OrvDEMO(1, 7)", "OrvDEMO(1, 8)"), "example line"),
            "a number in the prose left out": (CHINESE.replace("失败时返回 −1", "失败时返回负数"), "number -1"),
            "a name in the prose left out": (CHINESE.replace("## OrvDEMO2(a)", "## 第二个"), "OrvDEMO2"),
            "a heading left out": (CHINESE.replace("## OrvDEMO2(a) — 另一个函数\n", ""), "headings of level 2"),
            "a link left out": (CHINESE.replace("[通用规则](reference.md)", "通用规则"), "link reference.md"),
            "the language link left out": (CHINESE.replace("[English version](../demo.md)", "English version"),
                                           "other language's page ../demo.md"),
        }
        for what, (zh, expect) in cases.items():
            with self.subTest(what):
                problems = check(zh)
                self.assertTrue(any(expect in p for p in problems), "%s: %s" % (what, problems))

    def test_an_english_page_changed_alone_fails(self):
        en = ENGLISH.replace("| 2 | reads | the number, or 0 |", "| 2 | reads | the number, or 0 |\n| 3 | counts | the count |")
        self.assertTrue(any("rows" in p for p in check(CHINESE, en)))
        en = ENGLISH.replace("answers −1 on failure", "answers −1 on failure and 8888 when asked")
        self.assertTrue(any("number 8888" in p for p in check(CHINESE, en)))

    def test_the_language_link_of_the_english_page_is_checked_too(self):
        en = ENGLISH.replace("[简体中文版](zh/demo.md)", "简体中文版")
        self.assertTrue(any("other language's page zh/demo.md" in p for p in check(CHINESE, en)))

    def test_sections_are_cut_at_the_next_heading_of_their_level(self):
        text = "# T\n## A\nx 1\n### sub\ny 2\n## B\nz 3\n"
        self.assertEqual(check_facts.section(text, "A"), "## A\nx 1\n### sub\ny 2")
        self.assertIsNone(check_facts.section(text, "C"))

    def test_the_tree_passes(self):
        self.assertEqual(check_facts.check_tree(check_facts.ROOT), [])


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join("CheckFacts." + n for n in unittest.TestLoader().getTestCaseNames(CheckFacts)))
        sys.exit(0)
    unittest.main()
