"""Speech made with espeak-ng and played into the test sound server's two sources."""

import subprocess


def speech(path, words):
    """Writes `words` spoken in Portuguese as a WAV file; returns its path."""
    subprocess.run(["espeak-ng", "-v", "pt", "-w", path, words], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def play(mic_wav, sys_wav):
    """Starts playing one file into the virtual microphone and one into the system sound;
    returns the two players."""
    return [subprocess.Popen(["paplay", "--device=micfeed", mic_wav]),
            subprocess.Popen(["paplay", sys_wav])]
