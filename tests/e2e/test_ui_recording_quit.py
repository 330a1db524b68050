"""Meetings in the real program when its window is closed: a recording still
running, and a recording still being processed (a slow stand-in caught part
way), each closed with the window's close request as a window manager sends
it; then the WAV files read back with sox and the note read in the page file.
Also one whole run with decisions and tasks typed into the page beforehand.

WebKitWebDriver under the test display, the test PulseAudio server with speech
played into both sources, real ffmpeg and sox, and the stand-in programs."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from velmor_test.pages import shots_dir, wait_file
from velmor_test.processes import wait_for_exit
from velmor_test.recorder_bar import MEETINGS, bar_text
from velmor_test.sound import play, speech
from velmor_test.standins import standin_env, tool_folder
from velmor_test.ui import button, open_database, shown_path, wait_button
from velmor_test.webdriver import App
from velmor_test.xwindows import send_close_request


IDLE = " Gravar reunião"
STOP = "■ Parar"
TRANSCRIBING = "⏳ Transcrevendo com whisper… (pode levar alguns minutos)"
SUMMARIZING = "✨ Gerando resumo, decisões e action items…"
PROCESSING = 60  # only keeps a broken run from hanging the suite
NOTE = "> ⚠ Falha ao processar gravação: {}. Áudio preservado em {}\n"
RECORDING_CLOSED = "gravação interrompida ao fechar o aplicativo"
PROCESSING_CLOSED = "processamento interrompido ao fechar o aplicativo"


def wav_seconds(path):
    """The seconds of audio in a finished 16 kHz mono 16-bit WAV file, after checking that its
    header's sizes match the file; sox reads the same length."""
    with open(path, "rb") as f:
        data = f.read()
    riff, = struct.unpack_from("<I", data, 4)
    samples, = struct.unpack_from("<I", data, 40)
    assert data[:4] == b"RIFF" and data[36:40] == b"data", path
    assert riff == len(data) - 8 and samples == len(data) - 44, (path, riff, samples, len(data))
    sox = float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout)
    assert abs(sox - samples / 32000) < 0.01, (sox, samples)
    return sox


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the test display")
class ClosingTheWindow(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-rec-quit-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.mic_wav = speech(os.path.join(self.tmp, "mic.wav"),
                              "bom dia, vamos fechar o orçamento do projeto hoje")
        self.sys_wav = speech(os.path.join(self.tmp, "sys.wav"),
                              "combinado, a Ana manda a ata amanhã de manhã")

    def new_row(self, app, title):
        open_database(app, "Meetings")
        app.type("input[placeholder='Título da nova linha']", title)
        app.click(wait_button(app, "+ Nova"))
        app.wait_until(lambda: (shown_path(app) or "").startswith(MEETINGS))
        wait_button(app, IDLE)
        return shown_path(app)

    def record(self, app):
        """Records the played speech; returns the seconds from the start to the speech's end."""
        app.click(button(app, IDLE))
        wait_button(app, STOP)
        started = time.monotonic()
        players = play(self.mic_wav, self.sys_wav)
        for p in players:
            p.wait()
        self.assertEqual([p.returncode for p in players], [0, 0])
        return time.monotonic() - started

    def close_window(self, app):
        """Sends the close request and waits for the program to end by itself."""
        pids = app.app_pids()
        self.assertEqual(len(pids), 1)
        self.assertGreaterEqual(send_close_request(pids[0]), 1)
        self.assertTrue(wait_for_exit(pids[0], timeout=10), "the program did not end")

    def recording_folder(self, app):
        folders = glob.glob(os.path.join(app.vault, ".tmp-rec", "*"))
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def test_closing_while_recording_keeps_both_files_and_notes_the_page(self):
        with App(env=standin_env(tool_folder(self.tmp), os.path.join(self.tmp, "tmp"))) as app:
            app.wait_for("aside")
            rel = self.new_row(app, "Orçamento")
            page = os.path.join(app.vault, rel)
            spoken = self.record(app)
            time.sleep(0.5)
            closed_at = time.monotonic()
            self.close_window(app)
            folder = self.recording_folder(app)

            # Both files end where the recording ended: the speech, and the moments after it
            # (the sources deliver their first audio a little after the start).
            for name in ("mic.wav", "sys.wav"):
                secs = wav_seconds(os.path.join(folder, name))
                self.assertGreater(secs, spoken - 1.0, name)
                self.assertLess(secs, spoken + (time.monotonic() - closed_at) + 2.0, name)
            # The speech is in the tracks, not silence.
            stats = subprocess.run(["sox", os.path.join(folder, "mic.wav"), "-n", "stats"],
                                   capture_output=True, text=True).stderr
            peak = float(re.search(r"Pk lev dB\s+(-?[\d.]+|-inf)", stats).group(1).replace("-inf", "-999"))
            self.assertGreater(peak, -30, stats)

            with open(page, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.endswith("\n\n" + NOTE.format(RECORDING_CLOSED, folder)), text)
            self.assertNotIn("Audio:", text)

    def test_closing_while_processing_ends_the_program_it_waits_for(self):
        cases = [(TRANSCRIBING, "WHISPER"), (SUMMARIZING, "CLAUDE")]
        for status, standin in cases:
            with self.subTest(status=status):
                work = tempfile.mkdtemp(dir=self.tmp)
                pid_file = os.path.join(work, "standin.pid")
                env = standin_env(tool_folder(work), os.path.join(work, "tmp"),
                                  **{f"{standin}_STANDIN_SLEEP": "300", f"{standin}_STANDIN_PID_FILE": pid_file})
                with App(env=env) as app:
                    app.wait_for("aside")
                    rel = self.new_row(app, "Retrospectiva")
                    page = os.path.join(app.vault, rel)
                    spoken = self.record(app)
                    app.click(button(app, STOP))
                    app.wait_until(lambda: bar_text(app) == status, timeout=PROCESSING)
                    app.wait_until(lambda: os.path.exists(pid_file), timeout=PROCESSING)
                    with open(pid_file) as f:
                        standin_pid = int(f.read())
                    self.close_window(app)
                    self.assertTrue(wait_for_exit(standin_pid, timeout=1), "the stand-in still runs")

                    folder = self.recording_folder(app)
                    for name in ("mic.wav", "sys.wav"):
                        # The sources deliver their first audio a little after the start.
                        self.assertGreater(wav_seconds(os.path.join(folder, name)), spoken - 1.0, name)
                    with open(page, encoding="utf-8") as f:
                        text = f.read()
                    self.assertTrue(text.endswith("\n\n" + NOTE.format(PROCESSING_CLOSED, folder)), text)
                    self.assertNotIn("Audio:", text)
                    self.assertNotIn("## Transcrição", text)

    def test_typed_decisions_and_tasks_are_kept_in_the_notes(self):
        with App(env=standin_env(tool_folder(self.tmp), os.path.join(self.tmp, "tmp"))) as app:
            app.wait_for("aside")
            rel = self.new_row(app, "Planejamento")
            page = os.path.join(app.vault, rel)
            bullets = ".bn-editor [data-content-type=bulletListItem] .bn-inline-content"
            tasks = ".bn-editor [data-content-type=checkListItem] .bn-inline-content"
            app.wait_for(tasks)
            # The template's items: the agenda's, then the decisions'.
            app.click(app.find_all(bullets)[1])
            app.keys("Fechar o orçamento em março")
            app.click(app.find(tasks))
            app.keys("Ana manda a ata")
            wait_file(page, lambda t: "Fechar o orçamento em março" in t and "Ana manda a ata" in t, 10)

            self.record(app)
            app.click(button(app, STOP))
            wait_button(app, IDLE, timeout=PROCESSING)
            text = wait_file(page, lambda t: "Duration:" in t, PROCESSING)
            body = text.split("\n---\n", 1)[1]
            decisions = body.split("## Decisões\n", 1)[1].split("\n## ", 1)[0]
            actions = body.split("## Action items\n", 1)[1].split("\n## ", 1)[0]
            # The user's lines as the editor saved them (the template's item may keep its space).
            self.assertRegex(decisions, r"^- Fechar o orçamento em março *\n- nenhuma decisão registrada\n")
            self.assertRegex(actions, r"^- \[ \] Ana manda a ata *\n- \[ \] \(nenhum\)\n")
            for heading in ("## Resumo", "## Decisões", "## Action items", "## Transcrição"):
                self.assertEqual(body.count(heading + "\n"), 1, body)
            self.assertIn("**Você:** mic", body)
            editor = lambda: app.js("return document.querySelector('.bn-editor')?.innerText ?? ''")
            app.wait_until(lambda: "Fechar o orçamento em março" in editor() and "Transcrição" in editor(),
                           timeout=PROCESSING)
            app.screenshot(os.path.join(shots_dir(), "recorder-typed-decisions-light.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
