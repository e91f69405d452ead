#!/usr/bin/python3
"""Tonebrook's "Convert to" menu in a real file manager, as a user meets it.

Starts the file manager under Xvfb with a private home and a private session bus, its extension
(Dolphin: its KIO plugin) installed, and a stand-in `tonebrook-services` first on PATH that
records its arguments. For each case it right-clicks the selection, reads the menu off the
screen (tesseract) and checks that "Convert to" is offered on a WAV, on a folder and on a mixed
selection and not on a text file; where offered it opens the submenu, reads its five formats,
chooses MP3 and checks the client's arguments. In the case of a WAV and a folder the stand-in
hands the call to the real client of the add-on installed in the private home: the bus starts
the provider, the provider the converter, and the MP3s must appear, once each. The last case
runs `Tonebrook --uninstall-addon` in the home: the file manager, still running, must then
offer no "Convert to" on a WAV.

  real_menu_test.py --file-manager NAME --build-dir DIR [--screenshots DIR]

Exit 77 (skipped) with the reason when the file manager, Xvfb, xdotool, xwd, tesseract or the
rights to mount its module (root, for a private mount namespace) are missing.

A module-loading file manager reads extensions from one compiled-in folder only, so the module
goes in through an overlay of /usr/lib/<multiarch> in a mount namespace of the file manager's
own: the system's folder never changes.
"""

import argparse
import difflib
import os
import re
import struct
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
FORMATS = ["WAV", "MP3", "AAC", "FLAC", "OGG"]


class FileManager:
    def __init__(self, name, command, window_class, module=None):
        self.name = name
        self.command = command  # after the folder is appended
        self.window_class = window_class
        self.module = module  # (target, folder below /usr/lib/<multiarch>) or None: Dolphin


FILE_MANAGERS = {
    "nautilus": FileManager("nautilus", ["nautilus", "--new-window"], "org.gnome.Nautilus",
                            ("tonebrook-nautilus", "nautilus/extensions-4")),
    "nemo": FileManager("nemo", ["nemo", "--no-desktop"], "nemo",
                        ("tonebrook-nemo", "nemo/extensions-3.0")),
    "thunar": FileManager("thunar", ["thunar"], "Thunar", ("tonebrook-thunar", "thunarx-3")),
    "caja": FileManager("caja", ["caja", "--no-desktop", "--browser"], "caja",
                        ("tonebrook-caja", "caja/extensions-2.0")),
    "dolphin": FileManager("dolphin", ["dolphin", "--new-window"], "dolphin"),
}

FAKE_CLIENT = """#!/bin/sh
# Records one call: its arguments, one a line, in a file of its own; then, for the case that
# converts, hands it to the client the add-on's install put in the home.
log="$TONEBROOK_FAKE_LOG/call-$$"
printf '%s\\n' "$@" > "$log.tmp" && mv "$log.tmp" "$log"
[ -e "$TONEBROOK_FAKE_LOG/convert" ] && exec "$HOME/.local/bin/tonebrook-services" "$@"
exit 0
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <servicedir>{home_services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def multiarch_libdir():
    triplet = subprocess.run(["gcc", "-dumpmachine"], capture_output=True, text=True).stdout.strip()
    return f"/usr/lib/{triplet}"


class Frame:
    """One picture of the screen, as raw pixels (`kind`: "ppm" from import, "xwd" from xwd):
    taken in a tenth of a second and compared by bytes, where reading it takes tesseract most
    of a second."""

    def __init__(self, data, kind):
        self.data, self.kind = data, kind
        if kind == "ppm":
            header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
            self.width, self.height = int(header[1]), int(header[2])
            self.start, self.size, self.line = header.end(), 3, 3 * self.width
        else:
            fields = struct.unpack(">25I", data[:100])
            self.width, self.height, self.size = fields[4], fields[5], fields[11] // 8
            self.start, self.line = fields[0] + 12 * fields[19], fields[12]

    def __eq__(self, other):
        return isinstance(other, Frame) and self.data == other.data

    def pixel(self, x, y):
        """Its three colour bytes (in the picture's order)."""
        at = self.start + y * self.line + self.size * x
        return tuple(self.data[at:at + 3])

    def changed_box(self, other, area):
        """(left, top, width, height) around every pixel of `area` (width, height) that differs
        in `other`, with a margin; None when none does."""
        width, height = min(area[0], self.width), min(area[1], self.height)
        row, chunk = self.size * width, self.size * 8  # bytes: the area's row, eight pixels
        rows, left, right = [], width, 0
        for y in range(height):
            at = self.start + y * self.line
            mine, theirs = self.data[at:at + row], other.data[at:at + row]
            if mine == theirs:
                continue
            rows.append(y)
            first = next(x for x in range(0, row, chunk)
                         if mine[x:x + chunk] != theirs[x:x + chunk])
            last = next(x for x in range((row - 1) // chunk * chunk, -1, -chunk)
                        if mine[x:x + chunk] != theirs[x:x + chunk])
            left, right = min(left, first // self.size), max(right, last // self.size + 8)
        if not rows:
            return None
        margin = 16
        x, y = max(0, left - margin), max(0, rows[0] - margin)
        return (x, y, min(width, right + margin) - x, min(height, rows[-1] + 1 + margin) - y)


class Screen:
    """An Xvfb display of its own, read with ImageMagick and tesseract, driven with xdotool."""

    AREA = (1000, 700)  # where the window is moved to: the menus open inside it

    def __init__(self, work):
        self.work = work
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.display = ":" + pipe.readline().strip()

    def close(self):
        self.server.terminate()
        self.server.wait()

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True, timeout=20).stdout

    def grab(self, menus=True):
        """The screen now. Only ImageMagick's import shows the menus (windows with an alpha
        channel), but it holds the whole display (a server grab) while it reads it; xwd does
        not, so it watches the file manager start: Nautilus whose screen was read while it
        listed its first folder was seen to stay "Loading…" for good."""
        if not menus:
            return Frame(subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                                        capture_output=True, check=True, timeout=60).stdout, "xwd")
        width, height = self.AREA
        return Frame(subprocess.run(
            ["import", "-display", self.display, "-window", "root", "-crop",
             f"{width}x{height}+0+0", "-depth", "8", "ppm:-"], capture_output=True, check=True,
            timeout=60, env={**os.environ, "MAGICK_THREAD_LIMIT": "1"}).stdout, "ppm")

    def filled(self, seconds=30):
        """Waits until a window covers the whole area: its far corner is no longer the empty
        screen's black (a resized window is drawn at its new size a moment after it)."""
        deadline = time.monotonic() + seconds
        while self.grab(menus=False).pixel(self.AREA[0] - 8, self.AREA[1] - 8) == (0, 0, 0):
            if time.monotonic() > deadline:
                raise AssertionError("the window was not drawn at its new size")
            time.sleep(0.1)

    def settled(self, seconds=10):
        """The screen once two pictures a moment apart are the same (or after `seconds`)."""
        deadline = time.monotonic() + seconds
        previous = self.grab()
        while True:
            time.sleep(0.1)
            frame = self.grab()
            if frame == previous or time.monotonic() > deadline:
                return frame
            previous = frame

    def close_menu(self, shown, seconds=10):
        """Escape, and wait until the menu of the picture `shown` is gone and the screen is still:
        a click while a popover closes is lost (Nautilus then selected one item of two)."""
        deadline = time.monotonic() + seconds
        self.xdotool("key", "Escape")
        while self.grab() == shown and time.monotonic() < deadline:
            time.sleep(0.1)
        self.settled()

    def save(self, frame, path):
        raw = os.path.join(self.work, f"saved.{frame.kind}")
        with open(raw, "wb") as out:
            out.write(frame.data)
        width, height = self.AREA
        subprocess.run(["convert", raw, "-crop", f"{width}x{height}+0+0", "+repage", path],
                       check=True, timeout=60,
                       env={**os.environ, "MAGICK_THREAD_LIMIT": "1"})

    def wait_for(self, text, since=None, seconds=30, menus=True):
        """Where `text` is shown, with the reading it was found in, or (None, the last reading)
        after `seconds`. Only a still screen is read (a menu that is still opening or sliding
        would take a click elsewhere), and it must be unchanged once read; with `since`, an
        earlier picture, only what changed from it is read: the menu that opened. `menus`: as
        for grab."""
        deadline = time.monotonic() + seconds
        previous, read, reading = None, None, None
        while True:
            frame = self.grab(menus)
            if frame == previous and frame != read:
                box = (0, 0, *self.AREA) if since is None else since.changed_box(frame, self.AREA)
                if box is not None:
                    read, reading = frame, Reading(frame, box, self.work)
                    place = reading.find(text)
                    if place is not None and self.grab(menus) == frame:
                        return place, reading
            if time.monotonic() > deadline:
                last = os.path.join(self.work, f"not-read-{text}.png")
                self.save(frame, last)
                print(f"\"{text}\" not read in {seconds} s; the screen "
                      f"{'was read' if read else 'never stayed still'}; last picture: {last}")
                return None, reading or Reading(frame, (0, 0, *self.AREA), self.work)
            previous = frame
            time.sleep(0.1)

    def click(self, place, button=1, modifier=None):
        self.xdotool("mousemove", str(place[0]), str(place[1]))
        if modifier:
            self.xdotool("keydown", modifier, "click", str(button), "keyup", modifier)
        else:
            self.xdotool("click", str(button))


class Reading:
    """A part of one picture (`box`: left, top, width, height) read by tesseract: first at twice
    its size, and at three times only when a text is not found so (each size misreads other
    words)."""

    def __init__(self, frame, box, work):
        self.frame, self.box, self.work, self.readings = frame, box, work, []

    def read(self, scale):
        raw = os.path.join(self.work, f"screen.{self.frame.kind}")
        large = os.path.join(self.work, "screen-large.pgm")
        with open(raw, "wb") as out:
            out.write(self.frame.data)
        # Grey and larger: tesseract reads small interface text (white on a highlight, letters
        # with an accelerator's underline) far better so; an uncompressed picture, since
        # compressing one this size takes longer than reading it. One thread each: on a busy
        # machine their thread pools only wait for one another.
        single = {**os.environ, "MAGICK_THREAD_LIMIT": "1", "OMP_THREAD_LIMIT": "1"}
        left, top, width, height = self.box
        subprocess.run(["convert", raw, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        "-colorspace", "Gray", "-scale", f"{scale * 100}%", large],
                       check=True, timeout=60, env=single)
        tsv = subprocess.run(["tesseract", large, "-", "--psm", "11", "tsv"],
                             capture_output=True, text=True, timeout=60, env=single).stdout
        words = []
        for line in tsv.splitlines()[1:]:
            fields = line.split("\t")
            if len(fields) < 12 or not fields[11].strip():
                continue
            x, y, w, h = (int(value) // scale for value in fields[6:10])
            # "Properties..." (Thunar) and "Properties" (the others) are one word here.
            text = fields[11].strip().lower().rstrip(".\u2026")
            words.append((text, left + x + w // 2, top + y + h // 2))
        return words

    def words(self, scale_index):
        while len(self.readings) <= scale_index:
            self.readings.append(self.read((2, 3)[len(self.readings)]))
        return self.readings[scale_index]

    def find(self, text):
        """The first place `text` (words in a row, in any case) is shown; None when it is not
        read at either size. Read as it is first; only then as letters and digits alone, where
        tesseract split a name at its dot or misread a letter of it (Nautilus 48 draws a file's
        extension apart from its name, more faintly)."""
        wanted = text.lower().split()
        for scale_index in (0, 1):
            words = self.words(scale_index)
            for index in range(len(words) - len(wanted) + 1):
                run = words[index:index + len(wanted)]
                if [word[0] for word in run] == wanted and all(
                        abs(word[2] - run[0][2]) < 8 for word in run):
                    return run[0][1:]
        for scale_index in (0, 1):
            place = self.find_alike(text, self.words(scale_index))
            if place is not None:
                return place
        return None

    @staticmethod
    def find_alike(text, words):
        """Where a run of up to three words on one line reads as `text` once both are letters
        and digits alone: the same, or (for names of five or more) at most one letter in eight
        otherwise; the middle of the run."""
        def plain(value):
            return re.sub(r"[^0-9a-z]", "", value.lower())
        wanted = plain(text)
        best = None
        for index in range(len(words)):
            for length in (1, 2, 3):
                run = words[index:index + length]
                if len(run) < length or any(abs(word[2] - run[0][2]) >= 8 for word in run) or any(
                        later[1] <= earlier[1] for earlier, later in zip(run, run[1:])):
                    break
                read = plain("".join(word[0] for word in run))
                if not read:
                    continue
                alike = difflib.SequenceMatcher(None, read, wanted).ratio()
                if read == wanted or (len(wanted) >= 5 and alike >= 7 / 8):
                    if best is None or alike > best[0]:
                        best = (alike, ((run[0][1] + run[-1][1]) // 2, run[0][2]))
        return best[1] if best else None


class Session:
    """The file manager in a private home, bus and (for a module) mount namespace."""

    def __init__(self, manager, build, work, screen):
        self.manager, self.build, self.work, self.screen = manager, build, work, screen
        self.home = os.path.join(work, "home")
        self.music = os.path.join(self.home, "Music")
        self.calls = os.path.join(work, "calls")
        bin_dir = os.path.join(work, "bin")
        services = os.path.join(work, "bus-services")
        for folder in (self.music, self.calls, bin_dir, services,
                       os.path.join(self.music, "Album")):
            os.makedirs(folder, exist_ok=True)
        self.client = os.path.join(bin_dir, "tonebrook-services")
        with open(self.client, "w") as client:
            client.write(FAKE_CLIENT)
        os.chmod(self.client, 0o755)
        self.restore_files()

        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        # Only the test's own bus services: no search indexer, volume monitor or accessibility
        # bus, which Nautilus waits for when it lists a folder under Xvfb.
        self.environment = {
            "HOME": self.home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": screen.display,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "GSETTINGS_BACKEND": "memory", "GIO_USE_VFS": "local",
            "PATH": f"{bin_dir}:/usr/bin:/bin", "TONEBROOK_FAKE_LOG": self.calls,
        }
        self.install_addon()
        with open(os.path.join(work, "bus.conf"), "w") as config:
            config.write(BUS_CONFIG.format(services=services, home_services=os.path.join(
                self.environment["XDG_DATA_HOME"], "dbus-1/services")))
        command = ["dbus-run-session", f"--config-file={work}/bus.conf", "--",
                   *manager.command, self.music]
        if manager.module:
            command = self.overlay_command(command)
        else:
            self.install_plugin()
        self.log = open(os.path.join(work, "file-manager.log"), "w")
        self.process = subprocess.Popen(command, env=self.environment, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def install_addon(self):
        """The built add-on in the private home, as a user sets it up: the client the case that
        converts hands its call to, and the bus activation of its provider."""
        host = os.path.join(self.build, "Tonebrook.app/Contents/MacOS/Tonebrook")
        package = os.path.join(self.build, "Tonebrook Quick Conversion.service")
        if not os.path.exists(host):
            skip(f"{host} is not built")
        with open(os.path.join(self.work, "install.log"), "w") as log:
            subprocess.run([host, "--install-addon", package], env=self.environment, stdout=log,
                           stderr=subprocess.STDOUT, check=True, timeout=60)
        # The package's menus are not installed on this system, so the install wrote the home's
        # own (Nautilus scripts, a Dolphin service menu), which a home with the package never
        # has: Dolphin would show a second "Convert to".
        data = self.environment["XDG_DATA_HOME"]
        shutil.rmtree(os.path.join(data, "nautilus/scripts/Tonebrook"), ignore_errors=True)
        service_menu = os.path.join(data, "kio/servicemenus/tonebrook-convert.desktop")
        if os.path.exists(service_menu):
            os.remove(service_menu)

    def uninstall_addon(self):
        """`Tonebrook --uninstall-addon` in the private home, as the user types it."""
        host = os.path.join(self.build, "Tonebrook.app/Contents/MacOS/Tonebrook")
        with open(os.path.join(self.work, "uninstall.log"), "w") as log:
            subprocess.run([host, "--uninstall-addon"], env=self.environment, stdout=log,
                           stderr=subprocess.STDOUT, check=True, timeout=60)

    def restore_files(self):
        """The selection's files, made again where a missed click moved one away."""
        for wav in ("song.wav", "Album/track.wav"):
            if not os.path.exists(os.path.join(self.music, wav)):
                make_wav(os.path.join(self.music, wav))
        notes = os.path.join(self.music, "notes.txt")
        if not os.path.exists(notes):
            with open(notes, "w") as text:
                text.write("not audio\n")

    def overlay_command(self, command):
        target, folder = self.manager.module
        module = os.path.join(self.build, "filemanagers/modules", target, f"lib{target}.so")
        if not os.path.exists(module):
            skip(f"{module} is not built")
        upper = os.path.join(self.work, "overlay/upper", folder)
        os.makedirs(upper)
        os.makedirs(os.path.join(self.work, "overlay/work"))
        shutil.copy(module, upper)
        libdir = multiarch_libdir()
        mount = (f"mount -t overlay overlay -o lowerdir={libdir},"
                 f"upperdir={self.work}/overlay/upper,workdir={self.work}/overlay/work {libdir}")
        return ["unshare", "--mount", "sh", "-c", f'{mount} && exec "$@"', "sh", *command]

    def install_plugin(self):
        # Qt looks for plugins in QT_PLUGIN_PATH before its own folder, and KIO for file item
        # actions in <each>/kf5/kfileitemaction (KDE Frameworks 5) or <each>/kf6/... (6): the
        # built folder is such a place. The build made the one for the installed Dolphin's KDE
        # Frameworks, else this Dolphin shows no "Convert to" and the cases fail.
        plugins = os.path.join(self.build, "filemanagers/modules/tonebrook-dolphin")
        built = [kf for kf in ("kf5", "kf6") if os.path.exists(
            os.path.join(plugins, kf, "kfileitemaction/tonebrook-dolphin.so"))]
        if not built:
            skip(f"{plugins}/kf<N>/kfileitemaction/tonebrook-dolphin.so is not built")
        print(f"dolphin: the {built[0]} plugin")
        self.environment["QT_PLUGIN_PATH"] = plugins

    def window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ids = self.screen.xdotool("search", "--onlyvisible", "--class",
                                      self.manager.window_class).split()
            if ids:
                return ids[-1]
            time.sleep(0.3)
        raise AssertionError(f"{self.manager.name} showed no window")

    def close(self):
        try:
            os.killpg(self.process.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self.log.close()
        # The converter runs in a session of its own and leaves once idle; nothing of the home's
        # may still write in the work folder when it is removed.
        deadline = time.monotonic() + 15
        while self.home_processes() and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in self.home_processes():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def home_processes(self):
        """The processes running with this session's home as their HOME."""
        wanted = b"\0HOME=" + self.home.encode() + b"\0"
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environment:
                    if wanted in b"\0" + environment.read():
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def recorded_calls(self):
        calls = []
        for name in sorted(os.listdir(self.calls)):
            if name.startswith("call-") and not name.endswith(".tmp"):
                with open(os.path.join(self.calls, name)) as call:
                    calls.append(call.read().splitlines())
                os.remove(os.path.join(self.calls, name))
        return calls


def make_wav(path):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=duration=0.2", "-y", path], check=True)


CASES = [
    # name, items selected (the last is right-clicked), offered, what the client gets, the
    # outputs made: the last case converts for real (new files would move the icons the others
    # click).
    ("wav", ["song.wav"], True, ["song.wav"], None),
    ("folder", ["Album"], True, ["Album"], None),
    ("text", ["notes.txt"], False, None, None),
    ("mixed", ["notes.txt", "song.wav"], True, ["notes.txt", "song.wav"], None),
    ("audio and folder", ["Album", "song.wav"], True, ["Album", "song.wav"],
     ["Album/track.mp3", "song.mp3"]),
    # After `Tonebrook --uninstall-addon` in the home, the running file manager offers nothing:
    # a choice could only fail there.
    ("after uninstall", ["song.wav"], False, None, None),
]
AFTER_UNINSTALL = "after uninstall"


def run_case(session, screen, case, where, shots, failures):
    """One case; `where`: each item's place on the screen, read before anything was selected
    (a highlighted name reads less well)."""
    name, items, offered, passed, outputs = case
    if isinstance(offered, dict):
        offered = offered.get(session.manager.name, True)
    prefix = os.path.join(shots or "", f"{session.manager.name}-{name.replace(' ', '-')}")
    session.restore_files()
    if name == AFTER_UNINSTALL:
        session.uninstall_addon()
    screen.xdotool("key", "Escape")
    screen.settled()
    places = [where[item] for item in items]
    screen.click(places[0])
    for place in places[1:]:
        screen.click(place, modifier="ctrl")
    selected = screen.settled()
    screen.click(places[-1], button=3)
    # Every file manager's menu for files ends with "Properties": the menu is open and still.
    menu, reading = screen.wait_for("Properties", since=selected)
    if shots:
        screen.save(reading.frame, prefix + ".png")
    if menu is None:
        failures.append(f"{name}: no context menu")
        return
    convert = reading.find("Convert to")
    if (convert is not None) != offered:
        failures.append(f"{name}: \"Convert to\" {'missing' if offered else 'offered'}")
        return
    if not offered:
        screen.close_menu(reading.frame)
        print(f"{name}: no \"Convert to\"")
        return
    # Dolphin and the GTK 3 menus open a submenu on hover, Nautilus's popover on a click.
    screen.click(convert)
    mp3, reading = screen.wait_for("MP3", since=reading.frame)
    missing = [shown for shown in FORMATS if reading.find(shown) is None]
    if shots:
        screen.save(reading.frame, prefix + "-submenu.png")
    if mp3 is None or missing:
        failures.append(f"{name}: the submenu lacks {missing or ['MP3']}")
        return
    if outputs:
        open(os.path.join(session.calls, "convert"), "w").close()
    screen.click(mp3)
    deadline = time.monotonic() + 10
    calls = []
    while not calls and time.monotonic() < deadline:
        time.sleep(0.2)
        calls = session.recorded_calls()
    # One call with every selected item (in the file manager's order; the client leaves out
    # what is not audio).
    expected = ["--notify", "mp3", "--", *sorted(os.path.join(session.music, p) for p in passed)]
    if len(calls) != 1 or calls[0][:3] + sorted(calls[0][3:]) != expected:
        failures.append(f"{name}: the client got {calls}, not {expected}")
        return
    print(f"{name}: \"Convert to\" with {', '.join(FORMATS)}; MP3 ran the client on "
          f"{', '.join(passed)}")
    if outputs:
        converted(session, name, outputs, failures)


def converted(session, name, outputs, failures):
    """The provider, started by the bus, and the converter make each output once, and leave no
    hidden file."""
    def made():
        return sorted(os.path.relpath(os.path.join(folder, file), session.music)
                      for folder, _, files in os.walk(session.music) for file in files
                      if file.endswith(".mp3") or file.startswith(".tonebrook-"))
    deadline = time.monotonic() + 60
    while made() != outputs and time.monotonic() < deadline:
        time.sleep(0.2)
    if made() != outputs or not all(
            os.path.getsize(os.path.join(session.music, output)) > 0 for output in outputs):
        failures.append(f"{name}: converted {made()}, not {outputs}")
    else:
        print(f"{name}: converted to {', '.join(outputs)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file-manager", required=True, choices=sorted(FILE_MANAGERS))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--cases", default=",".join(case[0] for case in CASES))
    options = parser.parse_args()
    manager = FILE_MANAGERS[options.file_manager]
    for program in (manager.command[0], "Xvfb", "xdotool", "tesseract", "import", "xwd",
                    "ffmpeg", "dbus-run-session"):
        if shutil.which(program) is None:
            skip(f"{program} is not installed (scripts/install-deps.sh installs it)")
    if manager.module and os.geteuid() != 0:
        skip(f"{manager.name} loads modules from its system folder only; mounting ours over it "
             "in a private namespace needs root")
    shots = options.screenshots
    if shots:
        os.makedirs(shots, exist_ok=True)

    work = tempfile.mkdtemp(prefix=f"tonebrook-{manager.name}-")
    screen = Screen(work)
    session = None
    failures = []
    try:
        session = Session(manager, os.path.abspath(options.build_dir), work, screen)
        # Room for the menus, as soon as the window is there.
        window = session.window()
        screen.xdotool("windowmove", window, "0", "0")
        screen.xdotool("windowsize", window, *map(str, Screen.AREA))
        screen.filled()
        shown, reading = screen.wait_for("song.wav", seconds=60, menus=False)
        if shown is None:
            raise AssertionError(f"{manager.name} did not show the folder")
        where = {item: reading.find(item) for item in ("song.wav", "notes.txt", "Album")}
        if None in where.values():
            raise AssertionError(f"not every item was read off the screen: {where}")
        for case in CASES:
            if case[0] in options.cases.split(","):
                run_case(session, screen, case, where, shots, failures)
    except AssertionError as error:
        failures.append(str(error))
    finally:
        if session is not None:
            session.close()
        screen.close()
        if failures:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(f"FAILED ({manager.name}) {failure}")
    if not failures:
        print(f"{manager.name}: every case as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
