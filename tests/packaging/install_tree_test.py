#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The tree that `cmake --install --strip` lays down: the program, stripped and hardened; its menu entry, its icons
and its AppStream metainfo, each in the place a desktop looks for it and accepted by the desktop's own validators;
its manual page, its copyright file with the licence, and its changelog.

Usage: install_tree_test.py BUILD_DIR PROJECT_VERSION
"""

import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD_DIR = ""
VERSION = ""

DESKTOP = "share/applications/tickwright.desktop"
METAINFO = "share/metainfo/org.example.tickwright.metainfo.xml"
PNG_ICONS = {size: f"share/icons/hicolor/{size}x{size}/apps/tickwright.png" for size in (16, 32, 48)}
SVG_ICON = "share/icons/hicolor/scalable/apps/tickwright.svg"
MANUAL_PAGE = "share/man/man1/tickwright.1.gz"
COPYRIGHT = "share/doc/tickwright/copyright"
CHANGELOG = "share/doc/tickwright/changelog.gz"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tool(name, package):
    """The path of a validator; its absence is a failure, not a reason to skip (tools/install-deps installs it)."""
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is missing: install the Debian package {package} "
                             "(listed in tools/packages/test-install.txt)")
    return path


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def gzip_header(path):
    """The flags and the time stamp of a gzip file's header (RFC 1952)."""
    with open(path, "rb") as file:
        header = file.read(10)
    if header[:3] != b"\x1f\x8b\x08":
        raise AssertionError(f"{path} is not gzip-compressed")
    return header[3], struct.unpack("<I", header[4:8])[0]


def licence_text():
    """The MIT licence's paragraphs, from the line after the copyright notice to the end of LICENSE."""
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Copyright (c) ")) + 1
    return "\n".join(lines[start:]).strip()


def copyright_paragraphs(path):
    """A DEP-5 copyright file as a list of paragraphs, each a dict of its fields; a field's continuation lines are
    joined with line breaks and a lone "." stands for an empty line, as the format has it."""
    paragraphs, fields, key = [], {}, None
    with open(path, encoding="utf-8") as file:
        for line in file.read().splitlines() + [""]:
            if not line.strip():
                if fields:
                    paragraphs.append(fields)
                fields, key = {}, None
            elif line[0] in " \t":
                continuation = line[1:]
                fields[key] += "\n" + ("" if continuation == "." else continuation)
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    return paragraphs


def hardening(program):
    """What the loader and readelf tell of a program's hardening."""
    dynamic = run("readelf", "--wide", "--dynamic", program)
    return {
        "pie": re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic) is not None,
        "bind_now": re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) is not None,
        "relro": "GNU_RELRO" in run("readelf", "--wide", "--program-headers", program),
        "symbols": set(re.findall(r"^\s*\d+:.*\sUND\s+(\w+)", run("readelf", "--wide", "--dyn-syms", program),
                              re.MULTILINE)),
    }


def cmake_cache():
    """The build's cache entries, name to value."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as file:
        return dict(re.findall(r"^(\w+):\w+=(.*)$", file.read(), re.MULTILINE))


def section_names(program):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run("readelf", "--wide", "--section-headers", program),
                          re.MULTILINE))


def desktop_entry(path):
    """The keys of the [Desktop Entry] group, as a desktop reads them."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]":
                key, _, value = line.partition("=")
                entry[key] = value
    return entry


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", header[16:24])


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tickwright-install-")
        cls.prefix = os.path.join(cls.work.name, "usr")
        result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix, "--strip"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_installs_exactly_the_program_and_its_desktop_files(self):
        installed = set()
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                installed.add(os.path.relpath(os.path.join(folder, name), self.prefix))
        expected = {"bin/tickwright", DESKTOP, METAINFO, SVG_ICON, *PNG_ICONS.values(), MANUAL_PAGE, COPYRIGHT, CHANGELOG}
        self.assertEqual(installed, expected)
        self.assertTrue(os.access(self.path("bin/tickwright"), os.X_OK))

    def test_desktop_entry_passes_desktop_file_validate(self):
        result = subprocess.run([tool("desktop-file-validate", "desktop-file-utils"), self.path(DESKTOP)],
                                capture_output=True, text=True)
        # Errors fail it; hints and warnings only print, and there should be none either.
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")

    def test_desktop_entry_starts_the_installed_program_with_its_icon(self):
        entry = desktop_entry(self.path(DESKTOP))
        self.assertEqual(entry.get("Type"), "Application")
        self.assertEqual(entry.get("Name"), "Tickwright")
        self.assertTrue(entry.get("Comment"), "no Comment")
        self.assertEqual(entry.get("Exec"), "tickwright")
        self.assertTrue(os.path.isfile(self.path(os.path.join("bin", entry["Exec"]))))
        self.assertEqual(entry.get("Icon"), "tickwright")
        self.assertEqual(entry.get("Terminal"), "false")
        categories = [c for c in entry.get("Categories", "").split(";") if c]
        self.assertIn("AudioVideo", categories)
        self.assertTrue({"Audio", "Video"} & set(categories), categories)

    def test_icon_has_every_size_in_the_hicolor_theme(self):
        for size, relative in PNG_ICONS.items():
            with self.subTest(size=size):
                self.assertEqual(png_size(self.path(relative)), (size, size))
        svg = ElementTree.parse(self.path(SVG_ICON)).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        _, _, width, height = (float(v) for v in svg.get("viewBox").split())
        self.assertEqual(width, height, "a scalable icon is square")

    def test_metainfo_passes_appstreamcli_validate(self):
        appstreamcli = tool("appstreamcli", "appstream")
        # --strict fails on warnings and infos as well as errors; --no-net keeps the URLs unfetched.
        for command in (["validate", "--no-net", "--strict", self.path(METAINFO)],
                        ["validate-tree", "--no-net", self.work.name]):
            with self.subTest(command=command[0]):
                result = subprocess.run([appstreamcli, *command], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_metainfo_launches_the_menu_entry_and_names_this_release(self):
        component = ElementTree.parse(self.path(METAINFO)).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("name"), "Tickwright")
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), os.path.basename(DESKTOP))
        self.assertEqual(component.findtext("provides/binary"), "tickwright")
        self.assertEqual(component.findtext("project_license"), "MIT")
        self.assertEqual(component.findtext("metadata_license"), "CC0-1.0")
        # A new version of the project needs its own release entry, with its date and its notes.
        releases = list(component.iterfind("releases/release"))
        self.assertEqual([r.get("version") for r in releases[:1]], [VERSION],
                         "the newest release entry is not the project's version")
        self.assertTrue(releases[0].findall("description/p"), "the newest release has no notes")

    def test_program_is_stripped(self):
        sections = section_names(self.path("bin/tickwright"))
        self.assertTrue({".text", ".dynsym"} <= sections, sections)
        left = {s for s in sections if s in (".symtab", ".comment", ".note") or s.startswith(".debug")}
        self.assertEqual(left, set())

    def test_program_is_hardened(self):
        found = hardening(self.path("bin/tickwright"))
        self.assertTrue(found["pie"], "not a position-independent executable")
        self.assertTrue(found["relro"] and found["bind_now"], "no full RELRO: read-only relocations bound at start")
        self.assertIn("__stack_chk_fail", found["symbols"], "no stack protector")

    def test_program_is_compiled_with_checked_string_and_memory_calls(self):
        # Each call that _FORTIFY_SOURCE could check has a size that the compiler proves safe, so the program
        # imports no __*_chk function to show it; the compile commands do. The checks need an optimised build, and
        # under AddressSanitizer, which checks these calls its own way, they are left out.
        cache = cmake_cache()
        sanitized = cache.get("TICKWRIGHT_SANITIZE", "OFF").upper() in ("ON", "TRUE", "1")
        checked = not sanitized and cache.get("CMAKE_BUILD_TYPE") in ("Release", "RelWithDebInfo", "MinSizeRel")
        with open(os.path.join(BUILD_DIR, "compile_commands.json"), encoding="utf-8") as file:
            commands = json.load(file)
        sources = [c for c in commands if "/tests/" not in c["file"] and "/bench/" not in c["file"]]
        self.assertTrue(any(c["file"].endswith("/main.cpp") for c in sources))
        for command in sources:
            with self.subTest(file=command["file"]):
                flags = command["command"].split()
                self.assertEqual("-D_FORTIFY_SOURCE=2" in flags, checked, f"sanitized: {sanitized}")
                if checked:
                    self.assertTrue({"-O1", "-O2", "-O3", "-Os"} & set(flags), "no optimisation for the checks")

    def test_manual_page_renders_without_warnings_and_tells_what_a_user_needs(self):
        flags, time_stamp = gzip_header(self.path(MANUAL_PAGE))
        self.assertEqual((flags, time_stamp), (0, 0), "compressed with a name or a time stamp: use gzip -9n")
        with gzip.open(self.path(MANUAL_PAGE), "rt", encoding="utf-8") as file:
            source = file.read()
        self.assertRegex(source, rf'(?m)^\.TH TICKWRIGHT 1 \S+ "Tickwright {re.escape(VERSION)}"')
        # -ww turns every warning on; groff then prints nothing for a clean page.
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source, capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        page = run("man", "-l", self.path(MANUAL_PAGE))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYBOARD", "FILES", "SOUND"):
            with self.subTest(heading=heading):
                self.assertRegex(page, rf"(?m)^{heading}$")
        for needed in ("tickwright - ", "--help", "--version", "$XDG_CONFIG_HOME/Tickwright/Tickwright.conf",
                       "[Settings]", "start afresh", "ALSA", "Esc", "Enter"):
            with self.subTest(needed=needed):
                self.assertIn(needed, re.sub(r"\s+", " ", page))

    def test_copyright_file_is_machine_readable_and_holds_the_licence(self):
        header, *paragraphs = copyright_paragraphs(self.path(COPYRIGHT))
        self.assertEqual(header.get("Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = next(p for p in paragraphs if "Files" in p)
        self.assertEqual(files["Files"], "*")
        self.assertEqual(files["Copyright"], "2026 the Tickwright developers")
        # Debian's name for the MIT licence is Expat; its text follows in a stand-alone License paragraph.
        self.assertEqual(files["License"], "Expat")
        licence = next(p for p in paragraphs if "Files" not in p and p.get("License", "").startswith("Expat\n"))
        self.assertEqual(licence["License"].partition("\n")[2].strip(), licence_text())

    def test_changelog_names_this_version_first(self):
        self.assertEqual(gzip_header(self.path(CHANGELOG)), (0, 0), "compressed with a name or a time stamp")
        with gzip.open(self.path(CHANGELOG), "rt", encoding="utf-8") as file:
            first = file.readline()
        self.assertRegex(first, rf"^tickwright \({re.escape(VERSION)}\) \S+; urgency=\w+$")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
