#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Debian package that `cpack -G DEB` builds: the files it holds, a stripped program, lintian's approval, and
dependencies that cover every library the program links, name the font the window is laid out for, and are met by
the packages of this Debian system.

Usage: debian_package_test.py BUILD_DIR PROJECT_VERSION
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = ""
VERSION = ""

FILES = {
    "./usr/bin/tickwright",
    "./usr/share/applications/tickwright.desktop",
    "./usr/share/metainfo/org.example.tickwright.metainfo.xml",
    "./usr/share/icons/hicolor/16x16/apps/tickwright.png",
    "./usr/share/icons/hicolor/32x32/apps/tickwright.png",
    "./usr/share/icons/hicolor/48x48/apps/tickwright.png",
    "./usr/share/icons/hicolor/scalable/apps/tickwright.svg",
    "./usr/share/man/man1/tickwright.1.gz",
    "./usr/share/doc/tickwright/copyright",
    "./usr/share/doc/tickwright/changelog.gz",
}

# lintian's informational tags that are accepted, each with the reason.
ACCEPTED_INFO_TAGS = {
    # The program is built with _FORTIFY_SOURCE=2 (install_tree_test.py checks its compile commands), but each of
    # its calls that could be checked has a size that the compiler proves safe, so it imports no __*_chk function
    # for lintian to see.
    "hardening-no-fortify-functions",
}


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def tool(name, package):
    """The path of a tool; its absence is a failure, not a reason to skip (tools/install-deps installs it)."""
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is missing: install the Debian package {package} "
                             "(listed in tools/packages/test-install.txt)")
    return path


def relations(field):
    """'a (>= 1), b | c' as [[('a', '>=', '1')], [('b', None, None), ('c', None, None)]]."""
    parsed = []
    for group in filter(None, (g.strip() for g in field.split(","))):
        alternatives = []
        for alternative in group.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\((<<|<=|=|>=|>>)\s*([^)\s]+)\))?\s*",
                                 alternative)
            if not match:
                raise AssertionError(f"cannot read the relation {alternative!r}")
            alternatives.append(match.groups())
        parsed.append(alternatives)
    return parsed


def owning_package(path):
    """The installed package that holds the library at `path`, under whichever name dpkg knows it: /lib and
    /usr/lib are one folder on a merged /usr, but dpkg keeps each file under the folder that its package named."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for one, other in (("/usr/lib/", "/lib/"), ("/lib/", "/usr/lib/")):
        candidates += [c.replace(one, other, 1) for c in (path, real) if c.startswith(one)]
    for candidate in candidates:
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    raise AssertionError(f"no installed package holds {path}")


def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", package],
                            capture_output=True, text=True)
    status, _, version = result.stdout.partition(" ")
    return version if result.returncode == 0 and status == "installed" else None


def satisfied(name, operator, version):
    have = installed_version(name)
    if have is None:
        return False
    if operator is None:
        return True
    dpkg_operator = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}[operator]
    return subprocess.run(["dpkg", "--compare-versions", have, dpkg_operator, version]).returncode == 0


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tickwright-deb-")
        run("cpack", "-G", "DEB", "-B", cls.work.name, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"))
        packages = glob.glob(os.path.join(cls.work.name, "*.deb"))
        if len(packages) != 1:
            raise AssertionError(f"cpack made {packages}, not one package")
        cls.deb = packages[0]
        cls.control = {}
        for line in run("dpkg-deb", "-f", cls.deb).splitlines():
            if not line.startswith(" "):
                key, _, value = line.partition(":")
                cls.control[key] = value.strip()
        cls.depends = relations(cls.control.get("Depends", ""))
        cls.depended = {name for group in cls.depends for name, _, _ in group}
        cls.unpacked = os.path.join(cls.work.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_names_the_program_and_its_version(self):
        self.assertEqual(self.control.get("Package"), "tickwright")
        self.assertEqual(self.control.get("Version"), VERSION)
        self.assertEqual(self.control.get("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertTrue(self.control.get("Maintainer"))
        self.assertTrue(self.control.get("Description"))

    def test_holds_the_program_its_desktop_files_and_its_documents_under_usr(self):
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        files = {line.split()[-1] for line in listing if not line.startswith("d")}
        self.assertEqual(files, FILES)
        program = next(line for line in listing if line.endswith("./usr/bin/tickwright"))
        self.assertTrue(program.startswith("-rwxr-xr-x root/root"), program)

    def test_lintian_finds_no_error_warning_or_hardening_gap(self):
        # Informational tags show too: the hardening tags (bind-now, fortify, stack protector, PIE) are among them.
        result = subprocess.run([tool("lintian", "lintian"), "--display-info", "--tag-display-limit", "0", self.deb],
                                capture_output=True, text=True)
        tags = re.findall(r"^([EWI]): tickwright(?: \w+)?: (\S+)(.*)$", result.stdout, re.MULTILINE)
        errors_and_warnings = [f"{kind}: {tag}{rest}" for kind, tag, rest in tags if kind in "EW"]
        self.assertEqual(errors_and_warnings, [], result.stdout)
        info = {tag for kind, tag, _ in tags if kind == "I"} - ACCEPTED_INFO_TAGS
        self.assertEqual(info, set(), result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_program_is_stripped_of_symbols_debugging_data_and_comments(self):
        headers = run("readelf", "--wide", "--section-headers", os.path.join(self.unpacked, "usr/bin/tickwright"))
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", headers, re.MULTILINE))
        self.assertIn(".text", sections)
        self.assertEqual({s for s in sections if s in (".symtab", ".comment", ".note") or s.startswith(".debug")},
                         set())

    def test_depends_on_qt_the_sound_libraries_and_the_window_font(self):
        for package in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libasound2", "libpulse0", "fonts-liberation"):
            with self.subTest(package=package):
                self.assertIn(package, self.depended)

    def test_dependencies_cover_every_library_the_program_links(self):
        program = os.path.join(self.unpacked, "usr/bin/tickwright")
        needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run("objdump", "-p", program), re.MULTILINE)
        self.assertTrue(needed)
        # Where each library is found on this system, and the package that brings it.
        resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", program), re.MULTILINE))
        for library in needed:
            with self.subTest(library=library):
                self.assertIn(library, resolved, "not found by the loader")
                self.assertIn(owning_package(resolved[library]), self.depended)

    def test_every_dependency_is_met_on_this_debian_system(self):
        for group in self.depends:
            with self.subTest(relation=group):
                self.assertTrue(any(satisfied(*alternative) for alternative in group), "no installed package meets it")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
