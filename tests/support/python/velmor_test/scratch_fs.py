"""Small file systems for fault tests: mounts that the test owns (as root;
callers skip where mounting is not permitted) and a disk filled to the brim."""

import os
import subprocess


def mount(point, *args):
    """Runs mount with `args` onto `point`; returns the error text, or None."""
    r = subprocess.run(["mount", *args, point], capture_output=True, text=True)
    return None if r.returncode == 0 else (r.stderr.strip() or f"mount exited {r.returncode}")


def mount_tmpfs(point, size):
    return mount(point, "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs")


def unmount(point):
    subprocess.run(["umount", "-l", point], capture_output=True)


def fill(folder):
    """Writes a file in `folder` until the file system has no room left;
    returns its path (remove it to make room again)."""
    path = os.path.join(folder, "filler")
    try:
        with open(path, "wb", buffering=0) as f:
            while True:
                f.write(b"f" * 4096)
    except OSError:
        pass
    return path
