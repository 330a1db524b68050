"""The source and build folders a test or benchmark runs against."""

import os

# The source folder: VELMOR_SOURCE_DIR, else the one holding this package.
SOURCE = os.environ.get("VELMOR_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".."))
STANDINS = os.path.join(SOURCE, "tests", "standins")


def build_dir():
    """The build folder: VELMOR_BUILD_DIR, else "build" under the working folder."""
    return os.environ.get("VELMOR_BUILD_DIR", "build")


def build_path(*parts):
    return os.path.join(build_dir(), *parts)
