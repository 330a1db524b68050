#!/usr/bin/env python3
"""A meeting recorded end to end through the headless runner: the real
PulseAudio server with speech played into both sources, real ffmpeg, and
the stand-in speech-to-text and language-model programs."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ["VELMOR_SOURCE_DIR"]
BUILD = os.environ["VELMOR_BUILD_DIR"]
STANDINS = os.path.join(SOURCE, "tests", "standins")
HEADLESS = os.path.join(BUILD, "velmor-headless")
# Deadline for one reply or status; it only keeps a broken run from hanging.
WAIT = 60


class Runner:
    """velmor-headless with its requests, replies and events."""

    def __init__(self, env):
        self.proc = subprocess.Popen([HEADLESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.replies = queue.Queue()
        self.events = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            (self.events if "event" in msg else self.replies).put(msg)

    def call(self, cmd, **args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        reply = self.replies.get(timeout=WAIT)
        assert reply["id"] == self.next_id, reply
        return reply

    def status(self):
        """The next "recording-status" state, skipping level events."""
        deadline = time.monotonic() + WAIT
        while True:
            msg = self.events.get(timeout=max(0.1, deadline - time.monotonic()))
            if msg["event"] == "recording-status":
                return msg["payload"]["state"]
            assert msg["event"] in ("audio-level", "vault-changed"), msg

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def speech(path, words):
    subprocess.run(["espeak-ng", "-v", "pt", "-w", path, words], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
@unittest.skipUnless(os.path.exists(HEADLESS), "needs the headless runner")
class RecordingEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-e2e-")
        self.vault = os.path.join(self.tmp, "vault")
        tool = os.path.join(self.tmp, "tool")
        os.makedirs(tool)
        os.makedirs(os.path.join(self.tmp, "tmp"))
        os.symlink(os.path.join(STANDINS, "whisper-cli.exe"), os.path.join(tool, "whisper-cli.exe"))
        open(os.path.join(tool, "ggml-small.bin"), "w").close()
        env = dict(os.environ)
        env.update({"VELMOR_VAULT_DIR": self.vault, "VELMOR_WHISPER_DIR": tool,
                    "TMPDIR": os.path.join(self.tmp, "tmp"),
                    "PATH": STANDINS + os.pathsep + os.environ["PATH"]})
        self.runner = Runner(env)

    def tearDown(self):
        self.runner.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_record_stop_and_process(self):
        r = self.runner
        mic_wav = os.path.join(self.tmp, "mic-speech.wav")
        sys_wav = os.path.join(self.tmp, "sys-speech.wav")
        speech(mic_wav, "bom dia, vamos começar a reunião de planejamento")
        speech(sys_wav, "bom dia, podemos revisar o orçamento do projeto")

        row = r.call("create_row", db="meetings", title="Kickoff")
        self.assertIn("ok", row, row)
        rel = row["ok"]["rel_path"]
        stem = os.path.splitext(os.path.basename(rel))[0]

        self.assertEqual(r.call("start_recording", relPath=rel), {"id": r.next_id, "ok": None})
        self.assertEqual(r.status(), "recording")
        again = r.call("start_recording", relPath=rel)
        self.assertEqual(again.get("err"), "já existe uma gravação em andamento")

        players = [subprocess.Popen(["paplay", sys_wav]),
                   subprocess.Popen(["paplay", "--device=micfeed", mic_wav])]
        for p in players:
            self.assertEqual(p.wait(timeout=WAIT), 0)
        time.sleep(0.5)

        state = r.call("recording_state")["ok"]
        self.assertEqual(list(state), ["rel_path", "elapsed_secs"])
        self.assertEqual(state["rel_path"], rel)
        self.assertGreaterEqual(state["elapsed_secs"], 1)

        self.assertEqual(r.call("stop_recording")["ok"], None)
        self.assertEqual(r.call("recording_state")["ok"], None)
        self.assertEqual(r.call("stop_recording").get("err"), "nenhuma gravação em andamento")

        self.assertEqual([r.status(), r.status(), r.status()],
                         ["transcribing", "summarizing", "done"])

        page = r.call("read_page", relPath=rel)["ok"]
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
