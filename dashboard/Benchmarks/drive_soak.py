#!/usr/bin/env python3
"""A soak of the real window, driven as a person drives it, through the accessibility tree.

    drive_soak.py <build folder> [--cycles N] [--warm-up N] [--heaptrack FILE] [--artifacts DIR]

Starts Xvfb, a private session bus, the accessibility bus and the staged app on a fresh home folder
with the engine stand-in instant, as the accessibility drive does (dashboard/Tests/accessibility/
drive_app.py, whose set-up it reuses), gets past the first run, and then repeats, only through AT-SPI:
make three apps outdated (the stand-in's harness), press Scan, press one card's Update button, press
Update All and close the update-run sheet at its end, open an app's drawer and close it, open Settings
and close it. After each cycle it reads the app's anonymous resident memory (RssAnon of
/proc/<pid>/status) and counts its open file descriptors (/proc/<pid>/fd), and at the end prints each
one's growth per cycle after the warm-up as the slope of a least-squares line with its R^2, over those
cycles and over their second half. Every cycle's figures go to soak.tsv in the artifacts folder.

With --heaptrack FILE the app runs under heaptrack (its data go to FILE, a .zst) and ends with the
quit sequence after the cycles, so that heaptrack_print lists what the cycles left behind.

A developer's measurement, not a test: it asserts nothing about the figures and exits 0 when every
cycle went through, 1 with the reason otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "accessibility"))

import drive_app  # noqa: E402  (the accessibility drive's set-up, reused)
from drive_app import STEP_DEADLINE, START_DEADLINE, Failure, log  # noqa: E402

OUTDATED = ("org.sim.inkwell", "org.sim.fernlight", "org.sim.pocketloom")
DRAWER_APP = r"^Harborlight, "
QUEUE_DEADLINE = 240.0


def fit(values):
    """Slope and R^2 of the least-squares line through (i, values[i])."""
    n = len(values)
    if n < 2:
        return 0.0, 0.0
    mx = (n - 1) / 2.0
    my = sum(values) / n
    vx = sum((i - mx) ** 2 for i in range(n))
    vy = sum((v - my) ** 2 for v in values)
    cov = sum((i - mx) * (v - my) for i, v in enumerate(values))
    slope = cov / vx if vx else 0.0
    r2 = (cov * cov) / (vx * vy) if vx and vy else 0.0
    return slope, r2


class Soak(drive_app.Drive):
    def __init__(self, args):
        super().__init__(args)
        self.measured_pid = None

    def environment(self):
        env = super().environment()
        env["VARNO_SIM_SPEED"] = "0"  # instant, as the soak benchmark runs the stand-in
        return env

    def start_app(self, env, app, log_name="app.log"):
        if not self.args.heaptrack:
            super().start_app(env, app, log_name)
            self.measured_pid = self.app.pid
            return
        self.app_log = os.path.join(self.artifacts, log_name)
        output = os.path.abspath(self.args.heaptrack)
        if output.endswith(".zst"):
            output = output[:-4]
        self.app = subprocess.Popen(["heaptrack", "-o", output, app], env=env, stdin=subprocess.DEVNULL,
                                    stdout=open(self.app_log, "wb"), stderr=subprocess.STDOUT)

        # heaptrack starts the app as its child; the tree and the figures are the app's.
        def app_child():
            table = drive_app.process_table()
            for pid in drive_app.descendants(table, [self.app.pid]):
                if table[pid][1].startswith(app):
                    return pid
            return None
        self.measured_pid = drive_app.wait_until("the app under heaptrack", app_child, START_DEADLINE)
        log("app pid %d under heaptrack" % self.measured_pid)

    def run(self, python):
        # The accessibility drive makes its Tree for the pid it started; under heaptrack that is
        # heaptrack's, so the tree is made again for the app's own.
        original = drive_app.Tree

        soak = self

        class AppTree(original):
            def __init__(self, pyatspi, app_pid):
                super().__init__(pyatspi, soak.measured_pid or app_pid)
        drive_app.Tree = AppTree
        try:
            super().run(python)
        finally:
            drive_app.Tree = original

    # what the cycles read

    def anonymous_kb(self):
        with open("/proc/%d/status" % self.measured_pid, encoding="utf-8") as fh:
            for line in fh:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
        return 0

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.measured_pid))

    def sim(self, *arguments):
        engine_dir = os.path.join(self.home, ".varno")
        result = subprocess.run([sys.executable, "-S", os.path.join(engine_dir, "varno.py"), "sim"] + list(arguments),
                                env=self.env, cwd=engine_dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=120)
        if result.returncode != 0:
            raise Failure("the stand-in's harness failed: %s" % result.stderr.decode("utf-8", "replace"))

    # the cycles

    def workshop(self):
        return self.tree.window("VARNO Workshop")

    def button(self, name=None, pattern=None, window=None):
        return self.wait_node(window or self.workshop, self.at.ROLE_PUSH_BUTTON, name, pattern)

    def wait_idle(self):
        self.wait("the Scan button to be ready", lambda: self.enabled(
            self.tree.find(self.workshop(), self.at.ROLE_PUSH_BUTTON, "Scan")), QUEUE_DEADLINE)

    def cycle(self, number):
        at = self.at
        for bundle_id in OUTDATED:
            self.sim("set-latest", bundle_id, "%d.0" % (100 + number))

        scans = self.count_runs("scan", status="0")
        self.press(self.button("Scan"))
        self.wait("the scan in the engine's journal", lambda: self.count_runs("scan", status="0") > scans)
        self.wait_idle()

        updates = self.count_runs("update")
        card_update = self.wait("a card's Update button", lambda: self.tree.find(
            self.workshop(), at.ROLE_PUSH_BUTTON, pattern=r"^Update Inkwell$"))
        self.press(card_update)
        self.wait("the card's update in the engine's journal", lambda: self.count_runs("update") > updates)
        self.wait("the card's update to end", lambda: not self.tree.find(
            self.workshop(), at.ROLE_PUSH_BUTTON, pattern=r"^Update Inkwell$") and self.enabled(
            self.tree.find(self.workshop(), at.ROLE_PUSH_BUTTON, "Update All")), QUEUE_DEADLINE)

        self.press(self.button("Update All"))
        self.wait_window("Update run")
        self.wait_node(lambda: self.tree.window("Update run"), at.ROLE_LABEL, "All done.", deadline=QUEUE_DEADLINE)
        self.press(self.wait_node(lambda: self.tree.window("Update run"), at.ROLE_PUSH_BUTTON, "Done"))
        self.wait("the update sheet to close", lambda: not self.tree.window("Update run"))
        self.wait_idle()

        self.press(self.button(pattern=DRAWER_APP))
        close = self.wait("the drawer's Close button", self.drawer_close)
        self.press(close)
        self.wait("the drawer to close", lambda: not self.drawer_close())

        self.menu_item("VARNO Workshop", "Edit", "Settings…")
        self.wait_window("Settings")
        self.close_settings()
        self.wait_idle()

    def close_settings(self):
        """Settings has no menu of its own: the Workshop's File > Close Window closes the key window,
        so Settings takes the keyboard first (a click on a spot of it where nothing reacts)."""
        at = self.at

        def active():
            window = self.tree.window("Settings")
            return window is not None and window.getState().contains(at.STATE_ACTIVE)
        if not active():
            self.give_keyboard_to(self.wait_window("Settings"), top=True)
            self.wait("Settings to be the key window", active)
        self.menu_item("VARNO Workshop", "File", "Close Window")
        self.wait("Settings to close", lambda: not self.tree.window("Settings"))
        if not self.workshop():
            raise Failure("Close Window closed the Workshop window instead of Settings")

    def steps(self):
        at = self.at
        self.wait("the app on the accessibility bus", self.tree.application, START_DEADLINE)
        open_button = self.wait_node(self.workshop, at.ROLE_PUSH_BUTTON, "Open the Workshop",
                                     deadline=START_DEADLINE)
        self.press(open_button)
        self.wait("the welcome overlay to go", lambda: not self.tree.find(
            self.workshop(), at.ROLE_PUSH_BUTTON, "Open the Workshop"))
        self.wait_idle()

        cycles, warm_up = self.args.cycles, self.args.warm_up
        anonymous, fds = [], []
        started = time.monotonic()
        log("%d cycles: scan, a card's Update, Update All with the sheet, the drawer, Settings" % cycles)
        log("%6s %14s %12s" % ("cycle", "anonymous", "descriptors"))
        for number in range(cycles):
            self.cycle(number)
            anonymous.append(self.anonymous_kb())
            fds.append(self.descriptors())
            if number % 10 == 0 or number == cycles - 1:
                log("%6d %11d kB %12d   (%.0f s)" % (number, anonymous[-1], fds[-1], time.monotonic() - started))
        with open(os.path.join(self.artifacts, "soak.tsv"), "w", encoding="utf-8") as fh:
            fh.write("cycle\tanonymous_kb\tdescriptors\n")
            for number, (kb, count) in enumerate(zip(anonymous, fds)):
                fh.write("%d\t%d\t%d\n" % (number, kb, count))
        log("growth after %d warm-up cycles:" % warm_up)
        for name, unit, values in (("anonymous", "kB", anonymous), ("descriptors", "", fds)):
            measured = values[min(warm_up, len(values) - 2):]
            late = measured[len(measured) // 2:]
            slope, r2 = fit(measured)
            late_slope, late_r2 = fit(late)
            log("   %-12s %7.2f %s per cycle (R^2 %.2f), second half %7.2f %s per cycle (R^2 %.2f); "
                "from %d to %d" % (name, slope, unit, r2, late_slope, unit, late_r2, measured[0], measured[-1]))
        if self.args.heaptrack:
            self.menu_item("VARNO Workshop", "VARNO", "Quit VARNO")
            drive_app.wait_until("the app to quit", lambda: self.app.poll() is not None, STEP_DEADLINE)


def arguments():
    """The command line; --inside marks the run inside the private bus."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("build")
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--warm-up", type=int, default=10)
    parser.add_argument("--heaptrack")
    parser.add_argument("--artifacts")
    parser.add_argument("--keep", action="store_true")
    return parser.parse_args()


def main():
    args = arguments()
    if not args.inside:
        # A private session bus of our own, as the accessibility drive runs in.
        try:
            python, _ = drive_app.preflight(os.path.abspath(args.build))
        except Failure as failure:
            log("FAIL: %s" % failure)
            return 1
        if args.heaptrack and not shutil.which("heaptrack"):
            log("FAIL: heaptrack is not installed")
            return 1
        command = ["dbus-run-session", "--config-file=" + drive_app.PRIVATE_BUS_CONFIG, "--", python,
                   os.path.abspath(__file__), "--inside"] + sys.argv[1:]
        return subprocess.call(command)

    args.artifacts = args.artifacts or os.path.join(os.path.abspath(args.build), "Testing", "soak")
    drive = Soak(args)
    try:
        drive.run(sys.executable)
    except Failure as failure:
        log("FAIL: %s" % failure)
        tail = drive.app_log_tail() if drive.app else ""
        if tail:
            log("--- the end of app.log ---\n" + tail)
        drive.finish()
        return 1
    drive.finish()
    log("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
