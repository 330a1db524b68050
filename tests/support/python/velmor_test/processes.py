"""Processes found through /proc: descendants, names, memory, start times and ends."""

import os
import time

TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (the state first)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            parents[int(entry)] = int(_stat_fields(entry)[1])
        except (OSError, IndexError, ValueError):
            continue
    return parents


def children_of(pid):
    """All descendants of pid."""
    parents = _parents()
    found, frontier = [], [pid]
    while frontier:
        p = frontier.pop()
        kids = [c for c, pp in parents.items() if pp == p]
        found += kids
        frontier += kids
    return found


def children_named(pid, needle):
    """Processes whose parent is `pid` and whose command line holds `needle`."""
    found = []
    for child, parent in _parents().items():
        if parent != pid:
            continue
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if needle.encode() in cmdline:
            found.append(child)
    return found


def comm(pid):
    """The process's short name, or "" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def pss_kib(pid):
    """The process's proportional set size in KiB (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def app_processes(driver_pid):
    """The desktop program and the WebKit processes it started, below a WebDriver's process
    (not the driver or its bus)."""
    pids = children_of(driver_pid)
    apps = [p for p in pids if comm(p).startswith("velmor-local")]
    found = []
    for app in apps:
        found += [app] + children_of(app)
    return found


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


def process_start_epoch(pid):
    """When the process started, in seconds since the epoch (clock-tick resolution)."""
    return boot_time() + int(_stat_fields(pid)[19]) / TICKS


def has_ended(pid):
    """Whether process `pid` is gone or a zombie."""
    try:
        return _stat_fields(pid)[0] == "Z"
    except OSError:
        return True


def wait_for_exit(pid, timeout=10, poll=0.01):
    """Waits until process `pid` has ended (or is a zombie); returns whether it did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if has_ended(pid):
            return True
        time.sleep(poll)
    return False
