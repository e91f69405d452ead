#!/usr/bin/python3
"""Where a control of the Tonebrook Preferences window is, found by its role and name in what
the window tells the accessibility bus (AT-SPI), as a screen reader finds it.

  shown_control.py WINDOW ROLE NAME   prints "LEFT TOP WIDTH HEIGHT" of the one shown control
                                      with that role ("page tab", "spin button") and name, in
                                      the coordinates of the X window WINDOW (an id)
  shown_control.py --check            exits 0 when it can ask at all

Exit 1 when no control, or more than one, is shown so (yet); 77 when AT-SPI's client library
is missing. The toolkit keeps controls it does not show in the tree (the other page tabs of a
view switcher that does not fit, pages not chosen). Where it marks what it shows (GTK 4.18:
the "showing" state) a control counts as shown when so marked and inside the window; where it
does not (GTK 4.8) when it lies inside every ancestor that has a size. Inside allows SLACK
pixels: a theme draws some borders over their box's edge (the header bar sticks out of the
window by one).
"""

import subprocess
import sys

SKIP = 77
SLACK = 2
WINDOW_TITLE = "Tonebrook Preferences"

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"AT-SPI's client library is missing ({error}): install python3-gi and "
          "gir1.2-atspi-2.0", file=sys.stderr)
    sys.exit(SKIP)


def box(accessible):
    """(left, top, width, height) in the window's coordinates; None when it has no size."""
    try:
        extents = Atspi.Component.get_extents(accessible, Atspi.CoordType.WINDOW)
    except GLib.Error:  # not a component: no place on the screen
        return None
    if extents.width <= 0 or extents.height <= 0:
        return None
    return (extents.x, extents.y, extents.width, extents.height)


def inside(inner, outer):
    return (inner[0] >= outer[0] - SLACK and inner[1] >= outer[1] - SLACK
            and inner[0] + inner[2] <= outer[0] + outer[2] + SLACK
            and inner[1] + inner[3] <= outer[1] + outer[3] + SLACK)


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def shown(accessible, role, name, around, marks, found):
    """Adds to `found` the boxes of the controls below `accessible` with `role` and `name`
    that are shown: inside `around`, the innermost ancestor's box (the window's where the
    toolkit `marks` what it shows, and marked so)."""
    if marks and not showing(accessible):
        return
    own = box(accessible)
    if own is not None:
        if not inside(own, around):
            return
        if not marks:
            around = own
        if accessible.get_role_name() == role and accessible.get_name() == name:
            found.append(own)
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            shown(child, role, name, around, marks, found)


def frame_of_window():
    """The window's frame: the accessible of the one toplevel titled WINDOW_TITLE."""
    desktop = Atspi.get_desktop(0)
    frames = []
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        for at in range(application.get_child_count() if application else 0):
            frame = application.get_child_at_index(at)
            if frame is not None and frame.get_name() == WINDOW_TITLE and box(frame):
                frames.append(frame)
    return frames[0] if len(frames) == 1 else None


def window_size(window):
    lines = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True, timeout=20).stdout.split()
    values = dict(line.split("=", 1) for line in lines if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


def main():
    if sys.argv[1:] == ["--check"]:
        return 0
    window, role, name = sys.argv[1:4]
    frame = frame_of_window()
    if frame is None:
        return 1
    # What the window holds: its first child with a size (the window's content, or the
    # dialog in it). GTK 4.8 marks the window showing, but none of its content.
    content = next((child for child in
                    (frame.get_child_at_index(i) for i in range(frame.get_child_count()))
                    if child is not None and box(child)), frame)
    found = []
    shown(frame, role, name, box(frame), showing(content), found)
    # GTK 4.18 lists some controls more than once, at the same place.
    found = sorted(set(found))
    if len(found) != 1:
        return 1
    # The coordinates are the toolkit's, whose origin differs by release: they are taken
    # relative to what the window holds, which the toolkit draws in the middle of the X
    # window, inside the margin it keeps around it for resizing or a shadow, as wide on each
    # side.
    content = box(content)
    width, height = window_size(window)
    left = found[0][0] - content[0] + (width - content[2]) // 2
    top = found[0][1] - content[1] + (height - content[3]) // 2
    print(left, top, found[0][2], found[0][3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
