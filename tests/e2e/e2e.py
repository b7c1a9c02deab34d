#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the real program: the first start, the stored settings, the ways the program ends, and
what the user sees when the settings store cannot be read or written.

    e2e.py --list                                   the scenario names, one a line
    e2e.py --program PATH [--artifacts DIR] NAME    runs one scenario; exit code 0 when it passed

Each run has a fresh work folder with its own XDG_CONFIG_HOME, its own Xvfb and its own session bus. On a failure
the accessible tree, a screenshot, the program's output and a listing of the settings folder are kept under
DIR/NAME.
"""

import contextlib
import os
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import Failed, check, check_equal, shorten, wait_for  # noqa: E402

SCENARIO_TIMEOUT = 150.0

DEFAULT_TEXTS = {"txtFPS": "24", "txtBT": "12", "txtMetr": "120", "txtBeatCount": "4", "txtGenA": "2",
                 "txtGenB": "12", "txtGenC": "4"}
STORED_AFTER_FIRST_START = {"DisclaimerAgreedTo": "1", "BT": "12", "TapTot": "4", "GenA": "2", "GenB": "12",
                            "GenC": "4"}
REPORT_END = "\nProceding on next line of program!"
NOT_SAVED_START = "Your settings could not be saved, so Tickwright will not remember them next time.\n"

SCENARIOS = {}


def scenario(user=None, prepare=None):
    """Registers a scenario. `prepare(work)` runs before it on the outer side, as root; `user` runs the session and
    the program as that user."""
    def register(function):
        SCENARIOS[function.__name__] = (function, user, prepare)
        return function
    return register


# ----------------------------------------------------------------------------------------------------------------
# What a scenario works with


def settings_text(sections):
    return "".join(f"[{name}]\n" + "".join(f"{key}={value}\n" for key, value in keys.items()) + "\n"
                   for name, keys in sections.items())


def parse_settings(data):
    """The settings file as {section: {key: value as written}}; fails on any line that is not a section, a
    setting, a comment or blank, so that a file cut short or mixed from two writes is caught."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failed(f"the settings file is not UTF-8: {error}") from None
    sections = {}
    current = None
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
            continue
        key, equals, value = line.partition("=")
        check(equals and current is not None, f"line {number} of the settings file is not a setting: "
                                              f"{shorten(line, 80)}")
        current[key.strip()] = value.strip()
    return sections


class Run:
    """The inner side of one scenario: its folders and the programs it started."""

    def __init__(self, program_path, work):
        self.program_path = program_path
        self.work = work
        self.config_home = os.environ["XDG_CONFIG_HOME"]
        self.programs = []
        self.started = 0

    @property
    def settings_folder(self):
        return os.path.join(self.config_home, "Tickwright")

    @property
    def conf_file(self):
        return os.path.join(self.settings_folder, "Tickwright.conf")

    def start(self, args=(), **overrides):
        self.started += 1
        env = dict(os.environ, **overrides)
        program = harness.Program(self.program_path, env,
                                  os.path.join(self.work, "logs", f"tickwright-{self.started}.log"), args)
        self.programs.append(program)
        return program

    def settings(self, path=None):
        with open(path or self.conf_file, "rb") as file:
            return parse_settings(file.read())

    def stored(self, key):
        return self.settings().get("Settings", {}).get(key)

    def files_under(self, folder):
        found = []
        for root, _, files in os.walk(folder):
            found.extend(os.path.relpath(os.path.join(root, name), folder) for name in files)
        return sorted(found)

    def keep_artifacts(self, folder):
        os.makedirs(folder, exist_ok=True)
        for index, program in enumerate(self.programs, 1):
            lines = []
            if program.process.poll() is None:
                try:
                    lines = harness.tree(program.application())
                except Exception as error:
                    lines = [f"no accessible tree: {error}"]
            with open(os.path.join(folder, f"tree-{index}.txt"), "w") as file:
                file.write("\n".join(lines) + "\n")
        subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")], timeout=30,
                       stderr=subprocess.DEVNULL, check=False)
        with open(os.path.join(folder, "config.txt"), "w") as file:
            subprocess.run(["ls", "-laR", self.config_home], stdout=file, stderr=subprocess.STDOUT, check=False)

    def stop_all(self):
        for program in self.programs:
            program.stop()


def check_disclaimer(box):
    check_equal(box.title, "Tickwright", "the disclaimer's title")
    check(box.text.startswith("Disclaimer:\n") and box.text.endswith("Press Yes if you agree, No if you do not "
                                                                     "agree."), f"not the disclaimer: {box}")
    check_equal(box.buttons, ["Yes", "No"], "the disclaimer's buttons")
    check(box.icon_area is None, "the disclaimer shows an icon")


def accept_disclaimer(program):
    box = program.message_box()
    check_disclaimer(box)
    box.press("Yes")
    program.wait_closed(box)


def expect_report(program, number, description):
    """The start-up sequence's error report: critical icon, OK alone, the failure and the line that says the
    sequence goes on. Closes it with OK."""
    box = program.message_box()
    check_equal(box.text, f"Error {number} {description}{REPORT_END}", "the error report")
    check_equal(box.title, "Tickwright", "the error report's title")
    check_equal(box.buttons, ["OK"], "the error report's buttons")
    check(box.has_critical_icon(), f"the error report has no critical icon: {box}")
    box.press("OK")
    program.wait_closed(box)


def expect_notice(program, text):
    """A message box of OK alone without icon, with exactly `text`. Closes it."""
    box = program.message_box()
    check_equal(box.text, text, "the message")
    check_equal(box.buttons, ["OK"], "the message's buttons")
    check(box.icon_area is None, f"the message has an icon: {box}")
    box.press("OK")
    program.wait_closed(box)


def expect_no_message_box(program, settle=0.5):
    time.sleep(settle)
    boxes = program.message_boxes()
    check(not boxes, f"unexpected {boxes}")


def end_with_escape(window):
    window.key("Escape")
    check_equal(window.program.exit_code(), 0, "the exit code after Esc")


def accepted_settings(**values):
    keys = dict(STORED_AFTER_FIRST_START)
    keys.update(values)
    return keys


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def read_file(path):
    with open(path, "rb") as file:
        return file.read()


# ----------------------------------------------------------------------------------------------------------------
# Start-up and the stored settings


@scenario()
def first_start_answered_yes(run):
    program = run.start()
    accept_disclaimer(program)
    window = program.main_window()
    check_equal(window.texts(), DEFAULT_TEXTS, "the boxes after the first start")
    check_equal(run.settings(), {"Settings": STORED_AFTER_FIRST_START}, "the settings file")
    end_with_escape(window)


@scenario()
def first_start_answered_no(run):
    for attempt in ("first", "second"):
        program = run.start()
        box = program.message_box()
        check_disclaimer(box)
        box.press("No")
        # The window is never shown, up to the end of the program.
        while program.process.poll() is None:
            try:
                shown = [w.name for w in program.windows() if w.getRoleName() != "alert"]
            except Exception:  # the program is on its way out
                shown = []
            check(not shown, f"the {attempt} start showed a window after No: {shown}")
            time.sleep(0.05)
        check_equal(program.exit_code(), 0, f"the exit code after No at the {attempt} start")
        check_equal(run.files_under(run.config_home), [], f"files written after No at the {attempt} start")


@scenario()
def typed_beat_is_stored_and_read_back(run):
    program = run.start()
    accept_disclaimer(program)
    window = program.main_window()
    window.type_over("txtBT", "8")
    window.wait_text("txtMetr", "180")
    wait_for("BT=8 in the settings file", lambda: run.stored("BT") == "8")
    end_with_escape(window)

    again = run.start()
    window = again.main_window()
    check_equal((window.text("txtBT"), window.text("txtMetr")), ("8", "180"), "txtBT and txtMetr at the next start")
    end_with_escape(window)


@scenario()
def closing_the_window_ends_the_program(run):
    write_file(run.conf_file, settings_text({"Settings": accepted_settings()}).encode())
    program = run.start()
    window = program.main_window()
    window.close()
    check_equal(program.exit_code(), 0, "the exit code after the close box")


# ----------------------------------------------------------------------------------------------------------------
# The settings store's faults: the program starts, says what it could not read or write, and keeps running.


def expect_later_saves_fail(program, file_name, reason):
    """After start-up the first write that fails is told once, and the ones after it are not."""
    window = program.main_window()
    window.type_over("txtGenA", "3")
    expect_notice(program, NOT_SAVED_START + f"Could not save the setting GenA in {file_name}: {reason}\n"
                                             "The program goes on with the values on screen.")
    window.wait_text("txtGenA", "3")
    window.type_over("txtGenB", "16")
    window.type_over("txtBT", "16")
    window.wait_text("txtMetr", "90")
    expect_no_message_box(program)
    return window


def unwritable_location(run, file_name, reason, overrides):
    program = run.start(**overrides)
    accept_disclaimer(program)
    for key in STORED_AFTER_FIRST_START:
        expect_report(program, 75, f"Could not save the setting {key} in {file_name}: {reason}")
    window = program.main_window()
    check_equal(window.texts(), DEFAULT_TEXTS, "the boxes")
    expect_later_saves_fail(program, file_name, reason)
    end_with_escape(window)


@scenario()
def settings_folder_is_a_plain_file(run):
    write_file(run.settings_folder, b"not a folder\n")
    unwritable_location(run, run.conf_file, f"{run.settings_folder} is a file, not a folder", {})
    check_equal(read_file(run.settings_folder), b"not a folder\n", "the plain file")


@scenario()
def config_home_is_a_plain_file(run):
    config_file = os.path.join(run.work, "config-is-a-file")
    write_file(config_file, b"not a folder\n")
    unwritable_location(run, os.path.join(config_file, "Tickwright", "Tickwright.conf"),
                        f"{config_file} is a file, not a folder", {"XDG_CONFIG_HOME": config_file})
    check_equal(read_file(config_file), b"not a folder\n", "the plain file")


@scenario()
def settings_file_is_a_named_pipe(run):
    # Opening a named pipe waits for a writer for good: the program must never open it.
    os.makedirs(run.settings_folder)
    os.mkfifo(run.conf_file, 0o600)
    unwritable_location(run, run.conf_file, f"{run.conf_file} is a named pipe, not a file", {})
    check(stat.S_ISFIFO(os.lstat(run.conf_file).st_mode), "the named pipe is gone")


@scenario()
def settings_file_links_to_a_private_socket(run):
    private = os.path.join(run.work, "private")
    os.makedirs(private)
    target = os.path.join(private, "sock")
    with socket.socket(socket.AF_UNIX) as server:
        server.bind(target)
    os.makedirs(run.settings_folder)
    os.symlink(target, run.conf_file)
    unwritable_location(run, run.conf_file, f"{run.conf_file} is a link to {target}, which is a socket, not a file",
                        {})
    check(os.path.islink(run.conf_file) and os.readlink(run.conf_file) == target, "the link was replaced")
    check(stat.S_ISSOCK(os.lstat(target).st_mode), "the socket is gone")


@scenario()
def settings_file_through_a_link_stays_a_link(run):
    real = os.path.join(run.work, "dotfiles", "tickwright.conf")
    write_file(real, settings_text({"Settings": accepted_settings(FPS="25")}).encode())
    os.makedirs(run.settings_folder)
    os.symlink(real, run.conf_file)
    program = run.start()
    window = program.main_window()
    window.type_over("txtGenA", "7")
    wait_for("GenA=7 in the file the link leads to", lambda: run.settings(real)["Settings"].get("GenA") == "7")
    check(os.path.islink(run.conf_file) and os.readlink(run.conf_file) == real, "the link was replaced")
    check_equal(run.settings(real)["Settings"].get("FPS"), "25", "FPS in the linked file")
    end_with_escape(window)


@scenario()
def private_settings_file_stays_private(run):
    # A file the user made private, with a slip in it: the kept copy and the new file are private too.
    content = b"[Settings]\nDisclaimerAgreedTo=1\nFPS=25\nthis line is not a setting\nGenA=3\n"
    write_file(run.conf_file, content)
    os.chmod(run.conf_file, 0o600)
    program = run.start()
    copy = run.conf_file + ".unreadable"
    expect_notice(program, f"Tickwright could not read all of its settings file\n{run.conf_file}\nA copy of "
                           f"that file as it was is kept in\n{copy}\nTickwright goes on with a new settings "
                           "file that holds every value it could read.")
    window = program.main_window()
    window.type_over("txtGenB", "9")
    wait_for("GenB=9 in the settings file", lambda: run.stored("GenB") == "9")
    check_equal(oct(stat.S_IMODE(os.stat(run.conf_file).st_mode)), "0o600", "the mode of the settings file")
    check_equal(oct(stat.S_IMODE(os.stat(copy).st_mode)), "0o600", "the mode of the kept copy")
    check_equal(read_file(copy), content, "the kept copy")
    end_with_escape(window)


@scenario()
def values_with_commas_read_as_typed(run):
    # Written by hand without quotes: the file format would read them as lists.
    values = accepted_settings(GenA="1,5", GenB="a,,b", GenC=" 2, 3 ")
    write_file(run.conf_file, settings_text({"Settings": values}).encode())
    program = run.start()
    window = program.main_window()
    expected = dict(DEFAULT_TEXTS, txtGenA="1,5", txtGenB="a,,b", txtGenC="2, 3")
    check_equal(window.texts(), expected, "the boxes")
    end_with_escape(window)
    stored = run.settings()["Settings"]
    check_equal((stored["GenA"], stored["GenB"], stored["GenC"]), ('"1,5"', '"a,,b"', '"2, 3"'),
                "the values written back")


@scenario()
def settings_lock_held_by_a_frozen_program(run):
    write_file(run.conf_file, settings_text({"Settings": accepted_settings()}).encode())
    program = run.start()
    window = program.main_window()
    # A lock as QLockFile makes it, held by a live process that does not go on: what a second instance stopped
    # while writing leaves. It counts as stale only when it is 30 s old.
    holder = subprocess.Popen(["sleep", "600"])
    lock_name = run.conf_file + ".lock"
    try:
        with open(lock_name, "x") as lock:
            lock.write(f"{holder.pid}\n/usr/bin/sleep\n{socket.gethostname()}\n")
        began = time.monotonic()
        window.type_over("txtGenA", "5")
        expect_notice(program, NOT_SAVED_START + f"Could not save the setting GenA in {run.conf_file}: another "
                                                 f"program is writing it and has held its lock file {lock_name} for "
                                                 "over a second\nThe program goes on with the values on screen.")
        print(f"the notice {time.monotonic() - began:.1f} s after the key", flush=True)
        window.wait_text("txtGenA", "5")
        window.type_over("txtGenB", "6")
        window.wait_text("txtGenB", "6")
        expect_no_message_box(program)
        check_equal((run.stored("GenA"), run.stored("GenB")), ("2", "12"), "the values in the file while locked")
    finally:
        holder.kill()
        holder.wait()
        os.remove(lock_name)
    # The other program is gone: writes go on, without a word.
    window.type_over("txtGenC", "7")
    wait_for("GenC=7 in the settings file", lambda: run.stored("GenC") == "7")
    expect_no_message_box(program)
    end_with_escape(window)


READ_ONLY_SETTINGS = {"DisclaimerAgreedTo": "1", "FPS": "25", "BT": "10", "TapTot": "3", "GenA": "3",
                      "GenB": "10", "GenC": "2"}


def read_only_folder(name, file_owner, reason):
    """A settings folder that belongs to root, holding a file of `file_owner`: the user nobody reads the settings
    and cannot write them."""
    def prepare(work):
        folder = os.path.join(work, "config", "Tickwright")
        conf_file = os.path.join(folder, "Tickwright.conf")
        write_file(conf_file, settings_text({"Settings": READ_ONLY_SETTINGS}).encode())
        os.chmod(conf_file, 0o644)
        if file_owner != "root":
            import pwd
            account = pwd.getpwnam(file_owner)
            os.chown(conf_file, account.pw_uid, account.pw_gid)
        for path in (folder, os.path.join(work, "config"), os.path.join(work, "home")):
            os.chmod(path, 0o755)

    def body(run):
        check(os.geteuid() != 0, "this scenario must not run as root")
        because = reason.format(folder=run.settings_folder)
        before = read_file(run.conf_file)
        program = run.start()
        # The disclaimer was accepted before: the values are read, and every write-back fails.
        for key in ("BT", "TapTot", "GenA", "GenB", "GenC"):
            expect_report(program, 75, f"Could not save the setting {key} in {run.conf_file}: {because}")
        window = program.main_window()
        check_equal(window.texts(), {"txtFPS": "25", "txtBT": "10", "txtMetr": "150", "txtBeatCount": "3",
                                     "txtGenA": "3", "txtGenB": "10", "txtGenC": "2"}, "the boxes")
        window.type_over("txtGenA", "5")
        expect_notice(program, NOT_SAVED_START + f"Could not save the setting GenA in {run.conf_file}: {because}\n"
                                                 "The program goes on with the values on screen.")
        window.wait_text("txtGenA", "5")
        # Told once: the key releases in txtBT write BT too, and fail without a word.
        window.type_over("txtBT", "8")
        window.wait_text("txtMetr", "187.5")
        expect_no_message_box(program)
        check_equal(read_file(run.conf_file), before, "the settings file")
        end_with_escape(window)

    body.__name__ = name
    scenario(user="nobody", prepare=prepare)(body)


read_only_folder("read_only_settings_folder_and_file", "root", "the file and its folder {folder} are read-only")
read_only_folder("read_only_settings_folder_own_file", "nobody", "the folder {folder} is read-only")


def file_that_does_not_read_in_full(name, content, texts, stored, asks_disclaimer):
    """A settings file that QSettings reads only in part: the first write keeps a copy of it as it was and tells
    so once, and the program goes on with a new file that holds every value that could be read."""
    def body(run):
        write_file(run.conf_file, content)
        program = run.start()
        if asks_disclaimer:
            accept_disclaimer(program)
        copy = run.conf_file + ".unreadable"
        expect_notice(program, f"Tickwright could not read all of its settings file\n{run.conf_file}\nA copy of "
                               f"that file as it was is kept in\n{copy}\nTickwright goes on with a new settings "
                               "file that holds every value it could read.")
        window = program.main_window()
        check_equal(window.texts(), texts, "the boxes")
        check_equal(read_file(copy), content, "the copy of the file")
        check_equal(run.settings().get("Settings"), stored, "the new settings file")
        end_with_escape(window)

        again = run.start()
        window = again.main_window()  # no disclaimer and no notice this time
        check_equal(window.texts(), texts, "the boxes at the next start")
        end_with_escape(window)
        check_equal([f for f in run.files_under(run.settings_folder) if "unreadable" in f],
                    ["Tickwright.conf.unreadable"], "copies kept")

    body.__name__ = name
    scenario()(body)


# Nothing reads, so the disclaimer is asked again.
file_that_does_not_read_in_full("settings_file_of_binary_garbage", random.Random(75).randbytes(4096), DEFAULT_TEXTS,
                                STORED_AFTER_FIRST_START, True)
# A slip in a hand-edited file: the values around it read, the frame rate among them, which start-up does not write
# back and which would be lost if the file were written over with only what start-up writes.
file_that_does_not_read_in_full(
    "settings_file_with_a_line_that_is_not_a_setting",
    b"[Settings]\nDisclaimerAgreedTo=1\nFPS=25\nBT=10\nthis line is not a setting\nGenA=3\n",
    dict(DEFAULT_TEXTS, txtFPS="25", txtBT="10", txtMetr="150", txtGenA="3"),
    accepted_settings(FPS="25", BT="10", GenA="3"), False)


@scenario()
def lists_and_typed_values_read_as_text(run):
    values = accepted_settings(BT="@ByteArray(8)", GenA="a, b", GenB="@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x10)",
                               GenC="@Point(1 2)", TapTot="@String(5)")
    write_file(run.conf_file, settings_text({"Settings": values}).encode())
    expected = {"txtFPS": "24", "txtBT": "8", "txtMetr": "180", "txtBeatCount": "5", "txtGenA": "a, b",
                "txtGenB": "16", "txtGenC": "@Point(1 2)"}
    for start in ("first", "second"):
        program = run.start()
        window = program.main_window()  # no error report: every value reads as text
        check_equal(window.texts(), expected, f"the boxes at the {start} start")
        end_with_escape(window)
    # Written back at the first start, they are plain texts in the file.
    stored = run.settings()["Settings"]
    check_equal((stored["BT"], stored["GenA"], stored["GenB"], stored["TapTot"]), ("8", '"a, b"', "16", "5"),
                "the values written back")


@scenario()
def values_typed_on_a_full_disk_are_saved_once_there_is_room(run):
    """The settings folder on a small disk that fills up: the first value that cannot be saved is told once, the
    next is not, and the first write after some room is made saves them all, so that the next start shows what the
    window showed. Needs a tmpfs mount (root); skipped where it is refused, failed for it in CI."""
    os.makedirs(run.settings_folder, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", run.settings_folder],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise harness.Skipped(f"cannot mount a tmpfs (run the tests as root): {mounted.stderr.strip()}")
    filler = os.path.join(run.settings_folder, "filler")

    def fill_up():
        written = 0
        with contextlib.suppress(OSError), open(filler, "ab", buffering=0) as file:
            while True:
                written += file.write(b"x" * 512)
        return written

    try:
        write_file(run.conf_file, settings_text({"Settings": accepted_settings()}).encode())
        program = run.start()
        window = program.main_window()
        # The program frees the blocks of a file it replaced a moment after: topped up until nothing more fits.
        fill_up()
        while True:
            time.sleep(0.2)
            if fill_up() == 0:
                break
        window.type_over("txtGenA", "7")
        expect_notice(program, NOT_SAVED_START + f"Could not save the setting GenA in {run.conf_file}: the file "
                                                 "could not be written; the disk may be full\n"
                                                 "The program goes on with the values on screen.")
        window.type_over("txtGenB", "16")
        window.wait_text("txtGenB", "16")
        expect_no_message_box(program)
        check_equal((run.stored("GenA"), run.stored("GenB")), ("2", "12"), "GenA and GenB while the disk is full")
        os.remove(filler)
        window.type_over("txtGenC", "9")
        wait_for("GenC=9 in the settings file", lambda: run.stored("GenC") == "9")
        check_equal((run.stored("GenA"), run.stored("GenB")), ("7", "16"), "GenA and GenB after the next write")
        expect_no_message_box(program)
        end_with_escape(window)

        again = run.start()
        window = again.main_window()
        check_equal((window.text("txtGenA"), window.text("txtGenB"), window.text("txtGenC")), ("7", "16", "9"),
                    "the pattern at the next start")
        end_with_escape(window)
    finally:
        run.stop_all()
        subprocess.run(["umount", "-l", run.settings_folder], capture_output=True)


@scenario()
def megabyte_values(run):
    megabyte = 1024 * 1024
    values = accepted_settings(GenA="x" * megabyte, GenB="7" * megabyte, BT="y" * megabyte)
    write_file(run.conf_file, settings_text({"Settings": values}).encode())
    began = time.monotonic()
    program = run.start()
    expect_report(program, 13, f'Type mismatch: "{"y" * 40}..." is not a number')
    window = program.main_window()
    print(f"start-up with three 1 MB values: {time.monotonic() - began:.2f} s to the window", flush=True)
    check_equal(window.box("txtGenA").queryText().characterCount, megabyte, "the length of txtGenA")
    check_equal(window.text("txtGenB"), "7" * megabyte, "txtGenB")
    check_equal((window.text("txtBT"), window.text("txtMetr")), ("", "0"), "txtBT and txtMetr")

    began = time.monotonic()
    window.type_over("txtGenC", "9")
    wait_for("GenC=9 in the settings file", lambda: run.stored("GenC") == "9")
    print(f"one change stored beside two 1 MB values: {time.monotonic() - began:.2f} s from the click", flush=True)
    stored = run.settings()["Settings"]
    check_equal((stored["GenA"], stored["GenB"], stored["BT"]), ("x" * megabyte, "7" * megabyte, ""),
                "the large values after start-up")
    end_with_escape(window)


def start_with_clipboard(run, text):
    """The program on accepted settings with `text` on the X clipboard and the focus in txtGenA; gives the program,
    its window and the box."""
    write_file(run.conf_file, settings_text({"Settings": accepted_settings()}).encode())
    program = run.start()
    window = program.main_window()
    # xclip hands the text over and stays in the background to serve the clipboard, until the display ends.
    subprocess.run(["xclip", "-selection", "clipboard", "-in"], input=text.encode(), check=True, timeout=10)
    box = window.box("txtGenA")
    harness.click(box)
    wait_for("txtGenA to take the focus", lambda: box.getState().contains(program.pyatspi.STATE_FOCUSED))
    return program, window, box


@scenario()
def megabyte_paste_is_stored_and_the_window_answers(run):
    """A megabyte of mixed-direction text pasted from the clipboard into a pattern box, then typed into, is stored
    exactly as it stands. How soon the window answers after each change is printed, not checked."""
    unit = "<b>x</b>\u00e9\u202e"
    text = unit * ((1 << 20) // len(unit.encode()))
    program, window, box = start_with_clipboard(run, text)
    harness.xdotool("key", "ctrl+a")

    def answered_after(keys):
        began = time.monotonic()
        harness.xdotool("key", *keys)
        # An accessible query is answered by the window's thread, once it has handled the keys.
        window.text("txtGenC")
        return began, time.monotonic() - began

    def change(what, keys, expected):
        began, answered = answered_after(keys)
        wait_for(f"GenA to hold the text after {what}", lambda: run.stored("GenA") == expected, timeout=30)
        print(f"{what}: the window answered after {answered * 1000:.0f} ms; stored after "
              f"{(time.monotonic() - began) * 1000:.0f} ms", flush=True)

    # What the measure itself costs: a key that changes nothing, through xdotool and an accessible query.
    _, answered = answered_after(["shift"])
    print(f"a key that changes nothing: the window answered after {answered * 1000:.0f} ms", flush=True)
    change("the paste", ["ctrl+v"], text)
    check_equal(box.queryText().characterCount, len(text), "the length of txtGenA")
    change("a key typed at the end", ["End", "7"], text + "7")
    change("Backspace", ["BackSpace"], text)
    change("undo", ["ctrl+z"], text + "7")
    check_equal(box.queryText().getText(len(text) - 2, -1), text[-2:] + "7", "the end of txtGenA")
    end_with_escape(window)


@scenario()
def kill_in_a_burst_of_typing_leaves_a_whole_file(run):
    megabyte = 1024 * 1024
    # A large value makes every write long, so that the kill is likely to land inside one.
    write_file(run.conf_file, settings_text({"Settings": accepted_settings(GenB="7" * megabyte)}).encode())
    program = run.start()
    window = program.main_window()
    window.type_over("txtGenC", "6")
    wait_for("GenC=6 in the settings file", lambda: run.stored("GenC") == "6")

    burst = "".join(random.Random(9).choice("0123456789") for _ in range(400))
    box = window.box("txtGenA")
    harness.click(box)
    harness.xdotool("key", "ctrl+a", "BackSpace")
    wait_for("txtGenA to be empty", lambda: harness.text_of(box) == "")
    typing = subprocess.Popen(["xdotool", "type", "--delay", "4", burst])
    try:
        # Watched from outside while the program writes: each read must find a whole file, since every write
        # replaces the file in one rename.
        deadline = time.monotonic() + 60
        reads = 0
        while len(run.stored("GenA") or "") < 40:
            reads += 1
            check(time.monotonic() < deadline, "the burst did not reach the settings file within 60 s")
            check(program.process.poll() is None, "the program ended during the burst")
            time.sleep(0.01)
        time.sleep(random.uniform(0, 0.1))
        seen = run.stored("GenA")
        program.kill()
    finally:
        typing.kill()
        typing.wait()
    stored = run.settings()["Settings"]
    kept = stored.get("GenA", "")
    check(burst.startswith(kept) and len(kept) >= len(seen),
          f"GenA holds {len(kept)} characters of the burst, {len(seen)} were in the file before the kill: "
          f"{shorten(kept)}")
    check_equal((stored.get("GenB"), stored.get("GenC"), stored.get("DisclaimerAgreedTo")),
                ("7" * megabyte, "6", "1"), "the values written before the burst")
    litter = [f for f in run.files_under(run.settings_folder) if f != "Tickwright.conf"]
    print(f"{reads} whole reads during the burst; killed with {len(seen)} characters in the file, which then held "
          f"{len(kept)}; left beside it: {litter}", flush=True)

    again = run.start()
    window = again.main_window()
    check_equal(window.text("txtGenA"), kept, "txtGenA at the next start")
    end_with_escape(window)


@scenario()
def screen_reader_reads_each_focused_box_whole(run):
    """What a screen reader asks of the box that takes the focus, with the caret after its value: the line and the
    word at the caret, which must be the whole value and answer at once (the word at the end once hung the window
    for good). The two Play buttons are told apart by name. The answer times are printed."""
    write_file(run.conf_file, settings_text({"Settings": accepted_settings()}).encode())
    program = run.start()
    window = program.main_window()
    pyatspi = program.pyatspi
    slowest = 0.0
    for name in ("txtFPS", "txtBT", "txtMetr", "txtBeatCount", "txtGenA", "txtGenB", "txtGenC"):
        value = DEFAULT_TEXTS[name]
        box = window.box(name)
        harness.click(box)
        wait_for(f"{name} to take the focus", lambda: box.getState().contains(pyatspi.STATE_FOCUSED))
        harness.xdotool("key", "End")
        text = box.queryText()
        wait_for(f"the caret of {name} after its value", lambda: text.caretOffset == len(value))
        count = text.characterCount
        check_equal(count, len(value), f"the length of {name}")
        for boundary, label in ((pyatspi.TEXT_BOUNDARY_LINE_START, "line"),
                                (pyatspi.TEXT_BOUNDARY_WORD_START, "word"),
                                (pyatspi.TEXT_BOUNDARY_SENTENCE_START, "sentence")):
            began = time.monotonic()
            answer = text.getTextAtOffset(count, boundary)
            took = time.monotonic() - began
            slowest = max(slowest, took)
            check(took < 2.0, f"the {label} at the end of {name} took {took:.1f} s")
            check_equal(tuple(answer), (value, 0, count), f"the {label} at the caret in {name}")
        check_equal(tuple(text.getTextAtOffset(count, pyatspi.TEXT_BOUNDARY_CHAR)), ("", count, count),
                    f"the character after the value of {name}")
        check_equal(tuple(text.getTextBeforeOffset(count, pyatspi.TEXT_BOUNDARY_CHAR)),
                    (value[-1], count - 1, count), f"the character before the caret in {name}")
    print(f"the slowest answer at the end of a box: {slowest * 1000:.1f} ms", flush=True)
    # The window still answers after every query.
    window.type_over("txtBT", "8")
    window.wait_text("txtMetr", "180")
    buttons = sorted(c.name for c in harness.children(window.accessible) if c.getRoleName() == "push button")
    check("Play metronome" in buttons and "Play pattern" in buttons, f"the buttons are named {buttons}")
    end_with_escape(window)


@scenario()
def long_text_selects_with_a_triple_click_and_a_drag(run):
    """A long paste in a box is selected whole by a triple click, so that a key typed then replaces it, and a drag
    over it selects what it passes over."""
    text = ("12.5 " * 400).strip()
    program, window, box = start_with_clipboard(run, text)
    harness.xdotool("key", "ctrl+a", "ctrl+v")
    wait_for("the paste in the settings file", lambda: run.stored("GenA") == text, timeout=30)

    x, y, width, height = harness.extents(box)
    # A drag across the box, from a little inside its left edge to a little inside its right one.
    harness.xdotool("mousemove", x + 3, y + height // 2, "mousedown", "1")
    harness.xdotool("mousemove", x + width // 2, y + height // 2)
    harness.xdotool("mousemove", x + width - 4, y + height // 2, "mouseup", "1")
    start, end = box.queryText().getSelection(0)
    caret = box.queryText().caretOffset
    check(end - start >= 2, f"a drag across the box selected [{start}, {end})")
    check(end - start < len(text), f"a drag across the box selected [{start}, {end}), the whole text")
    # Dragged to the right over what the box showed: from where the press was, on to where the release was.
    check_equal(caret, end, f"the caret after a drag to the right that selected [{start}, {end})")

    harness.xdotool("mousemove", x + width // 2, y + height // 2, "click", "--repeat", "3", "--delay", "60", "1")
    wait_for("the triple click to select the whole text",
             lambda: tuple(box.queryText().getSelection(0)) == (0, len(text)))
    harness.xdotool("type", "5")
    wait_for("the key typed to replace the text", lambda: run.stored("GenA") == "5", timeout=30)
    check_equal(window.text("txtGenA"), "5", "txtGenA")
    end_with_escape(window)


# ----------------------------------------------------------------------------------------------------------------
# Running


def run_in_session(name, body, tidy=lambda: None):
    """Runs `body(run)` on a Run of this session's program; exit code 0 when it passed. On a failure the programs'
    output is printed and their artifacts kept. Every program is stopped at the end, then `tidy` runs."""
    work = os.environ["TICKWRIGHT_E2E_WORK"]
    run = Run(os.environ["TICKWRIGHT_E2E_PROGRAM"], work)
    try:
        body(run)
        return 0
    except harness.Skipped as why:
        return harness.cannot_run(name, str(why))
    except Exception as error:
        print(f"FAILED: {name}: {error}", flush=True)
        traceback.print_exc()
        for index, program in enumerate(run.programs, 1):
            log = program.log_text().strip()
            if log:
                print(f"--- output of start {index}:\n{log[-3000:]}", flush=True)
        try:
            run.keep_artifacts(os.path.join(work, "artifacts"))
        except Exception as keeping:
            print(f"(could not keep the artifacts: {keeping})")
        return 1
    finally:
        run.stop_all()
        tidy()


def run_inside(name):
    """The inner side: runs the scenario in this session; exit code 0 when it passed."""
    function, _, _ = SCENARIOS[name]
    return run_in_session(name, function)


def run_outside(name, program, artifacts):
    """The outer side: the work folder, Xvfb and the session around the inner side; ends all it started."""
    function, user, prepare = SCENARIOS[name]
    work = tempfile.mkdtemp(prefix=f"tickwright-e2e-{name}-")
    try:
        os.chmod(work, 0o755)
        for sub in ("config", "home", "runtime", "logs", "artifacts", "scripts"):
            os.makedirs(os.path.join(work, sub))
        os.chmod(os.path.join(work, "runtime"), 0o700)
        here = os.path.dirname(os.path.abspath(__file__))
        script = os.path.join(here, "e2e.py")
        if user:
            # The other user may not reach the build tree: it gets its own copies of the program and the scripts.
            for source in ("e2e.py", "harness.py"):
                shutil.copy(os.path.join(here, source), os.path.join(work, "scripts"))
            shutil.copy(program, os.path.join(work, "scripts", "tickwright"))
            script = os.path.join(work, "scripts", "e2e.py")
            program = os.path.join(work, "scripts", "tickwright")
        if prepare:
            prepare(work)
        if user:
            import pwd
            account = pwd.getpwnam(user)
            for sub in ("runtime", "logs", "artifacts"):
                os.chown(os.path.join(work, sub), account.pw_uid, account.pw_gid)
        return harness.run_scenario(name, script, program, work, artifacts, SCENARIO_TIMEOUT, user)
    finally:
        harness.remove_tree(work)


def main():
    return harness.main(__doc__, SCENARIOS, run_inside, run_outside)


if __name__ == "__main__":
    sys.exit(main())
