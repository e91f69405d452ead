#!/usr/bin/python3
"""The converter's progress and Cancel on a real notification server, as a user meets them.

Starts Xvfb, a private session bus and the notification server (xfce4-notifyd or dunst) on it,
installs the built add-on into a private home and converts three WAVs to MP3 through the
installed client, on the road a user takes: the bus starts the provider, the provider the
converter. A stand-in ffmpeg first on the bus's PATH converts "quick.wav" at once and never gets
on with the two others, so the progress stays on the screen. The test reads the screen
(xwd, tesseract): the notification says "Converting to MP3" and "1 of 3 files · 33 %" and offers
"Cancel"; then it cancels the way that server offers (xfce4-notifyd: a click on the Cancel
button; dunst: a middle click, its "do action") and reads the outcome, "Cancelled after 1 of 3
files", in the progress notification's place; the slow conversions are gone, left nothing
behind, and quick.mp3 stays. On xfce4-notifyd it then clicks the outcome's Undo and reads
"Undone: 1 file" in its place; quick.mp3 is gone.

  real_server_test.py --server NAME --build-dir DIR [--screenshot FILE]
                      [--outcome-screenshot FILE] [--undo-screenshot FILE]

Exit 77 (skipped) with the reason when the server, Xvfb, xwd, xdotool, ImageMagick or tesseract
is missing.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77

SERVERS = {
    "xfce4-notifyd": ["/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"],
    "dunst": ["dunst"],
}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Converts "quick" inputs at once (the input is on descriptor 3) and never gets on with the
# others, as a long file does.
SLOW_FFMPEG = """#!/bin/sh
for a; do out=${a#file:}; done
echo $$ >> "$TONEBROOK_TEST_CONVERTERS"
case $(readlink /proc/self/fd/3) in
  *quick*) cat /dev/fd/3 > "$out"; exit 0 ;;
esac
printf partial > "$out"
exec sleep 120
"""


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def write_wav(path, seconds=1):
    rate = 8000
    frames = rate * seconds
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + frames * 2) + b"WAVEfmt ")
        out.write(struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
        out.write(b"data" + struct.pack("<I", frames * 2) + b"\0" * frames * 2)


class Screen:
    """An Xvfb display of its own, read with xwd, ImageMagick and tesseract."""

    def __init__(self, work):
        self.work = work
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.display = ":" + pipe.readline().strip()

    def close(self):
        self.server.terminate()
        self.server.wait()

    def grab(self, path):
        # On a loaded machine xwd now and then finds the server too busy: a few tries.
        for attempt in range(5):
            taken = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                                   capture_output=True, timeout=60)
            if taken.returncode == 0:
                break
            if attempt == 4 or self.server.poll() is not None:
                raise RuntimeError(f"the screen cannot be read: {taken.stderr.decode().strip()}"
                                   f" (Xvfb: {self.server.poll()})")
            time.sleep(0.5)
        subprocess.run(["convert", "xwd:-", path], input=taken.stdout, check=True, timeout=60)

    def shot(self, path):
        """The screen now, cut to what is shown on it."""
        self.grab(path + ".full.png")
        subprocess.run(["convert", path + ".full.png", "-trim", "+repage", path], check=True,
                       timeout=60)
        os.remove(path + ".full.png")

    def words(self):
        """The words on the screen now: (text, x, y of its middle), in reading order. Only the
        part that is not the empty screen is read, three times larger: tesseract misreads the
        small text of a notification on the whole screen."""
        raw = os.path.join(self.work, "screen.png")
        large = os.path.join(self.work, "screen-large.pgm")
        self.grab(raw)
        single = {**os.environ, "MAGICK_THREAD_LIMIT": "1", "OMP_THREAD_LIMIT": "1"}
        box = subprocess.run(["convert", raw, "-format", "%@", "info:"], capture_output=True,
                             text=True, check=True, timeout=60, env=single).stdout.strip()
        size, left, top = box.split("+")
        width, height = (int(value) for value in size.split("x"))
        if width <= 1 or height <= 1:
            return []  # nothing shown
        left, top, scale = int(left), int(top), 3
        subprocess.run(["convert", raw, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        "-colorspace", "Gray", "-scale", f"{scale * 100}%", large], check=True,
                       timeout=60, env=single)
        tsv = subprocess.run(["tesseract", large, "-", "--psm", "11", "tsv"],
                             capture_output=True, text=True, timeout=60, env=single).stdout
        words = []
        for line in tsv.splitlines()[1:]:
            fields = line.split("\t")
            if len(fields) < 12 or not fields[11].strip():
                continue
            x, y, w, h = (int(value) // scale for value in fields[6:10])
            words.append((fields[11].strip(), left + x + w // 2, top + y + h // 2))
        return words

    def text(self):
        return " ".join(word[0] for word in self.words())

    def wait_for(self, wanted, seconds=40):
        """The screen's words once every text of `wanted` is among them; None at the end.
        Spaces and the letters tesseract takes for a one ("1of 3files" read as "lof 3files")
        do not count."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            words = self.words()
            shown = comparable(" ".join(word[0] for word in words))
            if all(comparable(text) in shown for text in wanted):
                return words
            time.sleep(0.3)
        return None

    def click(self, x, y, button):
        environment = {**os.environ, "DISPLAY": self.display}
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                       env=environment, check=True, timeout=20)


class Session:
    """A private home with the add-on installed, a private bus with the server on it."""

    def __init__(self, server, build, work, screen):
        self.work = work
        self.home = os.path.join(work, "home")
        self.music = os.path.join(self.home, "Music")
        tools = os.path.join(work, "tools")
        runtime = os.path.join(work, "runtime")
        for folder in (self.music, tools):
            os.makedirs(folder)
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(tools, "ffmpeg"), "w") as ffmpeg:
            ffmpeg.write(SLOW_FFMPEG)
        os.chmod(os.path.join(tools, "ffmpeg"), 0o755)
        self.environment = {
            "HOME": self.home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": screen.display,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "PATH": f"{tools}:/usr/bin:/bin", "LANG": "C.UTF-8",
            "TONEBROOK_TEST_CONVERTERS": os.path.join(work, "converters"),
        }
        host = os.path.join(build, "Tonebrook.app/Contents/MacOS/Tonebrook")
        package = os.path.join(build, "Tonebrook Quick Conversion.service")
        if not os.path.exists(host):
            skip(f"{host} is not built")
        with open(os.path.join(work, "install.log"), "w") as log:
            subprocess.run([host, "--install-addon", package], env=self.environment, stdout=log,
                           stderr=subprocess.STDOUT, check=True, timeout=60)
        with open(os.path.join(work, "bus.conf"), "w") as config:
            config.write(BUS_CONFIG.format(
                services=os.path.join(self.environment["XDG_DATA_HOME"], "dbus-1/services")))
        read, write = os.pipe()
        # The bus, and through its activation the provider and the converter, get the tools.
        self.bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={work}/bus.conf", "--nofork",
             f"--print-address={write}"], pass_fds=[write], env=self.environment,
            start_new_session=True)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.environment["DBUS_SESSION_BUS_ADDRESS"] = pipe.readline().strip()
        self.log = open(os.path.join(work, "server.log"), "w")
        self.server = subprocess.Popen(SERVERS[server], env=self.environment, stdout=self.log,
                                       stderr=subprocess.STDOUT, start_new_session=True)

    def convert(self, names):
        client = os.path.join(self.home, ".local/bin/tonebrook-services")
        paths = [os.path.join(self.music, name) for name in names]
        return subprocess.run([client, "mp3", "--", *paths], env=self.environment,
                              capture_output=True, text=True, timeout=60)

    def converters(self):
        """The stand-in ffmpeg processes of this test still running (zombies are not)."""
        found = []
        try:
            with open(self.environment["TONEBROOK_TEST_CONVERTERS"]) as started:
                pids = [int(line) for line in started if line.strip()]
        except OSError:
            return found
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                        found.append(pid)
            except OSError:
                pass
        return found

    def close(self):
        for process in (self.server, self.bus):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            process.wait()
        for pid in self.converters():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


def comparable(text):
    return "".join(text.lower().split()).translate(str.maketrans("li|!", "1111"))


def place_of(words, text):
    for word in words:
        if word[0] == text:
            return word[1], word[2]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True, choices=sorted(SERVERS))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--outcome-screenshot")
    parser.add_argument("--undo-screenshot")
    arguments = parser.parse_args()
    for program in (SERVERS[arguments.server][0], "Xvfb", "xwd", "xdotool", "convert",
                    "tesseract", "dbus-daemon"):
        if not shutil.which(program):
            skip(f"{program} is not installed")

    failures = []
    # The converter may still write its records for a moment after the bus has gone.
    with tempfile.TemporaryDirectory(prefix="tonebrook-notify-",
                                     ignore_cleanup_errors=True) as work:
        screen = Screen(work)
        session = None
        try:
            session = Session(arguments.server, arguments.build_dir, work, screen)
            names = ["quick.wav", "slow one.wav", "slow two.wav"]
            for name in names:
                write_wav(os.path.join(session.music, name))
            call = session.convert(names)
            if call.returncode != 0:
                failures.append(f"the client failed: {call.stderr}")
                return report(failures, work)
            words = screen.wait_for(["Converting to MP3", "1 of 3 files", "%", "Cancel"]
                                    if arguments.server == "xfce4-notifyd" else
                                    ["Converting to MP3", "1 of 3 files", "%"])
            if words is None:
                failures.append("the progress was not read: " + screen.text())
                return report(failures, work)
            print("progress read:", " ".join(word[0] for word in words))
            if arguments.screenshot:
                screen.shot(arguments.screenshot)
            if arguments.server == "xfce4-notifyd":
                button = place_of(words, "Cancel")
                screen.click(*button, 1)
            else:
                # dunst draws no buttons: its "do action" (the middle button) invokes the one
                # action a notification has.
                summary = place_of(words, "Converting")
                screen.click(*summary, 2)
            told = screen.wait_for(["Cancelled after 1 of 3 files"]
                                   + (["Undo"] if arguments.server == "xfce4-notifyd" else []))
            if told is None:
                failures.append("the outcome was not read: " + screen.text())
            elif arguments.outcome_screenshot:
                screen.shot(arguments.outcome_screenshot)
            # The outcome's Undo, a button of its own on xfce4-notifyd (dunst would offer its
            # two actions through dmenu): quick.mp3 goes, and what was undone takes its place.
            undone = arguments.server == "xfce4-notifyd" and told is not None
            if undone:
                screen.click(*place_of(told, "Undo"), 1)
                if screen.wait_for(["Undone: 1 file"]) is None:
                    failures.append("the outcome of Undo was not read: " + screen.text())
                elif arguments.undo_screenshot:
                    screen.shot(arguments.undo_screenshot)
            deadline = time.monotonic() + 20
            while session.converters() and time.monotonic() < deadline:
                time.sleep(0.1)
            if session.converters():
                failures.append("the slow conversions still run after Cancel")
            left = sorted(os.listdir(session.music))
            if left != ([] if undone else ["quick.mp3"]) + ["quick.wav", "slow one.wav",
                                                             "slow two.wav"]:
                failures.append(f"the folder holds {left}")
        finally:
            if session:
                session.close()
            screen.close()
        return report(failures, work)


def report(failures, work):
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        for name in ("install.log", "server.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                print(f"--- {name}\n" + open(path).read()[-3000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
