#!/usr/bin/env python3
"""Walks the real program through its screens under a private Xvfb and saves
what it shows.

  walkthrough.py demo --out DIR ...         language, ready, updating, done
  walkthrough.py screenshots --out DIR ...  every English screen, and the
                                            ready screen in all twelve languages

Common options: --program P --sim-lib-dir D --kvx-sim K."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvx_e2e import Session, Tools, wait_until  # noqa: E402
from run_e2e import device_ids  # noqa: E402

FILES = dict(model="KVX-R5", version="123", main_records=900, usb_records=150)
CONTROLLER = "B3E5@0102:latency_us=4000:next_rev=0123"

# Language index order; the locale that starts the program in each language.
LANGUAGES = [
    ("en", "en_US.UTF-8"), ("fr", "fr_FR.UTF-8"), ("de", "de_DE.UTF-8"), ("es", "es_ES.UTF-8"),
    ("it", "it_IT.UTF-8"), ("nl", "nl_NL.UTF-8"), ("ru", "ru_RU.UTF-8"), ("pt", "pt_PT.UTF-8"),
    ("zh-Hans", "zh_CN.UTF-8"), ("zh-Hant", "zh_TW.UTF-8"), ("ko", "ko_KR.UTF-8"), ("ja", "ja_JP.UTF-8"),
]


def save(session, folder, name):
    path = os.path.join(folder, name + ".png")
    session.save(path, frame=True)
    print("  %s" % path)


def updating_with_bar(session):
    """Waits for the updating screen with the bar partly filled."""
    def partly():
        screen = session.screen()
        if screen.name() != "updating":
            return None
        shot = screen.shot
        row = 80
        filled = sum(1 for x in range(22, 378) if shot.pixel(x, row)[0] > 60)
        return screen if 60 < filled < 300 else None
    return wait_until(partly, "the bar to fill partly", 60)


def demo(tools, out):
    os.makedirs(out, exist_ok=True)
    with Session(tools, "demo", devices=CONTROLLER, files=FILES, root=out) as s:
        print("Walking through the updater on X display %s (Xvfb), screenshots:" % s.display)
        s.start()
        save(s, out, "1-language")
        s.click_right_button()                     # OK
        s.wait_for_screen("ready")
        save(s, out, "2-ready")
        s.click_right_button()                     # Start
        updating_with_bar(s)
        save(s, out, "3-updating")
        s.wait_for_screen("done", timeout=120)
        save(s, out, "4-done")
        # The controller restarts with the new firmware and shows up again.
        rows = wait_until(lambda: [r for r in s.sim_devices() if r[3] != "unplugged" and r[2] == "0123"],
                          "the controller's restart")
        s.click_right_button()                     # OK
        code = s.wait_for_exit()
        print("The simulated controller restarted with firmware revision %s." % rows[0][2])
        print("The program ended with exit code %d." % code)


def screenshots(tools, out):
    os.makedirs(out, exist_ok=True)
    print("English screens:")
    with Session(tools, "shots", devices=CONTROLLER, files=FILES) as s:
        s.start()
        save(s, out, "en-language")
        s.click_right_button()
        s.wait_for_screen("ready")
        save(s, out, "en-ready")
        s.unplug(device_ids(s)[0])
        s.wait_for_screen("not-connected")
        save(s, out, "en-not-connected")
        s.plug(CONTROLLER)
        s.wait_for_screen("ready")
        s.click_right_button()
        updating_with_bar(s)
        save(s, out, "en-updating")
        s.wait_for_screen("done", timeout=120)
        save(s, out, "en-done")
        s.click_right_button()
        s.wait_for_exit()

    with Session(tools, "shots-failed", devices=CONTROLLER, files=FILES) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("ready")
        s.click_right_button()
        s.wait_for_screen("updating")
        s.unplug(device_ids(s)[0])
        s.wait_for_screen("failed")
        save(s, out, "en-failed")
        s.click_right_button()
        s.wait_for_exit()

    with Session(tools, "shots-file-error", devices=CONTROLLER, files=None) as s:
        s.start()
        s.click_right_button()
        s.wait_for_screen("file-error")
        save(s, out, "en-file-error")
        s.click_right_button()
        s.wait_for_exit()

    print("The ready screen in each language:")
    for tag, locale in LANGUAGES:
        with Session(tools, "shots-" + tag, devices=CONTROLLER, files=FILES, lang=locale) as s:
            s.start()
            s.click_right_button()
            s.wait_for_screen("ready")
            save(s, out, "ready-" + tag)
            s.click_left_button()
            s.wait_for_exit()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["demo", "screenshots"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim-lib-dir", required=True)
    parser.add_argument("--kvx-sim", required=True)
    args = parser.parse_args(argv)
    tools = Tools(args.program, args.sim_lib_dir, args.kvx_sim)
    out = os.path.abspath(args.out)
    (demo if args.what == "demo" else screenshots)(tools, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
