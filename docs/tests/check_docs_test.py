#!/usr/bin/env python3
"""The documentation checker on small trees: each case a tree and the faults
it must report (none for a sound tree)."""
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_docs  # noqa: E402

SOUND_README = """# Tool

![window](docs/shot.png)

## Programs

| Program | What it is for | Start | Guide |
|---|---|---|---|
| `vandr-one` | one | `vandr-one` | [guide](docs/programs/vandr-one.md) |

See [the part on files](docs/programs/vandr-one.md#its-files-and-folders) and [below](#programs).
"""

SOUND_GUIDE = """# `vandr-one`

Back to the [README](../../README.md).

## Its files and folders

```
[not a link](nowhere.md)
```
Text with `[no link](nowhere.md)` in code.

Built by `cmake --build build
--target vandr-one` in the source tree:

```console
$ vandr-one --version
vandr-one 1
$ echo vandr-one \\
    is run above
```
"""


def tree(test, files):
    root = Path(tempfile.mkdtemp(prefix="vandr-docs-check-"))
    test.addCleanup(shutil.rmtree, root)
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")
    return root


def sound(**changes):
    files = {
        "README.md": SOUND_README,
        "docs/programs/vandr-one.md": SOUND_GUIDE,
        "docs/shot.png": b"\x89PNG",
        "core/bin/vandr-one.cpp": "int main() {}\n",
    }
    files.update(changes)
    return files


class CheckDocs(unittest.TestCase):
    def faults(self, files):
        root = tree(self, files)
        return check_docs.check_links(root) + check_docs.check_programs(root) + check_docs.check_guides_build(root)

    def test_sound_tree_passes(self):
        self.assertEqual(self.faults(sound()), [])

    def test_each_fault_is_reported(self):
        cases = [
            ("missing image", sound(**{"README.md": SOUND_README.replace("docs/shot.png", "docs/gone.png")}),
             "docs/gone.png: no such file"),
            ("missing heading", sound(**{"docs/programs/vandr-one.md": SOUND_GUIDE.replace("## Its files", "## The files")}),
             "no heading #its-files-and-folders"),
            ("missing same-page heading", sound(**{"README.md": SOUND_README.replace("(#programs)", "(#usage)")}),
             "#usage: no heading #usage"),
            ("guide's broken link", sound(**{"docs/programs/vandr-one.md": SOUND_GUIDE.replace("../../README.md", "../README.md")}),
             "docs/programs/vandr-one.md:3: ../README.md: no such file"),
            ("link out of the tree", sound(**{"docs/programs/vandr-one.md": SOUND_GUIDE.replace("../../README.md", "../../../x.md")}),
             "leaves the repository"),
            ("absolute link", sound(**{"docs/programs/vandr-one.md": SOUND_GUIDE.replace("../../README.md", "/README.md")}),
             "must be relative"),
            ("program without a guide", {k: v for k, v in sound().items() if k != "docs/programs/vandr-one.md"},
             "vandr-one: no guide docs/programs/vandr-one.md"),
            ("row without its guide's link", sound(**{"README.md": SOUND_README.replace("[guide](docs/programs/vandr-one.md)", "guide")}),
             "does not link its guide"),
            ("built program left out of the table", sound(**{"core/bin/vandr-two.cpp": "int main() {}\n"}),
             "does not name vandr-two"),
            ("no table at all", sound(**{"README.md": "# Tool\n"}),
             "no table of programs"),
            ("a program run without a word on building it",
             sound(**{"docs/programs/vandr-one.md": SOUND_GUIDE.replace("--target vandr-one", "--target vandr-two")}),
             "docs/programs/vandr-one.md:16: the examples run vandr-one, but the guide does not say how to build it"),
            ("another program of the build, run on a continued line",
             sound(**{"core/bin/vandr-three.cpp": "int main() {}\n",
                      "README.md": SOUND_README.replace("| `vandr-one` |", "| `vandr-three` | three | x | [guide](docs/programs/vandr-three.md) |\n| `vandr-one` |", 1),
                      "docs/programs/vandr-three.md": "# three\n",
                      "docs/programs/vandr-one.md": SOUND_GUIDE.replace("is run above", "then vandr-three")}),
             "docs/programs/vandr-one.md:19: the examples run vandr-three, but"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                faults = self.faults(files)
                self.assertTrue(any(expected in f for f in faults), faults)

    def test_a_program_an_example_runs_before_its_build_line_is_refused(self):
        build = "Built by `cmake --build build --target vandr-one` in the source tree.\n\n"
        example = "```console\n$ vandr-one --version\nvandr-one 1\n```\n\n"
        later = "the examples run vandr-one here, but the guide says how to build it only at line"
        top = "# `vandr-one`\n\n## Its files and folders\n\n"
        cases = [  # the guide, and the fault or None
            ("built first", top + build + example, None),
            ("built after the example", top + example + build,
             f"vandr-one.md:6: {later} 10, so a reader following it has no vandr-one yet: move that build line"),
            ("built first only as another program's package",
             top + "`cmake --build build --target vandr-one_package` makes its package.\n\n" + example + build,
             f"vandr-one.md:8: {later} 12"),
            ("built in an earlier example", top + "```console\n$ cmake --build build --target vandr-one\n```\n\n" + example,
             None),
            ("built in the same example, first",
             top + "```console\n$ cmake --build build --target vandr-one && vandr-one --version\n...\n```\n", None),
            ("a build line going on over a line break, after the example",
             top + example + "`cmake --build build\n--target vandr-one`\n", f"vandr-one.md:6: {later} 10"),
        ]
        for name, guide, expected in cases:
            with self.subTest(name):
                faults = self.faults(sound(**{"docs/programs/vandr-one.md": guide}))
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(expected, faults[0])

    def test_headings_with_code_and_repeats_have_github_anchors(self):
        page = "# `vandrctl`: the operator's tool\n## Exit codes\n## Exit codes\n"
        root = tree(self, {"a.md": page})
        self.assertEqual(check_docs.anchors(root / "a.md"),
                         {"vandrctl-the-operators-tool", "exit-codes", "exit-codes-1"})


if __name__ == "__main__":
    unittest.main()
