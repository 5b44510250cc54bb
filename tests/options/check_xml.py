#!/usr/bin/env python3
"""rainpond.xml against XScreenSaver's hack description format and the program.

The form: only elements and attributes that the hacks XScreenSaver installs
use (/usr/share/xscreensaver/config), each control complete (sliders with
numeric low <= default <= high, booleans with one of arg-set / arg-unset,
selects with at most one option that passes nothing).

The program: every option a control can pass (each slider's low, high and
default, each boolean's argument, each select option, the folder with a
sample picture) is accepted by rainpond --snapshot, on its own and all at
once; one past each slider's ends is refused with a message naming it; and
--help names every option.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CONFIG_DIR = "/usr/share/xscreensaver/config"
# The options that only mean something with a folder of pictures.
WITH_PICTURES = {"--interval", "--random", "--shuffle", "--stretch", "--fill"}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def vocabulary():
    """(element, attribute) pairs and elements the installed hacks use."""
    if not os.path.isdir(CONFIG_DIR):
        sys.exit(f"{CONFIG_DIR} is missing: install the xscreensaver package")
    elements, attributes = set(), set()
    for name in sorted(os.listdir(CONFIG_DIR)):
        # Only the format is wanted here, and none from a hack of this kind.
        if not name.endswith(".xml") or "ripple" in name or "water" in name:
            continue
        root = ET.parse(os.path.join(CONFIG_DIR, name)).getroot()
        for el in root.iter():
            elements.add(el.tag)
            for attr in el.attrib:
                attributes.add((el.tag, attr))
    return elements, attributes


def check_form(root):
    elements, attributes = vocabulary()
    if root.tag != "screensaver" or root.get("name") != "rainpond" or not root.get("_label"):
        fail("the root must be <screensaver name=\"rainpond\" _label=...>")
    commands = [c.get("arg") for c in root.iter("command")]
    if commands != ["--root"]:
        fail(f"one <command arg=\"--root\"/> expected, found {commands}")
    for el in root.iter():
        if el.tag not in elements:
            fail(f"<{el.tag}> is not an element of the installed hacks' files")
        for attr in el.attrib:
            if (el.tag, attr) not in attributes:
                fail(f"<{el.tag} {attr}=...> is not used by the installed hacks' files")
    ids = [el.get("id") for el in root.iter() if el.get("id") is not None]
    if len(ids) != len(set(ids)):
        fail(f"ids must be unique: {ids}")
    for num in root.iter("number"):
        low, high, default = (float(num.get(k)) for k in ("low", "high", "default"))
        if num.get("type") != "slider" or not low <= default <= high:
            fail(f"slider {num.get('id')}: type slider and low <= default <= high expected")
        if not num.get("arg", "").endswith(" %"):
            fail(f"slider {num.get('id')}: arg must end in ' %'")
    for box in root.iter("boolean"):
        if (box.get("arg-set") is None) == (box.get("arg-unset") is None):
            fail(f"boolean {box.get('id')}: exactly one of arg-set and arg-unset expected")
    for sel in root.iter("select"):
        silent = [o for o in sel.iter("option") if o.get("arg-set") is None]
        if len(silent) > 1:
            fail(f"select {sel.get('id')}: more than one option passes nothing")
    for f in root.iter("file"):
        if not f.get("arg", "").endswith(" %"):
            fail(f"file {f.get('id')}: arg must end in ' %'")


def whole(text):
    value = float(text)
    return str(int(value)) if value.is_integer() else text


def control_options(root, folder):
    """Each control's possible arguments, as lists of words."""
    runs = []
    for num in root.iter("number"):
        for key in ("low", "high", "default"):
            runs.append(num.get("arg").replace("%", whole(num.get(key))).split())
    for box in root.iter("boolean"):
        runs.append((box.get("arg-set") or box.get("arg-unset")).split())
    for sel in root.iter("select"):
        for opt in sel.iter("option"):
            if opt.get("arg-set"):
                runs.append(opt.get("arg-set").split())
    for f in root.iter("file"):
        option, _ = f.get("arg").split(" ", 1)
        runs.append([option, folder])
    # The picture-only options go with the folder.
    fileopt = [f.get("arg").split(" ", 1)[0] for f in root.iter("file")]
    for words in runs:
        if words[0] in WITH_PICTURES and fileopt:
            words += [fileopt[0], folder]
    return runs


def run(exe, words, scratch, env):
    out = os.path.join(scratch, "shot.png")
    if os.path.exists(out):
        os.remove(out)
    cmd = [exe, "--snapshot", out, "--size", "16x12", "--frames", "1"] + words
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
    return p, os.path.exists(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--xml", required=True)
    ap.add_argument("--picture", required=True)
    a = ap.parse_args()

    root = ET.parse(a.xml).getroot()
    check_form(root)

    scratch = tempfile.mkdtemp(prefix="rainpond-xml-")
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
        folder = os.path.join(scratch, "pictures")
        os.makedirs(folder)
        shutil.copy(a.picture, os.path.join(folder, "one.jpg"))
        shutil.copy(a.picture, os.path.join(folder, "two.jpg"))

        runs = control_options(root, folder)
        if not runs:
            fail("no control passes an option")
        for words in runs:
            p, written = run(a.exe, words, scratch, env)
            if p.returncode != 0 or not written:
                fail(f"{words}: exit {p.returncode}, picture written: {written}\n{p.stderr}")

        # XScreenSaver passes every control's argument at once.
        together = []
        for num in root.iter("number"):
            together += num.get("arg").replace("%", whole(num.get("high"))).split()
        for box in root.iter("boolean"):
            together += (box.get("arg-set") or box.get("arg-unset")).split()
        for f in root.iter("file"):
            together += [f.get("arg").split(" ", 1)[0], folder]
        for sel in root.iter("select"):
            opts = [o.get("arg-set") for o in sel.iter("option") if o.get("arg-set")]
            # A background choice and a folder do not go together.
            if opts and not opts[0].startswith("--background"):
                together += opts[0].split()
        p, written = run(a.exe, together, scratch, env)
        if p.returncode != 0 or not written:
            fail(f"all at once {together}: exit {p.returncode}\n{p.stderr}")

        # The sliders' ends are the program's: one past them is refused.
        for num in root.iter("number"):
            option = num.get("arg").split()[0]
            low, high = int(float(num.get("low"))), int(float(num.get("high")))
            for bad in (low - 1, high + 1):
                words = [option, str(bad)]
                if option in WITH_PICTURES:
                    words += ["--pictures", folder]
                p, written = run(a.exe, words, scratch, env)
                want = f"rainpond: {option}: expects a number from {low} to {high}, not '{bad}'"
                if p.returncode != 1 or written or want not in p.stderr:
                    fail(f"{words}: exit {p.returncode}, expected the message {want!r}\n"
                         f"{p.stderr}")

        # Nothing was stored by any run.
        if os.path.exists(os.path.join(scratch, "config", "rainpond", "settings.reg")):
            with open(os.path.join(scratch, "config", "rainpond", "settings.reg")) as f:
                text = f.read()
            for name in ("DropNums", "DropWeight", "BackType", "EffSailer"):
                if f'"{name}"' in text:
                    fail(f"a run stored {name}:\n{text}")

        helptext = subprocess.run([a.exe, "--help"], capture_output=True, text=True).stdout
        for words in runs:
            if words[0] not in helptext:
                fail(f"--help does not name {words[0]}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print(f"rainpond.xml: form checked; {len(runs)} control options accepted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
