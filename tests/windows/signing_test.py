#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Authenticode signing of the Windows build, with a certificate made for the test.

    signing_test.py --build BUILD_DIR

Makes a self-signed code-signing certificate with openssl (its password in a file), signs copies of the built
program and of a DLL with tools/sign-windows, and makes the installer of tickwright.nsi anew with SIGN, around a
small folder of files (the real folder would take the compressor a while for nothing more to show). Checks with
`osslsigncode verify`, the certificate trusted for the check: the program, the DLL and the installer are signed;
the uninstaller is signed as makensis hands it over, before it is packed; an unsigned file fails the check; and a
wrong password signs nothing and leaves the file as it was.

Exit code 0 when every check passed, 1 on a failure, 77 when a tool is missing (outside CI).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = ("openssl", "osslsigncode", "makensis")


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def verified(path, certificate):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-in", path],
                            capture_output=True, text=True, timeout=60)
    return result.returncode == 0 and "Signature verification: ok" in result.stdout


def make_certificate(work):
    password = os.path.join(work, "password")
    with open(password, "w") as file:
        file.write("a password for the test alone\n")
    key, certificate, pkcs12 = (os.path.join(work, name) for name in ("key.pem", "certificate.pem", "signing.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "2", "-subj", "/CN=Tickwright test signing", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True, timeout=60)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-out", pkcs12,
                    "-passout", f"file:{password}"], check=True, capture_output=True, timeout=60)
    return pkcs12, password, certificate


def scenario(build, work):
    pkcs12, password, certificate = make_certificate(work)
    env = dict(os.environ, TICKWRIGHT_SIGN_PKCS12=pkcs12, TICKWRIGHT_SIGN_PASSWORD_FILE=password)
    env.pop("TICKWRIGHT_SIGN_TIMESTAMP_URL", None)
    sign = os.path.join(ROOT, "tools", "sign-windows")

    # The program and a DLL, as tools/build-windows signs them in the install folder.
    program = os.path.join(work, "tickwright.exe")
    dll = os.path.join(work, "libwinpthread-1.dll")
    shutil.copy(os.path.join(build, "tickwright.exe"), program)
    shutil.copy(os.path.join(build, "wine-dlls", "libwinpthread-1.dll"), dll)
    check(not verified(program, certificate), "the unsigned program passed the check")
    unsigned = open(dll, "rb").read()
    wrong = os.path.join(work, "wrong-password")
    with open(wrong, "w") as file:
        file.write("not the password\n")
    result = subprocess.run([sign, dll], env=dict(env, TICKWRIGHT_SIGN_PASSWORD_FILE=wrong), capture_output=True,
                            text=True, timeout=120)
    check(result.returncode != 0 and "could not sign" in result.stderr, f"a wrong password: {result}")
    check(open(dll, "rb").read() == unsigned and not os.path.exists(dll + ".signing"),
          "a wrong password changed the file")
    subprocess.run([sign, program, dll], env=env, check=True, timeout=120)
    check(verified(program, certificate), "the program is not signed")
    check(verified(dll, certificate), "the DLL is not signed")

    # The installer, its uninstaller signed on the way (makensis calls SIGN with the uninstaller, then the installer).
    stage = os.path.join(work, "stage")
    os.makedirs(stage)
    with open(os.path.join(stage, "LICENSE.txt"), "w") as file:
        file.write("MIT\n")
    handed = os.path.join(work, "handed")
    os.makedirs(handed)
    recorder = os.path.join(work, "sign-and-keep")
    with open(recorder, "w") as file:
        file.write(f'#!/bin/sh\nset -e\n"{sign}" "$1"\ncp "$1" "{handed}/$(ls "{handed}" | wc -l).exe"\n')
    os.chmod(recorder, 0o755)
    files, remove = os.path.join(work, "files.nsh"), os.path.join(work, "remove.nsh")
    subprocess.run(["cmake", f"-DSTAGE={stage}", f"-DFILES={files}", f"-DREMOVE={remove}", "-P",
                    os.path.join(ROOT, "packaging", "windows", "nsis_lists.cmake")], check=True, timeout=60)
    setup = os.path.join(work, "setup.exe")
    icon = os.path.join(build, "packaging", "windows", "tickwright.ico")
    result = subprocess.run(["makensis", "-V2", "-DVERSION=1.0.0", "-DVERSION4=1.0.0.0", f"-DSTAGE={stage}",
                             f"-DICON={icon}", f"-DOUTFILE={setup}", f"-DFILES={files}", f"-DREMOVE={remove}",
                             f"-DSIGN={recorder}", os.path.join(ROOT, "packaging", "windows", "tickwright.nsi")],
                            env=env, capture_output=True, text=True, timeout=300)
    check(result.returncode == 0, f"makensis failed: {result.stdout}{result.stderr}")
    check(verified(setup, certificate), "the installer is not signed")
    kept = sorted(os.listdir(handed), key=lambda name: int(name.split(".")[0]))
    check(len(kept) == 2, f"makensis handed {len(kept)} files to sign, not the uninstaller and the installer")
    uninstaller = os.path.join(handed, kept[0])
    check(verified(uninstaller, certificate), "the uninstaller was not signed before it was packed")
    check(open(uninstaller, "rb").read() != open(setup, "rb").read(), "the first file signed was the installer")
    print(f"signed and verified: the program, a DLL, the uninstaller and the installer ({os.path.getsize(setup)} "
          f"bytes)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    arguments = parser.parse_args()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"FAILED: needs {', '.join(missing)} (tools/install-deps windows windows-test)")
            return 1
        print(f"SKIPPED: needs {', '.join(missing)} (tools/install-deps windows windows-test)")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="tickwright-signing-")
    try:
        scenario(os.path.abspath(arguments.build), work)
        print("PASSED")
        return 0
    except (Failed, subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
