"""The meeting recorder bar in the real program: WebKitWebDriver under the test
display, the test PulseAudio server with speech played into both sources, real
ffmpeg, and the stand-in speech-to-text and language-model programs.

Screenshots of the table and of the bar go to VELMOR_E2E_SHOTS, else to
e2e-shots in the build folder."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from velmor_test.pages import front_matter_values, shots_dir, wait_file
from velmor_test.recorder_bar import (MEETINGS, bar_seen, bar_text, clock_secs, level_fills, table_text,
                                      watch_bar)
from velmor_test.sound import play, speech
from velmor_test.standins import add_model, standin_env, tool_folder
from velmor_test.ui import button, open_database, shown_path, wait_button
from velmor_test.webdriver import App


IDLE = " Gravar reunião"
STOP = "■ Parar"
TRANSCRIBING = "⏳ Transcrevendo com whisper… (pode levar alguns minutos)"
SUMMARIZING = "✨ Gerando resumo, decisões e action items…"
# Deadline for the processing of a few seconds of audio; it only keeps a broken run from hanging.
PROCESSING = 60


def bar_kind(text):
    if text == IDLE:
        return "idle"
    if re.match(r"^\d{2,}:\d{2}", text) and text.endswith(STOP):
        return "recording"
    return {TRANSCRIBING: "transcribing", SUMMARIZING: "summarizing"}.get(text, text)


def collapsed(kinds):
    out = []
    for k in kinds:
        if not out or out[-1] != k:
            out.append(k)
    return out


@unittest.skipUnless(os.environ.get("PULSE_SERVER"), "needs the test PulseAudio server")
@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the test display")
class RecorderBar(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-rec-ui-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.mic_wav = speech(os.path.join(self.tmp, "mic.wav"),
                              "bom dia, vamos começar a reunião de planejamento")
        self.sys_wav = speech(os.path.join(self.tmp, "sys.wav"),
                              "bom dia, podemos revisar o orçamento do projeto")

    def new_row(self, app, title=""):
        """Creates a meetings row through the table's field and "+ Nova"; returns its path once
        it shows as a page."""
        open_database(app, "Meetings")
        if title:
            app.type("input[placeholder='Título da nova linha']", title)
        app.click(wait_button(app, "+ Nova"))
        app.wait_until(lambda: (shown_path(app) or "").startswith(MEETINGS))
        wait_button(app, IDLE)
        return shown_path(app)

    def record_speech(self, app, shot):
        """Starts recording, plays speech into both sources and waits until the clock has
        advanced and both level bars have moved; screenshots the bar with both filled."""
        app.click(button(app, IDLE))
        wait_button(app, STOP)
        players = play(self.mic_wav, self.sys_wav)
        most = [0, 0]
        shot_taken = False
        while any(p.poll() is None for p in players):
            fills = level_fills(app)
            most = [max(m, f or 0) for m, f in zip(most, fills)]
            # Shot once both fills are plain to see (a fifth of the track or more).
            if not shot_taken and all(f and f >= 16 for f in fills):
                app.screenshot(shot)
                shot_taken = True
            time.sleep(0.05)
        self.assertEqual([p.returncode for p in players], [0, 0])
        self.assertGreater(most[0], 0, "mic bar never filled")
        self.assertGreater(most[1], 0, "sist. bar never filled")
        if not shot_taken:
            app.screenshot(shot)
        first = clock_secs(app)
        app.wait_until(lambda: clock_secs(app) is not None and clock_secs(app) > first, timeout=5)

    def test_record_a_meeting_from_its_page(self):
        tool = tool_folder(self.tmp)
        # Each processing step lasts long enough for its status to be drawn.
        env = standin_env(tool, os.path.join(self.tmp, "tmp"), GTK_THEME="Adwaita",
                          WHISPER_STANDIN_SLEEP="0.5", CLAUDE_STANDIN_SLEEP="1")
        with App(env=env) as app:
            app.wait_for("aside")
            open_database(app, "Meetings")
            app.wait_until(lambda: "Nenhuma linha ainda — crie a primeira acima." in table_text(app))
            rel = self.new_row(app)
            self.assertEqual(rel, MEETINGS + "sem-título.md")
            app.wait_until(lambda: app.js("return document.querySelector('main [placeholder=\"Sem título\"]').value") == "Sem título")
            stem = os.path.splitext(os.path.basename(rel))[0]

            watch_bar(app)
            self.record_speech(app, os.path.join(shots_dir(), "recorder-recording-light.png"))
            self.assertEqual(app.invoke("recording_state")["ok"]["rel_path"], rel)
            app.click(button(app, STOP))
            wait_button(app, IDLE, timeout=PROCESSING)

            self.assertEqual(collapsed(bar_kind(t) for t in bar_seen(app)),
                             ["idle", "recording", "transcribing", "summarizing", "idle"])
            clocks = [int(t[:2]) * 60 + int(t[3:5]) for t in bar_seen(app) if bar_kind(t) == "recording"]
            self.assertEqual(clocks, sorted(clocks))
            self.assertGreaterEqual(clocks[-1], 2)

            # The page re-reads itself and shows the notes and the transcript.
            editor = lambda: app.js("return document.querySelector('.bn-editor')?.innerText ?? ''")
            app.wait_until(lambda: all(w in editor() for w in
                                       ("Resumo", "Decisões", "Action items", "Transcrição",
                                        "Você:", "Participantes:")), timeout=PROCESSING)
            app.screenshot(os.path.join(shots_dir(), "recorder-done-light.png"))
            lines = editor().split("\n")
            self.assertTrue(any(re.match(r"^\[\d\d:\d\d\] Você: mic \d+$", l) for l in lines), lines)
            self.assertTrue(any(re.match(r"^\[\d\d:\d\d\] Participantes: sys \d+$", l) for l in lines),
                            lines)

            page = os.path.join(app.vault, rel)
            text = wait_file(page, lambda t: "Duration:" in t, PROCESSING)
            meta = front_matter_values(text)
            audio = f"databases/meetings/_audio/{stem}.ogg"
            self.assertEqual(meta["Audio"], audio)
            self.assertRegex(meta["Duration"], r"^\d+s$")
            self.assertGreaterEqual(int(meta["Duration"][:-1]), 2)
            self.assertIn("**Você:** mic", text)
            self.assertIn("**Participantes:** sys", text)
            with open(os.path.join(app.vault, audio), "rb") as f:
                ogg = f.read()
            self.assertTrue(ogg.startswith(b"OggS") and b"\x01vorbis" in ogg)
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                    "-of", "csv=p=0", os.path.join(app.vault, audio)],
                                   capture_output=True, text=True)
            self.assertEqual(probe.stdout.strip(), "vorbis")

            # Showing the rewritten page is no edit: past the autosave delay the file still
            # holds the notes, and the footer shows no save.
            time.sleep(1.2)
            with open(page, encoding="utf-8") as f:
                self.assertEqual(f.read(), text)
            self.assertNotIn("salvando", app.text("main"))

            # A second recording on the same page starts its clock at 00:00; silent tracks
            # replace the generated sections instead of adding a second set.
            watch_bar(app)
            app.click(button(app, IDLE))
            wait_button(app, STOP)
            app.wait_until(lambda: clock_secs(app) >= 1)
            app.click(button(app, STOP))
            wait_button(app, IDLE, timeout=PROCESSING)
            recording = [t for t in bar_seen(app) if bar_kind(t) == "recording"]
            self.assertTrue(recording[0].startswith("00:00"), recording)
            app.wait_until(lambda: "(sem fala detectada)" in editor(), timeout=PROCESSING)
            text = wait_file(page, lambda t: "(sem fala detectada)" in t and "Duration:" in t, PROCESSING)
            for heading in ("## Resumo", "## Decisões", "## Action items", "## Transcrição"):
                self.assertEqual(text.count(heading + "\n"), 1, text)
            self.assertNotIn("**Você:**", text)

            open_database(app, "Meetings")
            app.wait_until(lambda: "Sem título" in table_text(app))
            app.screenshot(os.path.join(shots_dir(), "recorder-table-light.png"))

    def test_typing_while_the_meeting_is_processed(self):
        """The user's edit during processing and the processing's rewrite both reach the file,
        whichever of the autosave and the rewrite comes first: typed early in the processing,
        the save lands before the page is read; typed while the notes are made, it lands about
        when the page is rewritten."""
        cases = [(TRANSCRIBING, {"WHISPER_STANDIN_SLEEP": "1", "CLAUDE_STANDIN_SLEEP": "0.5"}),
                 (SUMMARIZING, {"CLAUDE_STANDIN_SLEEP": "0.6"})]
        for when, sleeps in cases:
            with self.subTest(when=when), App(env=standin_env(tool_folder(tempfile.mkdtemp(dir=self.tmp)),
                                                                os.path.join(self.tmp, "tmp"), **sleeps)) as app:
                app.wait_for("aside")
                rel = self.new_row(app, "Planejamento")
                item = ".bn-editor [data-content-type=bulletListItem] .bn-inline-content"
                app.wait_for(item)
                app.click(button(app, IDLE))
                wait_button(app, STOP)
                app.wait_until(lambda: clock_secs(app) >= 1)
                app.click(button(app, STOP))
                app.wait_until(lambda: bar_text(app) == when)
                app.click(app.find(item))
                app.keys("revisar orcamento")
                wait_button(app, IDLE, timeout=PROCESSING)

                page = os.path.join(app.vault, rel)
                text = wait_file(page, lambda t: "revisar orcamento" in t and "## Transcrição" in t
                                 and "Duration:" in t and "salvando" not in app.text("main"), PROCESSING)
                self.assertIn("## Resumo", text)
                app.wait_until(lambda: all(w in app.js("return document.querySelector('.bn-editor').innerText")
                                           for w in ("revisar orcamento", "Transcrição")))

    def test_refused_start_then_recording_in_dark(self):
        tool = tool_folder(self.tmp, with_model=False)
        env = standin_env(tool, os.path.join(self.tmp, "tmp"), GTK_THEME="Adwaita:dark")
        with App(env=env) as app:
            app.wait_for("aside")
            self.assertTrue(app.js("return matchMedia('(prefers-color-scheme: dark)').matches"))
            self.new_row(app, "Retro")
            app.click(button(app, IDLE))
            refusal = f"modelo ggml-small.bin não encontrado em {tool}"
            ok = wait_button(app, "ok")
            self.assertEqual(bar_text(app), refusal + " ok")
            self.assertEqual(os.listdir(os.path.join(app.vault, ".tmp-rec"))
                             if os.path.isdir(os.path.join(app.vault, ".tmp-rec")) else [], [])
            self.assertIsNone(app.invoke("recording_state")["ok"])
            app.screenshot(os.path.join(shots_dir(), "recorder-refused-dark.png"))
            app.click(ok)
            wait_button(app, IDLE)

            # The tool is looked up at each start: with the model in place the same bar records.
            add_model(tool)
            self.record_speech(app, os.path.join(shots_dir(), "recorder-recording-dark.png"))

            # Another meeting page is idle while this one records, and its start is refused.
            left_at = clock_secs(app)
            self.new_row(app, "Outra")
            app.click(button(app, IDLE))
            wait_button(app, "ok")
            self.assertEqual(bar_text(app), "já existe uma gravação em andamento ok")
            app.click(button(app, "ok"))
            wait_button(app, IDLE)

            # Back on the page being recorded, the bar records on with the clock it is given.
            open_database(app, "Meetings")
            app.wait_until(lambda: "Retro" in table_text(app))
            app.click(button(app, "Retro"))
            wait_button(app, STOP)
            self.assertGreaterEqual(clock_secs(app), left_at)
            app.click(button(app, STOP))
            wait_button(app, IDLE, timeout=PROCESSING)
            open_database(app, "Meetings")
            app.wait_until(lambda: "Outra" in table_text(app))
            app.screenshot(os.path.join(shots_dir(), "recorder-table-dark.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
