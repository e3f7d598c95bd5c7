#!/usr/bin/python3
"""Walks Tunnelry's one-time-code flow by keyboard while the real Orca screen
reader listens, and checks what Orca says at each step: the fields' names,
the change of view, the status line's changes, and never the password.

    spoken-walk.py BUILD [--check] [--screenshots DIR]

Runs where scripts/flow-walk.py runs (scripts/auto-session.sh starts it for
./run --auto --spoken): the demo provider, an X display, a session bus with
the accessibility bus. Orca speaks through a speech-dispatcher of the walk's
own whose only output module appends every text it is given to a file, the
transcript; the walk prints the transcript of each step and keeps the whole
of it in BUILD/flow-logs/spoken.txt. Any failure ends the walk with status 1.
"""
import os
import runpy
import signal
import subprocess
import sys
import time

from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))
flow = runpy.run_path(os.path.join(HERE, "flow-walk.py"))
Walk, WalkFailed, Atspi = flow["Walk"], flow["WalkFailed"], flow["Atspi"]
XK_TAB, XK_RETURN, CONTROL_MASK = flow["XK_TAB"], flow["XK_RETURN"], flow["CONTROL_MASK"]
XK_SPACE = 0x20
XK_BACKSPACE = 0xFF08
XK_END = 0xFF57

# speech-dispatcher's configuration: one output module, the generic one,
# whose command appends the text to the transcript as Orca gave it (no
# symbols spelt out). The generic module puts
# the text between the single quotes with its own quotes escaped, and cuts a
# text into pieces only at its delimiters, here a character that no text
# holds; no audio goes anywhere (ALSA's null device).
SPEECHD_CONF = """AddModule "transcript" "sd_generic" "transcript.conf"
DefaultModule transcript
LanguageDefaultModule "en" "transcript"
DefaultLanguage "en"
AudioOutputMethod "alsa"
AudioALSADevice "null"
"""
MODULE_CONF = """GenericExecuteSynth "printf '%%s\\\\n' \\'$DATA\\' >> %s"
GenericMaxChunkLength 100000
GenericDelimiters "\x01"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "transcript"
"""


class Speech:
    """speech-dispatcher writing to the transcript, and Orca speaking through it."""

    def __init__(self, folder, log_folder):
        self.folder = folder
        self.log_folder = log_folder
        self.transcript = os.path.join(folder, "spoken.txt")
        self.processes = []

    def start(self):
        conf = os.path.join(self.folder, "speechd")
        os.makedirs(os.path.join(conf, "modules"), exist_ok=True)
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        with open(os.path.join(conf, "modules", "transcript.conf"), "w") as f:
            f.write(MODULE_CONF % self.transcript)
        open(self.transcript, "w").close()
        socket = os.path.join(self.folder, "speechd.sock")
        speechd_log = open(os.path.join(self.log_folder, "speech-dispatcher.log"), "wb")
        self.processes.append(subprocess.Popen(
            ["speech-dispatcher", "-s", "-t", "0", "-C", conf, "-L", self.folder, "-c", "unix_socket", "-S", socket],
            stdout=speechd_log, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            if time.monotonic() > deadline or self.processes[0].poll() is not None:
                raise WalkFailed("speech-dispatcher did not start (see %s)" % speechd_log.name)
            time.sleep(0.1)
        env = dict(os.environ, SPEECHD_ADDRESS="unix_socket:" + socket)
        prefs = os.path.join(self.folder, "orca")
        os.makedirs(prefs, exist_ok=True)
        orca_log = open(os.path.join(self.log_folder, "orca.log"), "wb")
        self.processes.append(subprocess.Popen(
            ["orca", "-u", prefs],
            stdout=orca_log, stderr=subprocess.STDOUT, env=env))

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()

    def lines(self):
        with open(self.transcript, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.strip()]


class TextEvents:
    """Every text change that reaches the accessibility bus: its source's
    role and the text it carries, as a screen reader receives them."""

    def __init__(self):
        self.seen = []
        self.listener = Atspi.EventListener.new(self.heard)
        self.listener.register("object:text-changed")

    def heard(self, event):
        text = event.any_data if isinstance(event.any_data, str) else ""
        self.seen.append((flow["role_of"](event.source), text))

    @staticmethod
    def pump():
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)


class SpokenWalk(Walk):
    def __init__(self, build, check, screenshots):
        super().__init__(build, check, screenshots)
        self.speech = Speech(os.path.join(build, "auto-home"), self.log_folder)
        with open(os.path.join(build, "demo-provider", "password")) as f:
            self.password = f.read().split("\n")[0]
        self.mark = 0
        self.transcript = []  # (step, lines spoken during it)
        self.text_events = TextEvents()

    def wait_for(self, condition, what, seconds=20):
        def pumped():
            self.text_events.pump()
            return condition()
        return super().wait_for(pumped, what, seconds)

    def spoken(self):
        """What Orca said since the step began."""
        return self.speech.lines()[self.mark:]

    def shown(self, lines):
        """The lines as they may be printed: the password, if Orca said it, left out."""
        return [line.replace(self.password, "(the password)") if self.password else line for line in lines]

    def hear(self, words, what, seconds=20):
        """Waits until Orca has said the words (in one line) since the step began."""
        def heard():
            return any(words in line for line in self.spoken())
        self.wait_for(heard, "Orca to say %r (%s); it said %s" % (words, what, self.shown(self.spoken())), seconds)
        self.expect(True, "Orca says %r: %s" % (words, what))

    def end_step(self, name):
        lines = self.spoken()
        self.mark += len(lines)
        self.transcript.append((name, lines))
        print("  spoken: %s" % self.shown(lines), flush=True)


# --- the steps ---------------------------------------------------------------

def orca_starts(w):
    w.speech.start()
    w.hear("Screen reader on", "Orca speaks through the transcript", 60)


def launch(w):
    w.launch()
    w.wait_for(lambda: w.focused_label() == "text 'One-time code'", "the focus in the code field", 20)
    w.hear("One-time code", "the code field by its name")


def type_the_code(w):
    w.type_text("demo")
    field = w.control("text", "One-time code")
    w.wait_for(lambda: flow["text_of"](field) == "demo", "the code typed into the field", 10)


def enter_gets_the_account(w):
    w.key(XK_RETURN)
    w.wait_for(lambda: w.focused_label() == "text 'User name'", "the focus in the user name", 30)
    w.hear("User name", "the full view's first field by its name")
    w.hear("demo", "the user name's text")
    said = " ".join(w.spoken())
    passed = [name for name in ("Get account", "configure manually", "OpenVPN configuration", "Server from activation link")
              if name in said]
    w.expect(not passed, "the focus went once, straight to the user name (no %s on the way)" % passed)


def password_field(w):
    w.key(XK_TAB)
    w.wait_for(lambda: w.focused_label() == "password text 'Password'", "the focus in the password", 10)
    w.hear("Password", "the password field by its name")
    # A letter typed at the end and taken back: heard as a mask at most,
    # never as itself (End first: the focus came with the text selected).
    w.key(XK_END)
    w.type_text("q")
    w.key(XK_BACKSPACE)
    time.sleep(1.5)
    typed = [line for line in w.spoken() if line.strip().lower() == "q"]
    w.expect(not typed, "the letter typed into the password field is not spoken")


def to_the_connect_button(w):
    for _ in range(2):
        w.key(XK_TAB)
    w.wait_for(lambda: w.focused_label() == "push button 'Connect'", "the focus on Connect", 10)
    w.hear("Connect", "the connect button")


def connect(w):
    w.key(XK_SPACE)
    w.wait_for(lambda: w.status() == "Connecting . . .", "Connecting . . .", 20)
    w.hear("Connecting . . .", "the status Connecting . . .")


def connected(w):
    w.wait_for(lambda: w.status() == "Connected", "Connected", 90)
    w.hear("Connected", "the status Connected")
    w.hear("Disconnect", "the button's new title")


def disconnect(w):
    w.key(XK_SPACE)
    w.wait_for(lambda: w.status() == "Ready", "Ready", 60)
    w.hear("Ready", "the status Ready")


def the_log(w):
    w.key(XK_TAB)
    w.wait_for(lambda: w.focused_label() == "text 'Log'", "the focus in the log", 10)
    w.hear("Log", "the log view by its name")


def quit_by_keyboard(w):
    w.quit_by_keyboard()


STEPS = [
    ("orca", orca_starts),
    ("launch", launch),
    ("code-typed", type_the_code),
    ("enter", enter_gets_the_account),
    ("password", password_field),
    ("connect-button", to_the_connect_button),
    ("connecting", connect),
    ("connected", connected),
    ("disconnected", disconnect),
    ("log", the_log),
    ("quit", quit_by_keyboard),
]


def main(argv):
    build = os.path.abspath(argv[1])
    check = "--check" in argv
    Atspi.init()
    walk = SpokenWalk(build, check, None)
    flow["STEPS"][:] = STEPS  # for the walk's own messages
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    status = 0
    try:
        for name, step in STEPS:
            walk.step_number += 1
            print("%02d %s" % (walk.step_number, name), flush=True)
            step(walk)
            walk.end_step(name)
    except WalkFailed as failure:
        print("FAILED at %s: %s" % (STEPS[walk.step_number - 1][0], failure), flush=True)
        walk.end_step(STEPS[walk.step_number - 1][0])
        status = 1
    finally:
        walk.stop()
        walk.speech.stop()
    walk.text_events.pump()
    # Text events from the password field carry a mask at most.
    MASKS = set("\u25cf\u2022*")
    from_password = [text for role, text in walk.text_events.seen if role == "password text"]
    if any(set(text) - MASKS for text in from_password):
        print("FAILED: a text event of the password field carried clear text", flush=True)
        status = 1
    elif from_password:
        walk.expect(True, "the password field's %d text events carry masks only" % len(from_password))
    if any(walk.password and walk.password in text for _, text in walk.text_events.seen):
        print("FAILED: a text event carried the password", flush=True)
        status = 1
    everything = walk.speech.lines()
    # The password is looked for, never shown: a failure names only the step.
    for name, lines in walk.transcript:
        if any(walk.password in line for line in lines):
            print("FAILED: Orca spoke the password during %s" % name, flush=True)
            status = 1
    if walk.password and not any(walk.password in line for line in everything):
        walk.expect(True, "the password is never spoken")
    with open(os.path.join(walk.log_folder, "spoken.txt"), "w") as f:
        for name, lines in walk.transcript:
            f.write("## %s\n%s\n" % (name, "\n".join(walk.shown(lines))))
    if status == 0:
        print("The spoken walk went through all %d steps." % len(STEPS), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
