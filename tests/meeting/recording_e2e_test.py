#!/usr/bin/env python3
"""A meeting recorded end to end through the headless runner: the real
PulseAudio server with speech played into both sources, real ffmpeg, and
the stand-in speech-to-text and language-model programs."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from velmor_test.headless import WAIT, Runner, runner_path
from velmor_test.sound import play, speech
from velmor_test.standins import standin_env, tool_folder


def status(runner):
    """The next "recording-status" state; only level and vault events may come before it."""
    return runner.next_event("recording-status", passing=("audio-level", "vault-changed"))["state"]


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
@unittest.skipUnless(os.path.exists(runner_path()), "needs the headless runner")
class RecordingEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-e2e-")
        self.vault = os.path.join(self.tmp, "vault")
        env = standin_env(tool_folder(self.tmp), os.path.join(self.tmp, "tmp"))
        self.runner = Runner(self.vault, env=env)

    def tearDown(self):
        self.runner.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_record_stop_and_process(self):
        r = self.runner
        mic_wav = os.path.join(self.tmp, "mic-speech.wav")
        sys_wav = os.path.join(self.tmp, "sys-speech.wav")
        speech(mic_wav, "bom dia, vamos começar a reunião de planejamento")
        speech(sys_wav, "bom dia, podemos revisar o orçamento do projeto")

        row = r.call("create_row", {"db": "meetings", "title": "Kickoff"})
        self.assertIn("ok", row, row)
        rel = row["ok"]["rel_path"]
        stem = os.path.splitext(os.path.basename(rel))[0]

        self.assertEqual(r.call("start_recording", {"relPath": rel}), {"id": r.last_id, "ok": None})
        self.assertEqual(status(r), "recording")
        again = r.call("start_recording", {"relPath": rel})
        self.assertEqual(again.get("err"), "já existe uma gravação em andamento")

        players = play(mic_wav, sys_wav)
        for p in players:
            self.assertEqual(p.wait(timeout=WAIT), 0)
        time.sleep(0.5)

        state = r.call("recording_state", {})["ok"]
        self.assertEqual(list(state), ["rel_path", "elapsed_secs"])
        self.assertEqual(state["rel_path"], rel)
        self.assertGreaterEqual(state["elapsed_secs"], 1)

        self.assertEqual(r.call("stop_recording", {})["ok"], None)
        self.assertEqual(r.call("recording_state", {})["ok"], None)
        self.assertEqual(r.call("stop_recording", {}).get("err"), "nenhuma gravação em andamento")

        self.assertEqual([status(r), status(r), status(r)],
                         ["transcribing", "summarizing", "done"])

        page = r.call("read_page", {"relPath": rel})["ok"]
        body = page["body"]
        self.assertIn("## Resumo", body)
        self.assertIn("## Decisões", body)
        self.assertIn("## Action items", body)
        self.assertIn("## Transcrição", body)
        self.assertIn("**Você:** mic", body)
        self.assertIn("**Participantes:** sys", body)
        self.assertIn("## Pauta", body)
        audio = "databases/meetings/_audio/%s.ogg" % stem
        self.assertEqual(page["meta"]["Audio"], audio)
        self.assertRegex(page["meta"]["Duration"], r"^\d+s$")

        ogg = os.path.join(self.vault, audio)
        with open(ogg, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"OggS") and b"\x01vorbis" in data)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                "-of", "csv=p=0", ogg], capture_output=True, text=True)
        self.assertEqual(probe.stdout.strip(), "vorbis")
        wavs = [f for _, _, files in os.walk(os.path.join(self.vault, ".tmp-rec")) for f in files]
        self.assertEqual(wavs, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
