#!/usr/bin/env python3
"""Twenty meetings recorded on the test PulseAudio server and processed
while the user saves the meeting page in a loop: after every answered save
the page file holds that save, never an older text, and when processing is
done the file holds the last save together with the run's Audio and
Duration."""

import os
import re
import shutil
import tempfile
import time
import unittest

from velmor_test.headless import Runner
from velmor_test.standins import standin_env, tool_folder

MEETINGS = 20
SAVE = re.compile(r"- salvo (\d+)\n")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
class MeetingRace(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-proof-meeting-race-")
        self.vault = os.path.join(self.tmp, "vault")
        self.app = Runner(self.vault, env=standin_env(tool_folder(self.tmp), os.path.join(self.tmp, "tmp")))

    def tearDown(self):
        self.assertEqual(self.app.close(), 0, self.app.stderr())
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_saves_survive_meeting_processing(self):
        app = self.app
        reverts = []
        for m in range(MEETINGS):
            rel = app.ok("create_row", {"db": "meetings", "title": f"Reunião {m}"})["rel_path"]
            path = os.path.join(self.vault, rel)
            seen = len(app.events("recording-status"))
            app.ok("start_recording", {"relPath": rel})
            time.sleep(0.3 if m % 2 else 1.2)  # every other run is transcribed
            app.ok("stop_recording")

            def finished():
                states = [p["state"] for _, _, p in app.events("recording-status")[seen:]]
                return states and (states[-1] == "done" or states[-1].startswith("error: "))

            n = 0
            while not finished():
                n += 1
                app.ok("write_page", {"relPath": rel, "body": f"\n## Pauta\n\n- salvo {n}\n"})
                found = SAVE.findall(read(path))
                if found != [str(n)]:
                    reverts.append((m, n, found))
            states = [p["state"] for _, _, p in app.events("recording-status")[seen:]]
            self.assertEqual(states[-1], "done", states)

            page = app.ok("read_page", {"relPath": rel})
            with self.subTest(meeting=m):
                self.assertGreater(n, 0)
                self.assertEqual(SAVE.findall(read(path)), [str(n)])
                self.assertEqual(SAVE.findall(page["body"]), [str(n)])
                self.assertTrue(page["meta"].get("Audio", "").endswith(".ogg"), page["meta"])
                self.assertRegex(page["meta"].get("Duration", ""), r"^\d+s$")
        self.assertEqual(reverts, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
