#!/usr/bin/env python3
"""A desktop session for the end-to-end tests, run inside xvfb-run and
dbus-run-session: starts a window manager (openbox) and a tray host (trayer),
serves the freedesktop notification interface on the session bus and records
every notification, one JSON object a line, in the file named by
CORVANE_E2E_NOTIFICATIONS (a tray panel of the colour CORVANE_E2E_TRAY_TINT
when it is set). Prints one JSON line with the display and the bus
address once everything is up, then runs until stdin closes."""
import json
import os
import shutil
import subprocess
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
OBJ_PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record_path):
        super().__init__(bus, OBJ_PATH)
        self.record_path = record_path
        self.next_id = 1

    @dbus.service.method(BUS_NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id += 1
        record = {"id": nid, "app": str(app_name), "icon": str(app_icon), "summary": str(summary),
                  "body": str(body), "desktopEntry": str(hints.get("desktop-entry", ""))}
        image = hints.get("image-data")
        if image is not None:
            width, height, rowstride, has_alpha, bits, channels, data = image
            record["imageData"] = {"width": int(width), "height": int(height), "rowstride": int(rowstride),
                                   "hasAlpha": bool(has_alpha), "bitsPerSample": int(bits),
                                   "channels": int(channels), "bytes": len(data),
                                   "opaquePixels": sum(1 for a in bytes(data)[3::4] if a > 0)}
        with open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(BUS_NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(BUS_NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(BUS_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("corvane-e2e", "corvane", "1.0", "1.2")


def main():
    DBusGMainLoop(set_as_default=True)
    record = os.environ.get("CORVANE_E2E_NOTIFICATIONS", "/dev/null")
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)  # noqa: F841 (kept alive)
    service = Notifications(bus, record)  # noqa: F841

    children = []
    devnull = open(os.devnull, "wb")
    if shutil.which("openbox"):
        children.append(subprocess.Popen(["openbox"], stdout=devnull, stderr=devnull))
    if shutil.which("trayer") and os.environ.get("CORVANE_E2E_TRAY", "1") == "1":
        tray = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"]
        tint = os.environ.get("CORVANE_E2E_TRAY_TINT")  # a panel of this colour, "0xRRGGBB"
        if tint:
            tray += ["--transparent", "true", "--alpha", "0", "--tint", tint]
        children.append(subprocess.Popen(tray, stdout=devnull, stderr=devnull))

    loop = GLib.MainLoop()

    def wait_stdin():
        try:
            sys.stdin.read()
        finally:
            GLib.idle_add(loop.quit)

    threading.Thread(target=wait_stdin, daemon=True).start()
    # Give the window manager a moment to take the screen before the first window.
    GLib.timeout_add(400, lambda: (print(json.dumps({
        "display": os.environ.get("DISPLAY"),
        "xauthority": os.environ.get("XAUTHORITY"),
        "dbus": os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
    }), flush=True), False)[1])
    loop.run()
    for c in children:
        c.terminate()
    for c in children:
        try:
            c.wait(timeout=5)
        except subprocess.TimeoutExpired:
            c.kill()


if __name__ == "__main__":
    main()
