#!/usr/bin/python3
"""Walks Tunnelry through its whole flow the way a person with a screen
reader does: every control is found through the desktop accessibility
interface (AT-SPI) by its role and accessible name, every key goes in through
AT-SPI's keyboard synthesis, nothing touches the widgets in any other way.

    flow-walk.py BUILD [--check] [--screenshots DIR]

Runs against the demo provider that the caller has started (scripts/
auto-session.sh), on the X display in DISPLAY, on a session bus with the
accessibility bus available. Each step prints what it did and each status
the window shows; with --screenshots it saves DIR/NN-step.png after each
step. With --check it also checks what a test checks (Tab order, that no Tab
reaches client.conf); any failure ends the walk with status 1.

The walk is a list of steps (STEPS at the end); a step is a function taking
the Walk, so that a new step is one function and one line in that list.
"""
import os
import signal
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

XK_TAB = 0xFF09
XK_RETURN = 0xFF0D
SHIFT_MASK = 1
CONTROL_MASK = 4


class WalkFailed(Exception):
    pass


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def states_of(node):
    try:
        return node.get_state_set()
    except Exception:
        return None


def showing(node):
    states = states_of(node)
    return states is not None and states.contains(Atspi.StateType.SHOWING)


def walk_tree(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk_tree(child, depth + 1)


def length_of(node):
    """How many characters a field holds; a password field shows no text."""
    try:
        return Atspi.Text.get_character_count(node)
    except Exception:
        return 0


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return None


class Walk:
    def __init__(self, build, check, screenshots):
        self.build = build
        self.check = check
        self.screenshots = screenshots
        self.binary = os.path.join(build, "bin", "tunnelry")
        self.config_path = os.path.join(build, "resources", "client.conf")
        self.log_folder = os.path.join(build, "flow-logs")
        os.makedirs(self.log_folder, exist_ok=True)
        if screenshots:
            os.makedirs(screenshots, exist_ok=True)
        self.process = None
        self.app = None
        self.step_number = 0
        self.last_status = None
        self.starts = 0

    # --- the program -------------------------------------------------------

    def start(self, *arguments):
        self.starts += 1
        log = open(os.path.join(self.log_folder, "tunnelry-%d.log" % self.starts), "wb")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return subprocess.Popen([self.binary, *arguments], stdout=log, stderr=subprocess.STDOUT, env=env)

    def launch(self):
        self.process = self.start()
        self.app = self.wait_for(self.find_app, "Tunnelry on the accessibility bus", 60)
        self.window = self.wait_for(self.find_window, "its window", 30)
        # The display of a check has no window manager to give a new window
        # the keyboard; a click on the window's heading does, as on any desktop.
        heading = self.wait_for(lambda: self.find("label", "Tunnelry"), "the window's heading", 10)
        box = Atspi.Component.get_extents(heading, Atspi.CoordType.SCREEN)
        Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")

    def find_window(self):
        for i in range(self.app.get_child_count()):
            window = self.app.get_child_at_index(i)
            if window is not None and name_of(window) == "Tunnelry" and showing(window):
                return window
        return None

    def find_app(self):
        if self.process.poll() is not None:
            raise WalkFailed("Tunnelry ended with status %s before its window appeared" % self.process.returncode)
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            try:
                pid = app.get_process_id()
            except Exception:
                continue
            if pid == self.process.pid:
                return app
        return None

    def quit_by_keyboard(self):
        self.keys_with_modifier(CONTROL_MASK, "q")
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise WalkFailed("Ctrl+Q did not end Tunnelry")
        self.expect(status == 0, "Tunnelry ended with status 0 (it ended with %s)" % status)
        self.process = None
        self.app = None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()

    # --- finding things ----------------------------------------------------

    def find(self, role, name=None, description=None, root=None):
        for node in walk_tree(root or self.app):
            if role_of(node) != role or not showing(node):
                continue
            if name is not None and name_of(node) != name:
                continue
            if description is not None and (node.get_description() or "") != description:
                continue
            return node
        return None

    def control(self, role, name):
        node = self.find(role, name)
        if node is None:
            raise WalkFailed("no %s named %r is shown" % (role, name))
        return node

    def focused(self):
        for node in walk_tree(self.app):
            states = states_of(node)
            if states is not None and states.contains(Atspi.StateType.FOCUSED) and showing(node):
                return node
        return None

    def focused_label(self):
        node = self.focused()
        return "(nothing)" if node is None else "%s %r" % (role_of(node), name_of(node))

    def status(self):
        label = self.find("label", description="Connection status")
        return None if label is None else name_of(label)

    def wait_for(self, condition, what, seconds=20):
        deadline = time.monotonic() + seconds
        while True:
            result = condition()
            self.report_status()
            if result:
                return result
            if time.monotonic() > deadline:
                raise WalkFailed("waited %d s for %s" % (seconds, what))
            time.sleep(0.2)

    def report_status(self):
        if self.app is None:
            return
        status = self.status()
        if status is not None and status != self.last_status:
            print("  status: %s" % status, flush=True)
            self.last_status = status

    # --- doing things ------------------------------------------------------

    def press(self, role, name):
        node = self.control(role, name)
        names = [Atspi.Action.get_action_name(node, i).lower() for i in range(Atspi.Action.get_n_actions(node))]
        index = next((i for i, n in enumerate(names) if n in ("press", "click", "activate")), 0)
        Atspi.Action.do_action(node, index)

    def key(self, keysym):
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
        time.sleep(0.15)

    def type_text(self, text):
        Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
        time.sleep(0.3)

    def keys_with_modifier(self, mask, text=None, keysym=None):
        Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.LOCKMODIFIERS)
        try:
            if keysym is not None:
                Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
            else:
                Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
        finally:
            Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
        time.sleep(0.15)

    def tab_cycle(self, backwards=False):
        """The controls that Tab (Shift+Tab) visits, from the focus round to it."""
        first = self.focused_label()
        seen = [first]
        for _ in range(20):
            if backwards:
                self.keys_with_modifier(SHIFT_MASK, keysym=XK_TAB)
            else:
                self.key(XK_TAB)
            before = seen[-1]
            try:
                now = self.wait_for(lambda: self.focused_label() != before and self.focused_label(),
                                    "the focus to leave %s" % before, 5)
            except WalkFailed:
                raise WalkFailed("Tab left the focus in %s after %s" % (before, seen))
            if now == first:
                return seen
            seen.append(now)
        raise WalkFailed("Tab never came back to %s: %s" % (first, seen))

    # --- checks and records ------------------------------------------------

    def dump(self, node=None, depth=0):
        node = node or self.app
        states = states_of(node)
        shown = "shown" if showing(node) else "hidden"
        focused = " focused" if states is not None and states.contains(Atspi.StateType.FOCUSED) else ""
        print("  %s%s %r (%s%s)" % ("  " * depth, role_of(node), name_of(node), shown, focused), flush=True)
        if depth < 12:
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    self.dump(child, depth + 1)

    def expect(self, condition, what):
        if not condition:
            raise WalkFailed(what)
        if self.check:
            print("  ok: %s" % what, flush=True)

    def screenshot(self):
        if not self.screenshots or self.app is None:
            return
        step = STEPS[self.step_number - 1][0]
        x, y, width, height = 0, 0, 0, 0
        try:
            extents = Atspi.Component.get_extents(self.window, Atspi.CoordType.SCREEN)
            x, y, width, height = extents.x, extents.y, extents.width, extents.height
        except Exception:
            pass
        path = os.path.join(self.screenshots, "%02d-%s.png" % (self.step_number, step))
        crop = ["-crop", "%dx%d+%d+%d" % (width, height, max(x, 0), max(y, 0)), "+repage"] if width > 0 else []
        subprocess.run(["import", "-silent", "-window", "root", *crop, path], check=False)
        print("  screenshot: %s" % path, flush=True)


# --- the steps ---------------------------------------------------------------

def first_launch(w):
    w.launch()
    w.wait_for(lambda: w.find("text", "One-time code"), "the one-time-code view")
    w.expect(w.find("text", "User name") is None, "the one-time-code view hides the account fields")
    focus = w.wait_for(lambda: w.focused_label() == "text 'One-time code'" and w.focused_label(),
                       "the focus in the code field", 10)
    w.expect(focus == "text 'One-time code'", "the first focus is the code field")


def tab_order_of_the_one_time_code_view(w):
    config_before = open(w.config_path, "rb").read()
    forwards = w.tab_cycle()
    w.expect(forwards == ["text 'One-time code'", "push button 'Get account'",
                          "push button 'I have an account: configure manually'", "text 'OpenVPN configuration'"],
             "Tab walks the code field, Get account, configure manually, the configuration: %s" % forwards)
    backwards = w.tab_cycle(backwards=True)
    w.expect(backwards == [forwards[0]] + forwards[:0:-1], "Shift+Tab walks them backwards: %s" % backwards)
    w.config_after_tabs = config_before


def type_the_code(w):
    w.type_text("demo")
    field = w.control("text", "One-time code")
    w.wait_for(lambda: text_of(field) == "demo", "the code typed into the field", 10)
    w.expect(text_of(field) == "demo", "the code field shows the code typed")


def get_account(w):
    w.press("push button", "Get account")
    user = w.wait_for(lambda: w.find("text", "User name"), "the full view", 30)
    w.expect(text_of(user) == "demo", "the account's user name is in its field")
    password = w.control("password text", "Password")
    w.expect(length_of(password) >= 16, "the password is in its field (%d characters)" % length_of(password))
    w.expect(w.find("text", "One-time code") is None, "the one-time-code view is gone")
    w.wait_for(lambda: w.focused_label() == "text 'User name'", "the focus in the user name", 10)
    w.expect(w.status() == "Ready", "the status says Ready")


def tab_order_of_the_full_view(w):
    w.control("text", "Server from activation link").grab_focus()
    w.wait_for(lambda: w.focused_label() == "text 'Server from activation link'", "the focus on the server text")
    forwards = w.tab_cycle()
    w.expect(forwards == ["text 'Server from activation link'", "combo box 'Server'", "text 'User name'",
                          "password text 'Password'", "radio button 'Port 1194'", "push button 'Connect'",
                          "text 'Log'", "text 'OpenVPN configuration'"],
             "Tab walks the full view in its order: %s" % forwards)
    backwards = w.tab_cycle(backwards=True)
    w.expect(backwards == [forwards[0]] + forwards[:0:-1], "Shift+Tab walks it backwards: %s" % backwards)
    port = w.find("panel", "Port") or w.find("grouping", "Port")
    w.expect(port is not None, "the port choices stand in a group named Port")


def connect(w):
    w.press("push button", "Connect")
    w.wait_for(lambda: w.status() == "Connecting . . .", "Connecting . . .", 20)
    w.expect(w.find("push button", "Connect (connecting)") is not None,
             "while connecting the untitled button is named Connect (connecting)")


def connected(w):
    w.wait_for(lambda: w.status() == "Connected", "Connected", 90)
    w.expect(w.find("push button", "Disconnect") is not None, "the button says Disconnect")
    written = open(w.config_path, "rb").read()
    w.expect(written == w.config_after_tabs, "no Tab reached client.conf: Connect wrote the configuration unchanged")
    look_up_through_the_tunnel(w)


# The demo's name server, pushed by its OpenVPN servers, answers a name of
# its own at the tunnel's end while the tunnel is up, and nobody answers it
# once the tunnel is down.
DEMO_NAME = "welcome.demo.localhost"


def lookup(name):
    result = subprocess.run(["getent", "ahostsv4", name], capture_output=True, text=True)
    return result.stdout.split()[0] if result.returncode == 0 and result.stdout else None


def look_up_through_the_tunnel(w):
    address = w.wait_for(lambda: lookup(DEMO_NAME), "%s through the tunnel" % DEMO_NAME, 20)
    print("  lookup through the tunnel: %s is %s" % (DEMO_NAME, address), flush=True)
    w.expect(address == "10.8.0.1", "the tunnel's name server answers %s with 10.8.0.1" % DEMO_NAME)


def lookup_after_the_tunnel(w):
    w.wait_for(lambda: lookup(DEMO_NAME) is None, "%s unknown again" % DEMO_NAME, 20)
    print("  after the tunnel: %s is unknown again" % DEMO_NAME, flush=True)


def disconnect(w):
    w.press("push button", "Disconnect")
    w.wait_for(lambda: w.status() == "Ready", "Ready", 60)
    w.expect(w.find("push button", "Connect") is not None, "the button says Connect again")
    lookup_after_the_tunnel(w)


def activation_link_to_the_running_window(w):
    second = w.start("tnyvpn://demo&us")
    try:
        status = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        raise WalkFailed("the second start did not hand its link over and end")
    w.expect(status == 0, "the second start handed its link over and ended with 0")
    field = w.control("text", "Server from activation link")
    w.wait_for(lambda: (text_of(field) or "").startswith("us."), "the link's server in the running window", 30)
    w.expect(text_of(w.control("text", "User name")) == "demo", "the running window took the link's account")


def quit_by_keyboard(w):
    w.screenshot()  # the window as it is left, since after the step there is none
    w.quit_by_keyboard()


def relaunch_restores_the_account(w):
    w.launch()
    user = w.wait_for(lambda: w.find("text", "User name"), "the full view at launch", 60)
    w.wait_for(lambda: w.status() == "Ready", "Ready", 60)
    w.expect(text_of(user) == "demo", "the stored user name is restored")
    w.expect(length_of(w.control("password text", "Password")) >= 16, "the stored password is restored")
    combo = w.control("combo box", "Server")
    w.expect(any((text_of(n) or "").startswith("us.") or (text_of(n) or "") == "127.0.0.1"
                 for n in walk_tree(combo) if role_of(n) == "text"), "the stored server is in the combo box")
    w.expect(w.find("text", "One-time code") is None, "the full view is shown")
    w.wait_for(lambda: w.focused_label() == "text 'User name'", "the focus in the user name", 10)


STEPS = [
    ("launch", first_launch),
    ("tab-one-time-code-view", tab_order_of_the_one_time_code_view),
    ("code-typed", type_the_code),
    ("account", get_account),
    ("tab-full-view", tab_order_of_the_full_view),
    ("connecting", connect),
    ("connected", connected),
    ("disconnected", disconnect),
    ("link", activation_link_to_the_running_window),
    ("quit", quit_by_keyboard),
    ("relaunch", relaunch_restores_the_account),
    ("quit-again", quit_by_keyboard),
]


def main(argv):
    build = os.path.abspath(argv[1])
    check = "--check" in argv
    screenshots = argv[argv.index("--screenshots") + 1] if "--screenshots" in argv else None
    Atspi.init()
    walk = Walk(build, check, screenshots)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        for name, step in STEPS:
            walk.step_number += 1
            print("%02d %s" % (walk.step_number, name), flush=True)
            step(walk)
            walk.report_status()
            walk.screenshot()
    except WalkFailed as failure:
        print("FAILED at %s: %s" % (STEPS[walk.step_number - 1][0], failure), flush=True)
        if walk.app is not None:
            print("  focus: %s; status: %s; the window as AT-SPI shows it:" % (walk.focused_label(), walk.status()))
            walk.dump()
        return 1
    finally:
        walk.stop()
    print("The walk went through all %d steps." % len(STEPS), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
