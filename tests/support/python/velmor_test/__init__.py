"""Support for the Python tests and benchmarks, standard library only.

    headless       the client of the headless runner (velmor-headless)
    webdriver      the desktop program driven through WebKitWebDriver
    ui             element, pointer and keyboard helpers over a webdriver App
    recorder_bar   what the meeting recorder bar shows
    pages          vault folders and page files: made, waited for, read back
    processes      processes found through /proc: children, memory, start, end
    xwindows       the window manager's close request, sent over Xlib
    standins       the stand-in speech-to-text and language-model programs
    sound          speech played into the test sound server
    scratch_fs     small file systems for fault tests
    vault_edits    large vaults, an outside editor and loads on the runner
    paths          the source and build folders

Tests get this folder on PYTHONPATH from their CMake properties; benchmarks
are run with PYTHONPATH=tests/support/python from the source folder.
"""
