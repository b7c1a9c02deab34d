#!/usr/bin/python3
"""The tree that `cmake --install` lays down: the program, its menu entry, its icons and its AppStream metainfo,
each in the place a desktop looks for it and accepted by the desktop's own validators.

Usage: install_tree_test.py BUILD_DIR PROJECT_VERSION
"""

import os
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


def tool(name, package):
    """The path of a validator; its absence is a failure, not a reason to skip (tools/install-deps installs it)."""
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is missing: install the Debian package {package} "
                             "(listed in tools/packages/test-install.txt)")
    return path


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
        result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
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
        expected = {"bin/tickwright", DESKTOP, METAINFO, SVG_ICON, *PNG_ICONS.values()}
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
        self.assertTrue(component.findtext("url[@type='homepage']").startswith("https://tickwright.example.org"))
        # A new version of the project needs its own release entry, with its date.
        versions = [release.get("version") for release in component.iterfind("releases/release")]
        self.assertEqual(versions[:1], [VERSION], "the newest release entry is not the project's version")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
