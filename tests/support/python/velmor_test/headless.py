"""The client of the headless runner (velmor-headless), for tests and benchmarks.

The runner reads one JSON request per line on standard input and writes, in
request order, exactly one reply line per request, plus one line per event
at any moment:

    request  {"id": any, "cmd": "<command>", "args": {...}}   ("bytes" for a raw payload)
    reply    {"id": same, "ok": result}  or  {"id": same, "err": rejection}
    event    {"event": name, "payload": json}

    with Runner(vault) as app:
        page = app.ok("create_page", {"title": "Ideias"})
        hits = app.ok("search", {"query": "ideias"})
        app.wait_event("vault-changed", lambda paths: page["rel_path"] in paths)

call(), ok() and err() send one request and take the next reply line, which
must be its reply. Requests may also be pipelined: send() returns the id at
once, reply(id) waits for its answer. Events are kept in arrival order: read
them all (events, wait_event, wait_quiet), or take them one after another
(take_event, next_event), each taken once.
"""

import json
import os
import subprocess
import threading
import time

from .paths import build_path

# Waits end a stuck run rather than measure anything.
WAIT = 60


class ProtocolError(AssertionError):
    pass


def runner_path():
    """The build's runner, as an absolute path (it may be started in another working folder)."""
    return os.path.abspath(build_path("velmor-headless"))


class Runner:
    """One running velmor-headless over `vault` (created if missing; a relative
    vault is under `cwd`).

    home: the HOME it gets (default: a "home" folder beside the vault).
    env: extra environment variables, or None values to remove one.
    binary: another runner to start; prefix: a command line put before it.
    """

    def __init__(self, vault, home=None, env=None, cwd=None, binary=None, prefix=()):
        self.vault = vault
        where = os.path.join(cwd or os.curdir, vault)
        os.makedirs(where, exist_ok=True)
        home = home or os.path.join(os.path.dirname(os.path.abspath(where)), "home")
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, VELMOR_VAULT_DIR=vault, HOME=home)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.proc = subprocess.Popen([*prefix, binary or runner_path()], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env, cwd=cwd)
        self._next_id = 0
        self._send_lock = threading.Lock()
        self._replies = []  # reply lines not yet taken, in arrival order
        self._events = []  # (monotonic time, name, payload)
        self._taken_events = 0  # how many of them take_event has handed out
        self._bad_lines = []
        self._cond = threading.Condition()
        self._stderr = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._err_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._err_reader.start()

    # -- plumbing

    def _read(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                line = None
            with self._cond:
                if isinstance(line, dict) and "event" in line:
                    self._events.append((time.monotonic(), line["event"], line.get("payload")))
                elif isinstance(line, dict) and "id" in line and ("ok" in line) != ("err" in line):
                    self._replies.append(line)
                else:
                    self._bad_lines.append(raw)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            self._stderr.append(raw)

    _closed = False

    def _wait_for(self, found, what, wait):
        """Waits under the lock until found() gives something other than None; returns it."""
        deadline = time.monotonic() + wait
        with self._cond:
            while True:
                got = found()
                if got is not None:
                    return got
                if self._closed:
                    raise ProtocolError(f"runner ended before {what}: {self.stderr()}")
                if not self._cond.wait(max(0.0, deadline - time.monotonic())):
                    raise ProtocolError(f"no {what} within {wait} s")

    # -- requests and replies

    def send_raw(self, data: bytes):
        """Writes one request line as given (a newline is added)."""
        with self._send_lock:
            self.proc.stdin.write(data + b"\n")
            self.proc.stdin.flush()

    def send(self, cmd, args=None, raw_bytes=None, request_id=None):
        """Sends one request and returns its id without waiting."""
        with self._send_lock:
            self._next_id += 1
            rid = self._next_id if request_id is None else request_id
        req = {"id": rid, "cmd": cmd}
        if raw_bytes is not None:
            req["bytes"] = raw_bytes
        elif args is not None:
            req["args"] = args
        self.send_raw(json.dumps(req, ensure_ascii=False).encode())
        return rid

    @property
    def last_id(self):
        """The id of the last request that send() numbered."""
        return self._next_id

    def _take(self, match, what, wait):
        def found():
            for i, line in enumerate(self._replies):
                if match(line):
                    return self._replies.pop(i)
            return None
        return self._wait_for(found, f"a reply to {what}", wait)

    def reply(self, rid, wait=WAIT):
        """The reply line for id `rid`, waiting for it."""
        return self._take(lambda line: line["id"] == rid, repr(rid), wait)

    def next_reply(self, wait=WAIT):
        """The oldest reply line not yet taken, whatever its id."""
        return self._take(lambda line: True, "the next request", wait)

    def pending_replies(self):
        with self._cond:
            return list(self._replies)

    def call(self, cmd, args=None, raw_bytes=None, wait=WAIT):
        """Sends one request and returns its reply line, which must be the next one to come."""
        rid = self.send(cmd, args, raw_bytes)
        line = self.next_reply(wait)
        if line["id"] != rid:
            raise ProtocolError(f"{line!r} came where the reply to {cmd} (id {rid!r}) was due")
        return line

    def call_raw(self, data: bytes, wait=WAIT):
        """Writes one line as given and returns the next reply line."""
        self.send_raw(data)
        return self.next_reply(wait)

    def ok(self, cmd, args=None, wait=WAIT):
        line = self.call(cmd, args, wait=wait)
        if "ok" not in line:
            raise ProtocolError(f"{cmd} {args!r} was rejected: {line['err']!r}")
        return line["ok"]

    def err(self, cmd, args=None, raw_bytes=None, wait=WAIT):
        line = self.call(cmd, args, raw_bytes, wait=wait)
        if "err" not in line:
            raise ProtocolError(f"{cmd} {args!r} succeeded: {line['ok']!r}")
        return line["err"]

    # -- events

    def events(self, name=None):
        """Every event so far as (time, name, payload), oldest first."""
        with self._cond:
            return [e for e in self._events if name is None or e[1] == name]

    def wait_event(self, name, pred=lambda payload: True, wait=WAIT, after=0):
        """The first event `name` at index >= `after` among events of that
        name whose payload satisfies `pred`."""
        def found():
            named = [e for e in self._events if e[1] == name]
            for ev in named[after:]:
                if pred(ev[2]):
                    return ev
            return None
        return self._wait_for(found, f"{name!r} event", wait)[2]

    def take_event(self, wait=WAIT):
        """The next event not yet taken, as (name, payload)."""
        def found():
            if self._taken_events < len(self._events):
                self._taken_events += 1
                return self._events[self._taken_events - 1][1:]
            return None
        return self._wait_for(found, "further event", wait)

    def next_event(self, name="vault-changed", wait=WAIT, passing=None):
        """The payload of the next event `name` not yet taken. Events of other names before it
        are taken and passed over; with `passing`, only events of those names may be."""
        deadline = time.monotonic() + wait
        while True:
            got, payload = self.take_event(max(0.0, deadline - time.monotonic()))
            if got == name:
                return payload
            if passing is not None and got not in passing:
                raise ProtocolError(f"event {got!r} {payload!r} came before the next {name!r}")

    def events_until(self, *paths):
        """Every path reported by the "vault-changed" events taken, up to the one that
        completes `paths`."""
        seen = []
        while not set(paths) <= set(seen):
            seen += self.next_event()
        return seen

    def wait_quiet(self, name="vault-changed", quiet=1.5, since=None, wait=WAIT):
        """Waits until no event `name` has come for `quiet` seconds, counted
        from `since` (a time.monotonic() reading; default now) at the earliest."""
        start = time.monotonic() if since is None else since
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            evs = self.events(name)
            last = max(start, evs[-1][0] if evs else start)
            idle = time.monotonic() - last
            if idle >= quiet:
                return
            time.sleep(quiet - idle)
        raise ProtocolError(f"{name!r} events did not settle within {wait} s")

    def changed_paths(self):
        """Every path reported by "vault-changed" so far."""
        seen = set()
        for _, _, payload in self.events("vault-changed"):
            seen.update(payload)
        return seen

    # -- the process

    def bad_lines(self):
        with self._cond:
            return list(self._bad_lines)

    def rss_kib(self):
        """Resident memory of the runner (VmRSS) in KiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise ProtocolError("no VmRSS")

    def stderr(self):
        return b"".join(self._stderr).decode(errors="replace")

    def close(self, wait=WAIT):
        """Ends the input and returns the exit status (the runner is killed when it has not
        ended within `wait` seconds)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            rc = self.proc.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self._reader.join(wait)
        self._err_reader.join(wait)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.close()
