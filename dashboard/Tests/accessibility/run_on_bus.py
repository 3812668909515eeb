#!/usr/bin/env python3
"""Runs a command on a display with an accessibility bus, where Qt hands its accessibility events on.

    run_on_bus.py COMMAND [ARGUMENT...]

Inside a private session bus (dbus-run-session with the test suites' bus configuration, which starts
nothing installed on this machine) it starts Xvfb and the accessibility bus, runs COMMAND on that
display with Qt's accessibility bridge on (Qt finds the accessibility bus through the session bus),
and exits with COMMAND's status. Fails, and says what is
missing, where Xvfb, dbus or at-spi2-core is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import private_display


def inside(command):
    helpers = []
    # The accessibility bus keeps its socket under the home and runtime folders: temporary ones.
    scratch = tempfile.mkdtemp(prefix="varno-bus-")
    try:
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS"):
            env.pop(name, None)
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update({"HOME": scratch, "XDG_RUNTIME_DIR": runtime, "XDG_CACHE_HOME": os.path.join(scratch, "cache")})
        env["DISPLAY"] = private_display.start_display(helpers)
        private_display.start_accessibility_bus(helpers, env)
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "NO_AT_BRIDGE": "0", "QT_LOGGING_RULES": "qt.qpa.*=false;qt.accessibility.*=false"})
        return subprocess.call(command, env=env)
    except private_display.StartFailure as failure:
        sys.exit(str(failure))
    finally:
        private_display.end_helpers(helpers)
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == private_display.INSIDE:
        return inside(sys.argv[2:])
    missing = [tool for tool in ("Xvfb", "dbus-run-session", "dbus-send") if not shutil.which(tool)]
    if not private_display.find_libexec("at-spi-bus-launcher"):
        missing.append("at-spi-bus-launcher")
    if missing:
        sys.exit("missing: %s (Debian packages xvfb, dbus, at-spi2-core)" % ", ".join(missing))
    return private_display.rerun_on_bus(sys.executable, __file__, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
