#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""tools/install-deps on package lists of the test's own, with a dpkg-query that reports what is installed and a
sudo that only notes what it was asked to run: each package asked for once, only from the lists named, and without
root and without sudo one line with the command to run as root.

Usage: install_deps_test.py PATH_OF_INSTALL_DEPS
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

INSTALL_DEPS = ""

LISTS = {
    "one": "# a list\nalpha\nshared   # a note\n\nbeta\n",
    # Named like "one" and more: asked for only when named itself.
    "one-more": "gamma\n",
    "two": "shared\ndelta\nalpha\n",
}
# Installed, as the fake dpkg-query reports it.
INSTALLED = ("alpha",)

FAKE_DPKG_QUERY = """#!/bin/sh
# dpkg-query -W -f=FORMAT NAME: "installed" for the names in $FAKE_INSTALLED, as an unknown package otherwise.
for name; do :; done
case " $FAKE_INSTALLED " in *" $name "*) printf installed; exit 0 ;; esac
echo "dpkg-query: no packages found matching $name" >&2
exit 1
"""
FAKE_SUDO = """#!/bin/sh
# Notes each command it is asked to run, and runs none.
echo "$*" >>"$SUDO_LOG"
"""


class InstallDeps(unittest.TestCase):
    def setUp(self):
        # Another user must reach everything here: the test runs the script as nobody when it runs as root.
        self.top = tempfile.mkdtemp(prefix="tickwright-install-deps-")
        self.addCleanup(shutil.rmtree, self.top)
        os.chmod(self.top, 0o755)
        tools = os.path.join(self.top, "tools")
        os.makedirs(os.path.join(tools, "packages"))
        self.script = os.path.join(tools, "install-deps")
        shutil.copy(INSTALL_DEPS, self.script)
        for name, text in LISTS.items():
            with open(os.path.join(tools, "packages", f"{name}.txt"), "w") as file:
                file.write(text)
        # A PATH of the commands the script needs and nothing else, whatever the machine has (sudo among them).
        self.bin = os.path.join(self.top, "bin")
        os.makedirs(self.bin)
        for command in ("bash", "dirname", "id", "env"):
            os.symlink(shutil.which(command), os.path.join(self.bin, command))
        self.write_command("dpkg-query", FAKE_DPKG_QUERY)
        self.sudo_log = os.path.join(self.top, "sudo.log")
        with open(self.sudo_log, "w"):
            pass
        os.chmod(self.sudo_log, 0o666)

    def write_command(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as file:
            file.write(text)
        os.chmod(path, 0o755)

    def run_as_user(self, *lists, installed=INSTALLED):
        """The script as a user who is not root: as nobody where the test runs as root."""
        env = {"PATH": self.bin, "FAKE_INSTALLED": " ".join(installed), "SUDO_LOG": self.sudo_log}
        command = [self.script, *lists]
        if os.geteuid() == 0:
            command = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + command
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)

    def sudo_calls(self):
        with open(self.sudo_log) as file:
            return file.read().splitlines()

    def test_without_sudo_one_line_names_the_missing_packages_and_the_command_for_root(self):
        result = self.run_as_user("one", "two")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("missing Debian packages: shared beta delta;", lines[0])
        self.assertIn("su -c 'apt-get update && apt-get install shared beta delta'", lines[0])
        self.assertNotIn("alpha", lines[0], "an installed package")
        self.assertNotIn("gamma", lines[0], "a list that was not named")

    def test_with_sudo_each_missing_package_of_the_named_lists_is_asked_for_once(self):
        self.write_command("sudo", FAKE_SUDO)
        cases = [
            (("one", "two"), ["shared", "beta", "delta"]),
            (("two", "one"), ["shared", "delta", "beta"]),
            (("one", "one-more"), ["shared", "beta", "gamma"]),
        ]
        for lists, missing in cases:
            with self.subTest(lists=lists):
                open(self.sudo_log, "w").close()
                result = self.run_as_user(*lists)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.sudo_calls(), [
                    "env DEBIAN_FRONTEND=noninteractive apt-get update -qq",
                    "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq " + " ".join(missing),
                ])

    def test_nothing_is_asked_for_when_every_package_is_installed(self):
        self.write_command("sudo", FAKE_SUDO)
        result = self.run_as_user("one", "two", installed=("alpha", "beta", "shared", "delta"))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(self.sudo_calls(), [])

    def test_a_list_that_does_not_exist_is_refused(self):
        for lists in (("on",), ("one", "three")):
            with self.subTest(lists=lists):
                result = self.run_as_user(*lists)
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"there is no package list '{lists[-1]}'", result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    INSTALL_DEPS = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
