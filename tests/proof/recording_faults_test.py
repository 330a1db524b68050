#!/usr/bin/env python3
"""Recordings through the headless runner on the test PulseAudio server
whose processing fails: the speech-to-text program exiting non-zero or
killed part-way, and ffmpeg missing from the search path. Each run reports
"error: " and the message, notes the failure in the meeting page, keeps both
WAV files in the recording's own folder, and a later recording leaves them
alone. A language model that keeps a run waiting holds up nothing else: the
app answers meanwhile and the user's edit of that page survives the run. A
disk that fills up while recording fails the stop and keeps what was written."""

import os
import shutil
import signal
import tempfile
import time
import unittest

from velmor_test import scratch_fs
from velmor_test.headless import Runner
from velmor_test.paths import STANDINS
from velmor_test.processes import children_named
from velmor_test.standins import tool_folder


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
class RecordingFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-proof-rec-")
        self.vault = os.path.join(self.tmp, "vault")
        self.tool = tool_folder(self.tmp)
        os.makedirs(os.path.join(self.tmp, "tmp"))
        self.app = None
        self.mounted = False

    def tearDown(self):
        if self.app:
            self.assertEqual(self.app.close(), 0, self.app.stderr())
        if self.mounted:
            scratch_fs.unmount(self.vault)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, path, **env):
        self.app = Runner(self.vault, env=dict(env, VELMOR_WHISPER_DIR=self.tool,
                                               TMPDIR=os.path.join(self.tmp, "tmp"), PATH=path))
        other = self.app.ok("create_page", {"title": "Vizinha"})["rel_path"]
        self.app.ok("write_page", {"relPath": other, "body": "Não mexa.\n"})
        return other

    def record(self, rel, during=None):
        """Records 1.5 s (long enough to be transcribed) and returns the
        processing run's statuses up to its last one."""
        app = self.app
        seen = len(app.events("recording-status"))
        app.ok("start_recording", {"relPath": rel})
        time.sleep(1.5)
        app.ok("stop_recording")
        if during:
            during()
        states = []
        while not states or states[-1] not in ("done",) and not states[-1].startswith("error: "):
            payload = app.wait_event("recording-status", after=seen + len(states) + 1)
            states.append(payload["state"])
        return states

    def recording_folders(self):
        root = os.path.join(self.vault, ".tmp-rec")
        return sorted(os.path.join(root, d) for d in os.listdir(root))

    def check_failed(self, rel, message, folder):
        page = self.app.ok("read_page", {"relPath": rel})
        self.assertTrue(page["body"].endswith(
            f"> ⚠ Falha ao processar gravação: {message}. Áudio preservado em {folder}\n"),
            page["body"])
        self.assertNotIn("Audio", page["meta"])
        self.assertNotIn("Duration", page["meta"])
        for name in ("mic.wav", "sys.wav"):
            self.assertGreaterEqual(os.path.getsize(os.path.join(folder, name)), 32044)

    def test_speech_to_text_exits_non_zero(self):
        other = self.start(STANDINS + os.pathsep + os.environ["PATH"],
                           WHISPER_STANDIN_FAIL="3", WHISPER_STANDIN_STDERR="modelo inválido\n")
        rel = self.app.ok("create_row", {"db": "meetings", "title": "Falha"})["rel_path"]
        message = "whisper-cli falhou: modelo inválido"
        self.assertEqual(self.record(rel), ["transcribing", "error: " + message])
        [folder] = self.recording_folders()
        self.check_failed(rel, message, folder)
        self.assertEqual(self.app.ok("read_page", {"relPath": other})["body"], "Não mexa.\n")

    def test_speech_to_text_killed_part_way(self):
        self.start(STANDINS + os.pathsep + os.environ["PATH"], WHISPER_STANDIN_SLEEP="60")
        rel = self.app.ok("create_row", {"db": "meetings", "title": "Morta"})["rel_path"]

        def kill_the_tool():
            while True:
                pids = children_named(self.app.proc.pid, "whisper-cli.exe")
                if pids:
                    os.kill(pids[0], 9)
                    return
                time.sleep(0.01)

        message = "whisper-cli falhou: "
        self.assertEqual(self.record(rel, kill_the_tool), ["transcribing", "error: " + message])
        [folder] = self.recording_folders()
        self.check_failed(rel, message, folder)

    def test_ffmpeg_missing_and_a_later_recording(self):
        # Only the stand-ins on the search path: claude answers, ffmpeg is absent.
        other = self.start(STANDINS)
        rel = self.app.ok("create_row", {"db": "meetings", "title": "Sem ffmpeg"})["rel_path"]
        message = "ffmpeg: No such file or directory"
        self.assertEqual(self.record(rel), ["transcribing", "summarizing", "error: " + message])
        [first] = self.recording_folders()
        self.check_failed(rel, message, first)
        kept = {name: read(os.path.join(first, name)) for name in ("mic.wav", "sys.wav")}

        # A second recording of the same page goes to a folder of its own.
        self.assertEqual(self.record(rel), ["transcribing", "summarizing", "error: " + message])
        folders = self.recording_folders()
        self.assertEqual(len(folders), 2)
        self.assertEqual({name: read(os.path.join(first, name)) for name in kept}, kept)
        [second] = [f for f in folders if f != first]
        body = self.app.ok("read_page", {"relPath": rel})["body"]
        self.assertIn(f"Áudio preservado em {first}\n", body)
        self.assertIn(f"Áudio preservado em {second}\n", body)
        self.assertEqual(self.app.ok("read_page", {"relPath": other})["body"], "Não mexa.\n")

    def test_slow_language_model_while_the_user_goes_on(self):
        self.start(STANDINS + os.pathsep + os.environ["PATH"], CLAUDE_STANDIN_SLEEP="3")
        app = self.app
        rel = app.ok("create_row", {"db": "meetings", "title": "Lenta"})["rel_path"]
        seen = len(app.events("recording-status"))

        def meanwhile():
            app.wait_event("recording-status", lambda p: p["state"] == "summarizing", after=seen)
            # The model is still thinking: the app answers and takes the
            # user's edit of the very page being processed.
            body = app.ok("read_page", {"relPath": rel})["body"].replace(
                "## Pauta\n\n- \n", "## Pauta\n\n- nota escrita durante\n")
            app.ok("write_page", {"relPath": rel, "body": body})
            self.assertIsNone(app.ok("recording_state"))
            self.assertIsInstance(app.ok("search", {"query": "durante"}), list)
            states = [p["state"] for _, _, p in app.events("recording-status")[seen:]]
            self.assertEqual(states, ["recording", "transcribing", "summarizing"])

        self.assertEqual(self.record(rel, meanwhile), ["transcribing", "summarizing", "done"])
        page = app.ok("read_page", {"relPath": rel})
        self.assertTrue(page["body"].startswith("\n## Pauta\n\n- nota escrita durante\n\n## Resumo"),
                        page["body"])
        self.assertIn("## Resumo", page["body"])
        self.assertIn("## Transcrição", page["body"])
        self.assertTrue(page["meta"]["Audio"].endswith(".ogg"))
        self.assertEqual(os.listdir(self.recording_folders()[0]), [])

    def test_page_path_leading_out_of_the_vault(self):
        # Any page is accepted for recording; the run itself refuses a path
        # that leaves the vault and writes nothing outside it.
        outside = os.path.join(self.tmp, "fora.md")
        with open(outside, "w") as f:
            f.write("---\ntitle: Fora\n---\nfora do vault\n")
        self.start(STANDINS + os.pathsep + os.environ["PATH"])
        names = sorted(os.listdir(self.tmp))
        for rel in ("../fora.md", outside):
            with self.subTest(rel=rel):
                self.assertEqual(self.record(rel),
                                 ["transcribing", "summarizing", "error: invalid path: " + rel])
        self.assertEqual(sorted(os.listdir(self.tmp)), names)
        self.assertEqual(read(outside), b"---\ntitle: Fora\n---\nfora do vault\n")
        for folder in self.recording_folders():
            self.assertEqual(sorted(os.listdir(folder)), ["mic.wav", "sys.wav"])

    def test_disk_fills_up_while_recording(self):
        os.makedirs(self.vault)
        error = scratch_fs.mount_tmpfs(self.vault, "1m")
        if error:
            self.skipTest(f"mounting is not permitted here: {error}")
        self.mounted = True
        other = self.start(STANDINS + os.pathsep + os.environ["PATH"])
        app = self.app
        rel = app.ok("create_row", {"db": "meetings", "title": "Disco cheio"})["rel_path"]
        page = read(os.path.join(self.vault, rel))
        seen = len(app.events("recording-status"))
        app.ok("start_recording", {"relPath": rel})
        filler = scratch_fs.fill(self.vault)
        time.sleep(1.5)
        # The files cannot be finished: the stop fails with the system's
        # message, no processing starts, and what was written stays.
        self.assertEqual(app.err("stop_recording"), "No space left on device")
        self.assertIsNone(app.ok("recording_state"))
        [folder] = self.recording_folders()
        self.assertEqual(sorted(os.listdir(folder)), ["mic.wav", "sys.wav"])
        self.assertEqual(read(os.path.join(self.vault, rel)), page)
        self.assertEqual(app.ok("read_page", {"relPath": other})["body"], "Não mexa.\n")

        # With room again, the next recording goes through in a folder of its own.
        os.remove(filler)
        self.assertEqual(self.record(rel), ["transcribing", "summarizing", "done"])
        states = [p["state"] for _, _, p in app.events("recording-status")[seen:]]
        self.assertEqual(states, ["recording", "recording", "transcribing", "summarizing", "done"])
        self.assertEqual(len(self.recording_folders()), 2)
        self.assertEqual(sorted(os.listdir(folder)), ["mic.wav", "sys.wav"])

    def test_quit_while_recording_and_while_processing(self):
        """A quit signal while recording, and the end of input while a run waits on the
        language model: the recording's files are finished and the page says why nothing
        was processed; the run's program is ended and its page gets the note."""
        def wav_data_bytes(path):
            data = read(path)
            self.assertEqual(int.from_bytes(data[4:8], "little"), len(data) - 8, path)
            self.assertEqual(int.from_bytes(data[40:44], "little"), len(data) - 44, path)
            return len(data) - 44

        cases = [("SIGTERM", "gravação interrompida ao fechar o aplicativo", False),
                 ("end of input", "processamento interrompido ao fechar o aplicativo", True)]
        for how, message, processing in cases:
            with self.subTest(how=how):
                shutil.rmtree(self.vault, ignore_errors=True)
                pid_file = os.path.join(self.tmp, "claude.pid")
                self.start(STANDINS + os.pathsep + os.environ["PATH"], CLAUDE_STANDIN_SLEEP="300",
                           CLAUDE_STANDIN_PID_FILE=pid_file)
                app = self.app
                rel = app.ok("create_row", {"db": "meetings", "title": "Fechada"})["rel_path"]
                app.ok("start_recording", {"relPath": rel})
                time.sleep(3)
                if processing:
                    app.ok("stop_recording")
                    app.wait_event("recording-status", lambda p: p["state"] == "summarizing")
                    while not os.path.exists(pid_file):
                        time.sleep(0.02)
                    rc = app.close()
                else:
                    app.proc.send_signal(signal.SIGTERM)
                    rc = app.proc.wait(timeout=10)
                    app.close()
                self.app = None
                self.assertEqual(rc, 0)
                [folder] = self.recording_folders()
                # A fresh sound server may deliver the first second or so late.
                for name in ("mic.wav", "sys.wav"):
                    self.assertGreaterEqual(wav_data_bytes(os.path.join(folder, name)), 32000)
                text = read(os.path.join(self.vault, rel)).decode()
                self.assertTrue(text.endswith(
                    f"\n\n> ⚠ Falha ao processar gravação: {message}. Áudio preservado em {folder}\n"), text)
                if processing:
                    with open(pid_file) as f:
                        claude = int(f.read())
                    try:
                        state = read(f"/proc/{claude}/stat").rsplit(b")", 1)[1].split()[0]
                    except OSError:
                        state = b"gone"
                    self.assertIn(state, (b"Z", b"gone"))
                    os.remove(pid_file)


if __name__ == "__main__":
    unittest.main(verbosity=2)
