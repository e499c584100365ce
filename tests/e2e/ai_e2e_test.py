"""End to end: AI suggestions and explanations in the real program
(build*/tessarine, a build made for testing) against the fake AI backend of
ai_backend.py, whose address, token and certificate authority the program
takes from the environment (TESSARINE_AI_BACKEND_URL, TESSARINE_AI_TOKEN,
TESSARINE_AI_CA_FILE).

Each case picks a temporary folder on the start screen and scans it (inside
the program's home folder, a temporary one too, where the review looks): a
project with two large folders that the AI work reviews, "node_modules" (two
60 MiB files, next to package.json) and "target" (110 MiB, next to
Cargo.toml).

- test_suggestions_are_reviewed: the Suggestions tab lists the reviewed items with
  the backend's texts, after one rank and one review request.
- test_no_backend_no_request: with no backend address the tab says the service is
  unavailable and the fake backend receives nothing.
- test_explain_then_hide: "What is this?" on "node_modules" shows the backend's
  explanation; hiding the folder (confirmed) removes it from the suggestions
  and lists it under Hidden.

The program's path comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ai_backend import FakeAiBackend, explain_text  # noqa: E402
from page_steps import pick_folder_and_scan, screenshot  # noqa: E402
from tree_files import allocate, write  # noqa: E402
from webdriver import ELEMENT_KEY, Environment  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024
TOKEN = "e2e-token"

# The sidebar's tab buttons, in their order.
CONTENTS, SUGGESTIONS, HIDDEN = (".sidebar-tabs .sidebar-tab:nth-child(%d)" % n for n in (1, 2, 3))

# The item menu's entries go to the page instead of a native pop-up; the last
# menu's entries are kept in window.__entries.
MENU_HOOK = """
window.__entries = null;
window.__TESSARINE_E2E_MENU__ = (target, kind, entries) => { window.__entries = entries; };
return true;
"""

# Opens the item menu of the element arguments[0] as a right-click does (a
# contextmenu event at its middle).
CONTEXT_MENU = """
const box = arguments[0].getBoundingClientRect();
arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
    clientX: box.x + box.width / 2, clientY: box.y + box.height / 2}));
return true;
"""

# Runs the entry of the last item menu whose text is arguments[0]; whether there was one.
CHOOSE = """
const entry = (window.__entries || []).find((e) => e.text === arguments[0] && e.enabled);
if (entry) entry.action();
return !!entry;
"""

# {rows: {path: text}} of the Suggestions tab once a review is done, else null.
SUGGESTIONS_SHOWN = """
const tab = document.querySelector('.suggestions-tab');
if (!tab || tab.getAttribute('aria-busy') !== 'false' || !tab.querySelector('.review-result')) return null;
return {rows: Object.fromEntries(Array.from(tab.querySelectorAll('.suggestion-row:not(.trash-card)'),
    (row) => [row.getAttribute('aria-label'), row.querySelector('.suggestion-what').textContent]))};
"""


def row(name):
    """The CSS selector of a child-list row by its item's name."""
    return '.child-list > li[aria-label^="%s, "]' % name


def make_folder(test):
    """A temporary home folder, removed after the test, and the project in it."""
    home = tempfile.mkdtemp(prefix="tessarine-e2e-ai-home-")
    test.addCleanup(shutil.rmtree, home, True)
    folder = os.path.join(home, "project")
    write(os.path.join(folder, "package.json"), 100)
    write(os.path.join(folder, "Cargo.toml"), 100)
    allocate(os.path.join(folder, "node_modules", "a.bin"), 60 * MiB)
    allocate(os.path.join(folder, "node_modules", "b.bin"), 60 * MiB)
    allocate(os.path.join(folder, "target", "debug.bin"), 110 * MiB)
    return home, folder


class AiInTheWindow(unittest.TestCase):
    def setUp(self):
        self.home, self.folder = make_folder(self)
        self.modules = os.path.join(self.folder, "node_modules")
        self.target = os.path.join(self.folder, "target")
        self.backend = FakeAiBackend()
        self.enterContext(self.backend)

    def environment(self, with_address=True):
        env = self.enterContext(Environment())
        env.env["HOME"] = self.home
        env.env["TESSARINE_AI_BACKEND_URL"] = self.backend.origin if with_address else ""
        env.env["TESSARINE_AI_TOKEN"] = TOKEN
        env.env["TESSARINE_AI_CA_FILE"] = self.backend.ca_file
        return env

    def scan(self, s):
        s.set_window_rect(width=1200, height=800)
        s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
        pick_folder_and_scan(s, self.folder)
        s.wait_for("return !!document.querySelector(arguments[0])", 60, row("node_modules"))
        s.wait_for("return !document.querySelector(arguments[0]).disabled", 60, SUGGESTIONS)

    def suggestions(self, s):
        s.click(s.find(SUGGESTIONS))
        return s.wait_for(SUGGESTIONS_SHOWN, 60)["rows"]

    def menu_entry(self, s, name, text):
        """Opens the item menu of the Contents row `name` and runs the entry `text`."""
        s.click(s.find(CONTENTS))
        self.assertTrue(s.execute(MENU_HOOK))
        s.wait_for("return !!document.querySelector(arguments[0])", 20, row(name))
        s.execute(CONTEXT_MENU, {ELEMENT_KEY: s.find(row(name))})
        s.wait_for("return !!window.__entries", 20)
        self.assertTrue(s.execute(CHOOSE, text), text)

    def test_suggestions_are_reviewed(self):
        with self.environment().session(BINARY, ["--automation"]) as s:
            self.scan(s)
            shown = self.suggestions(s)
            self.assertEqual(sorted(shown), [self.modules, self.target])
            for text in shown.values():
                self.assertRegex(text, r"^Reviewed by the fake backend: item \d+$")
            self.assertEqual(self.backend.paths(), ["/v1/rank", "/v1/review"])
            for _, headers, body in self.backend.requests():
                self.assertEqual(headers.get("authorization"), "Bearer " + TOKEN)
                self.assertEqual(body["lang"], "en")
            screenshot(s, "e2e-ai-suggestions.png")
            self.assertEqual(s.console_errors(), [])

    def test_no_backend_no_request(self):
        with self.environment(with_address=False).session(BINARY, ["--automation"]) as s:
            self.scan(s)
            s.click(s.find(SUGGESTIONS))
            alert = s.wait_for("return document.querySelector('.suggestions-tab .ai-error')?.textContent", 60)
            self.assertEqual(alert, "AI explanations aren’t available right now.")
            screenshot(s, "e2e-ai-unavailable.png")
        self.assertEqual(self.backend.requests(), [])

    def test_explain_then_hide(self):
        with self.environment().session(BINARY, ["--automation"]) as s:
            self.scan(s)
            self.assertIn(self.modules, self.suggestions(s))

            self.menu_entry(s, "node_modules", "What is this?")
            what = s.wait_for(
                "return document.querySelector('.explanation-panel .explanation-section[aria-label=\"'"
                " + arguments[0] + '\"] .explanation-what')?.textContent", 60, self.modules)
            explained = [body for path, _, body in self.backend.requests() if path == "/v1/explain"]
            self.assertEqual(len(explained), 1)
            self.assertEqual(what, explain_text(explained[0]["metadata"]["i"]))
            screenshot(s, "e2e-ai-explanation.png")

            self.menu_entry(s, "node_modules", "Hide")
            dialog = s.wait_for("return document.querySelector('[role=dialog] .hide-path')?.textContent", 20)
            self.assertEqual(dialog, self.modules)
            s.click(s.find("[role=dialog] .dialog-buttons .kit-button-primary"))
            s.wait_for("return !document.querySelector('[role=dialog] .hide-path')", 20)

            s.click(s.find(SUGGESTIONS))
            shown = s.wait_for("const r = (() => {" + SUGGESTIONS_SHOWN + "})();"
                               " return r && !(arguments[0] in r.rows) && r.rows;", 30, self.modules)
            self.assertEqual(list(shown), [self.target])
            s.click(s.find(HIDDEN))
            hidden = s.wait_for("return Array.from(document.querySelectorAll('.hidden-row'),"
                                " (r) => r.textContent).join('\\n') || null", 20)
            self.assertIn(self.modules, hidden)
            screenshot(s, "e2e-ai-hidden.png")
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
