#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program's command line, as a script or a packager meets it: --help and --version answered where no display
can be opened, every other argument refused, the toolkit's own options among them, and a start without a desktop
session told in one line of the program's own.

Usage: command_line_test.py PROGRAM PROJECT_VERSION
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ""
VERSION = ""

# Nothing to open a window on: were the toolkit started, it would fail for want of a display.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET")


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="tickwright-command-line-")
        self.addCleanup(self.home.cleanup)

    def run_program(self, *arguments):
        environment = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
        environment.update(HOME=self.home.name, XDG_CONFIG_HOME=os.path.join(self.home.name, "config"))
        # The time limit only keeps a program that opened its window and waits from holding the test up.
        result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env=environment, timeout=60)
        # An answer comes before the start-up sequence, which would have written the settings.
        self.assertEqual(os.listdir(self.home.name), [], "the program went on to its start-up")
        return result

    def test_help_and_version_print_and_exit_without_a_display(self):
        cases = {
            ("--help",): "Usage: tickwright [option]\n",
            ("-h",): "Usage: tickwright [option]\n",
            ("--version",): f"Tickwright {VERSION}\n",
            ("-v",): f"Tickwright {VERSION}\n",
            # Help comes first, as in most programs.
            ("--version", "--help"): "Usage: tickwright [option]\n",
        }
        for arguments, first_line in cases.items():
            with self.subTest(arguments=arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.stdout.splitlines(keepends=True)[0], first_line)

    def test_a_start_without_a_desktop_session_says_so_in_one_line(self):
        # As from a text console or over ssh: nothing but a PATH and a home.
        bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name}
        no_desktop = ("tickwright: no desktop session to open the window in (neither DISPLAY nor WAYLAND_DISPLAY is "
                      "set); start it from a desktop, or see --help.\n")
        cases = [
            ({}, ()),
            # Set but empty names no display either.
            ({"DISPLAY": "", "WAYLAND_DISPLAY": "", "QT_QPA_PLATFORM": ""}, ()),
        ]
        for extra, arguments in cases:
            with self.subTest(environment=extra):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env={**bare, **extra},
                                        timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", no_desktop))
                self.assertEqual(os.listdir(self.home.name), [], "the program went on to its start-up")
        for arguments in (("--help",), ("--version",)):
            with self.subTest(arguments=arguments):
                result = subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, env=bare, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertTrue(result.stdout.startswith(("Usage: tickwright", "Tickwright ")), result.stdout)

    def test_a_display_or_a_chosen_platform_is_left_to_the_toolkit(self):
        # Each names a place to open the window, which is not there: the toolkit is started and says so itself.
        no_desktop = "no desktop session"
        for extra in ({"DISPLAY": ":65000"}, {"WAYLAND_DISPLAY": "tickwright-no-such-compositor"},
                      {"QT_QPA_PLATFORM": "no-such-platform"}):
            with self.subTest(environment=extra):
                environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name, **extra}
                result = subprocess.run([PROGRAM], capture_output=True, text=True, env=environment, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn(no_desktop, result.stderr)
                self.assertIn("qt.qpa", result.stderr)

    def test_help_lists_exactly_the_options_the_program_takes(self):
        text = self.run_program("--help").stdout
        for option in ("-h, --help", "-v, --version"):
            self.assertIn(option, text)
        # The parser's own help option would offer --help-all and the toolkit's options, which are refused.
        self.assertNotIn("--help-all", text)
        self.assertNotIn("executable_name", text)
        self.assertIn("tickwright(1)", text)

    def test_version_names_the_licence(self):
        text = self.run_program("--version").stdout
        self.assertIn("Copyright (c) 2026 the Tickwright developers", text)
        self.assertIn("MIT", text)

    def test_any_other_argument_is_refused_in_one_line(self):
        cases = [
            (("--frames",), "'frames'"),
            # The toolkit's options: -reverse would mirror the window, -platform choose another window system.
            (("-reverse",), "'reverse'"),
            (("-platform", "offscreen"), "'platform'"),
            (("--version=2",), "'--version'"),
            (("take.wav",), "'take.wav'"),
            (("--help", "take.wav"), "'take.wav'"),
            (("--",), "'--'"),
            (("", ), "''"),
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("tickwright: "), result.stderr)
                self.assertIn(named, result.stderr)
                self.assertIn("tickwright --help", result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
