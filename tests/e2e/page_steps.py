"""Steps on the main page of the real program that several end-to-end tests
take, over a webdriver.Session."""

# Makes the start screen's folder picker answer `arguments[0]` (the test hook
# in place of the system's folder dialog).
PICK_FOLDER = """
const folder = arguments[0];
window.__TESSARINE_E2E_PICK_FOLDER__ = (start) => { window.__pickedFrom = start; return folder; };
return true;
"""

# The names of the child list's rows, in order (each row's label begins with
# its name and a comma).
ROW_NAMES = """
return Array.from(document.querySelectorAll('.child-list > li'),
                  (li) => li.getAttribute('aria-label').split(', ')[0]);
"""

# The text of the dialog whose title is arguments[0], or null while there is none.
DIALOG_TEXT = """
const dialog = Array.from(document.querySelectorAll('[role=dialog]')).find(
    (d) => d.querySelector('.dialog-title')?.textContent === arguments[0]);
return dialog ? dialog.textContent : null;
"""

# Resolves after two frames have been drawn, so that a screenshot shows the
# page as it is now rather than the last frame painted before.
SETTLE = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));
"""


# Notes, from now on, when the scan's finish notice ("Scan finished in …")
# shows: it goes by itself six seconds later, which a poll on a loaded
# machine can miss. Installed on the start screen, where no notice shows.
NOTE_FINISH = """
window.__finishObserver?.disconnect();
window.__finishShown = false;
window.__finishObserver = new MutationObserver(() => {
  const toast = document.querySelector('.scan-toast');
  if (toast && toast.textContent.startsWith('Scan finished in')) window.__finishShown = true;
});
window.__finishObserver.observe(document.body, {subtree: true, childList: true, characterData: true});
return true;
"""


def wait_finished(session, timeout=60):
    """Waits until the finish notice has shown since NOTE_FINISH was run
    (pick_folder_and_scan runs it)."""
    session.wait_for("return window.__finishShown === true", timeout)


def screenshot(session, name):
    """A screenshot of the page as drawn now, under the artifacts folder; its path."""
    session.execute_async(SETTLE)
    return session.screenshot(name)


def pick_folder_and_scan(session, folder):
    """On the start screen: chooses `folder` through "Another folder…", starts
    the scan (its finish notice noted, see wait_finished) and waits until the
    start screen has gone."""
    assert session.execute(PICK_FOLDER, folder)
    session.click(session.find(".target-other"))
    session.wait_for("return document.querySelector('.target-other .target-hint')"
                     "?.textContent === arguments[0]", 10, folder)
    assert session.execute(NOTE_FINISH)
    session.click(session.find(".start-scan"))
    session.wait_for("return !document.querySelector('.start-screen')", 30)


def scan_from_start(session, folder):
    """Once the start screen is loaded, scans `folder` through "Another
    folder…" and waits until the scan has finished."""
    session.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
    pick_folder_and_scan(session, folder)
    wait_finished(session)
