"""Steps on the main page of the real program that several end-to-end tests
take, over a webdriver.Session."""

# Makes the start screen's folder picker answer `arguments[0]` (the test hook
# in place of the system's folder dialog).
PICK_FOLDER = """
const folder = arguments[0];
window.__TESSARINE_E2E_PICK_FOLDER__ = (start) => { window.__pickedFrom = start; return folder; };
return true;
"""

# Resolves after two frames have been drawn, so that a screenshot shows the
# page as it is now rather than the last frame painted before.
SETTLE = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));
"""


def screenshot(session, name):
    """A screenshot of the page as drawn now, under the artifacts folder; its path."""
    session.execute_async(SETTLE)
    return session.screenshot(name)


def pick_folder_and_scan(session, folder):
    """On the start screen: chooses `folder` through "Another folder…", starts
    the scan and waits until the start screen has gone."""
    assert session.execute(PICK_FOLDER, folder)
    session.click(session.find(".start-rows .target-row:last-child"))
    session.wait_for("return document.querySelector('.start-rows .target-row:last-child .target-hint')"
                     "?.textContent === arguments[0]", 10, folder)
    session.click(session.find(".start-scan"))
    session.wait_for("return !document.querySelector('.start-screen')", 30)
