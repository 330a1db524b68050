"""Vaults of many pages, each holding a word found in no other page, an outside
editor that changes them in bursts the way other programs do, and the loads that
the tests and benchmarks put on the headless runner with them.

    make_vault(root, pages)               writes the pages, returns {rel_path: word}
    python3 -m velmor_test.vault_edits edit ROOT ...
                                          runs the editor in a process of its own
    words_on_disk(root)                   {word: rel_path} of every page now on disk
    run_load(tmp, pages, changes, seed)   the runner under outside edits and searches
    measure(tmp)                          the runner's memory over searches and writes

A page's word is "zq" and six letters, all words of one length, so no word
is the prefix of another (searches match word prefixes).
"""

import json
import os
import random
import subprocess
import sys
import time

from .headless import Runner

FILLER = ("reunião orçamento projeto equipe cliente prazo entrega revisão contrato "
          "planejamento decisão relatório proposta agenda tarefa sprint métrica "
          "ação risco custo plano meta pauta status resumo").split()


def word(n):
    letters = []
    for _ in range(6):
        n, r = divmod(n, 26)
        letters.append(chr(ord("a") + r))
    return "zq" + "".join(letters)


def page_text(title, unique, rng, body_words=200):
    body = " ".join(rng.choice(FILLER) for _ in range(body_words))
    return (f"---\ntitle: {title}\ntags:\n- carga\n---\n"
            f"# {title}\n\n{body}\n\nPalavra única: {unique}.\n")


def page_path(i):
    # Two pages in three at the top, the rest spread over ten sub-folders.
    return f"pages/p{i}.md" if i % 3 else f"pages/area-{i % 10}/p{i}.md"


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_vault(root, pages, seed=1, body_words=200):
    rng = random.Random(seed)
    made = {}
    for i in range(pages):
        rel = page_path(i)
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        write_file(os.path.join(root, rel), page_text(f"Página {i}", word(i), rng, body_words))
        made[rel] = word(i)
    return made


def words_on_disk(root):
    """{word: rel_path} of every markdown page under root (names beginning
    with "_" left out, as the index leaves them out)."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".md") or name.startswith("_"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            marker = "Palavra única: "
            if marker in text:
                w = text.split(marker, 1)[1].split(".", 1)[0]
                found[w] = os.path.relpath(path, root).replace(os.sep, "/")
    return found


def edit(root, existing, changes, first_word, seed, summary_path, body_words=200):
    """Makes `changes` changes in bursts: creations (some in new folders),
    rewrites (half in place, half write-then-rename), renames and deletions.
    Writes a summary: every path touched, every word that left the vault, and
    the names that came and went inside a folder made in the same burst: such
    a name may be gone before its new folder can be watched, so no watcher
    can be asked to report it (the name it was renamed to is reported)."""
    rng = random.Random(seed)
    live = dict(existing)  # rel_path -> word
    touched, dead = set(), []
    unseen = set()
    counts = {"create": 0, "create_in_new_folder": 0, "rewrite": 0, "rewrite_by_rename": 0,
              "rename": 0, "delete": 0}
    next_word = first_word
    folders = 0
    done = 0
    started = time.monotonic()
    while done < changes:
        burst = min(rng.randint(10, 40), changes - done)
        new_folders = set()  # folders made in this burst
        for _ in range(burst):
            op = rng.random()
            if op < 0.25 or len(live) < 10:
                if rng.random() < 0.1:
                    folders += 1
                    rel = f"pages/nova-{seed}-{folders}/n{next_word}.md"
                    new_folders.add(os.path.dirname(rel))
                    counts["create_in_new_folder"] += 1
                else:
                    rel = f"pages/n{next_word}.md"
                    counts["create"] += 1
                full = os.path.join(root, rel)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                write_file(full, page_text(f"Nova {next_word}", word(next_word), rng, body_words))
                live[rel] = word(next_word)
                next_word += 1
            elif op < 0.6:
                rel = rng.choice(sorted(live))
                full = os.path.join(root, rel)
                text = page_text(f"Reescrita {next_word}", word(next_word), rng, body_words)
                if rng.random() < 0.5:
                    write_file(full, text)
                    counts["rewrite"] += 1
                else:
                    # As editors save: a temporary file beside it, renamed over it.
                    tmp = os.path.join(os.path.dirname(full), "." + os.path.basename(full) + ".tmp")
                    write_file(tmp, text)
                    os.replace(tmp, full)
                    counts["rewrite_by_rename"] += 1
                dead.append(live[rel])
                live[rel] = word(next_word)
                next_word += 1
            elif op < 0.8:
                rel = rng.choice(sorted(live))
                new_rel = f"{os.path.dirname(rel)}/r{next_word}.md"
                next_word += 1
                os.rename(os.path.join(root, rel), os.path.join(root, new_rel))
                if os.path.dirname(rel) in new_folders:
                    unseen.add(rel)
                live[new_rel] = live.pop(rel)
                touched.add(new_rel)
                counts["rename"] += 1
            else:
                rel = rng.choice(sorted(live))
                os.remove(os.path.join(root, rel))
                if os.path.dirname(rel) in new_folders:
                    unseen.add(rel)
                dead.append(live.pop(rel))
                counts["delete"] += 1
            touched.add(rel)
            done += 1
        # Mostly short pauses, within the watcher's quiet time, so several
        # bursts share a batch; now and then a longer one that ends a batch.
        time.sleep(rng.uniform(0.05, 0.25) if rng.random() < 0.7 else rng.uniform(0.5, 0.8))
    summary = {"touched": sorted(touched), "unseen": sorted(unseen), "dead": dead, "counts": counts,
               "seconds": time.monotonic() - started, "next_word": next_word}
    with open(summary_path, "w", encoding="utf-8") as f:
        json.dump(summary, f)


def _package_env():
    """The environment with this package's folder first on PYTHONPATH, for a process of its own."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = [root] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths))


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return 0.0
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def run_load(tmp, pages, changes, seed, search_every=0.05, body_words=200):
    """Starts the runner over a vault of `pages` pages, lets the outside
    editor make `changes` changes while a search runs every `search_every`
    seconds, waits for the watcher to settle and checks the index against
    the files. Returns the findings and the figures."""
    vault = os.path.join(tmp, "vault")
    made = make_vault(vault, pages, seed, body_words)
    existing_json = os.path.join(tmp, "existing.json")
    with open(existing_json, "w", encoding="utf-8") as f:
        json.dump(made, f)
    summary_path = os.path.join(tmp, "summary.json")
    rng = random.Random(seed)
    report = {"pages": pages, "changes": changes, "seed": seed}

    started = time.monotonic()
    with Runner(vault) as app:
        app.ok("search", {"query": word(0)})
        report["startup_s"] = time.monotonic() - started
        report["rss_start_kib"] = app.rss_kib()

        editor = subprocess.Popen([sys.executable, "-m", "velmor_test.vault_edits", "edit", vault,
                                   existing_json, str(changes), str(pages), str(seed),
                                   summary_path, str(body_words)], env=_package_env())
        known = list(made.values())
        latencies, failed = [], []
        while editor.poll() is None:
            query = rng.choice(known) if rng.random() < 0.8 else rng.choice(FILLER)
            t = time.monotonic()
            line = app.call("search", {"query": query})
            latencies.append(time.monotonic() - t)
            if "ok" not in line or not isinstance(line["ok"], list):
                failed.append((query, line))
            time.sleep(max(0.0, search_every - (time.monotonic() - t)))
        editor_rc = editor.wait()
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
        # The last change is reported after the watcher's quiet time; the
        # settling time is how long after the editor ended the last batch came.
        edits_ended = time.monotonic()
        # Each batch's event follows its index updates: first wait until every
        # touched path came in some batch (however loaded the machine), then
        # for quiet, for paths touched again after they were first reported.
        touched = set(summary["touched"]) - set(summary["unseen"])
        deadline = edits_ended + 60
        while not touched <= app.changed_paths() and time.monotonic() < deadline:
            time.sleep(0.05)
        app.wait_quiet(quiet=1.5, since=edits_ended)
        batches = app.events("vault-changed")
        report["settle_s"] = max(0.0, batches[-1][0] - edits_ended) if batches else None

        on_disk = words_on_disk(vault)
        queries = [(w, {rel}) for w, rel in on_disk.items()] + [(w, set()) for w in summary["dead"]]
        ids = [app.send("search", {"query": w}) for w, _ in queries]
        wrong = []
        for (w, expected), rid in zip(queries, ids):
            line = app.reply(rid)
            found = {hit["rel_path"] for hit in line.get("ok", [])} if "ok" in line else None
            if found != expected:
                wrong.append({"word": w, "expected": sorted(expected),
                              "found": line.get("err") if found is None else sorted(found)})
        unreported = sorted(touched - app.changed_paths())
        report["rss_end_kib"] = app.rss_kib()
        report["batches"] = len(app.events("vault-changed"))
        bad_lines = app.bad_lines()
        rc = app.close()

    report.update({
        "editor_rc": editor_rc, "runner_rc": rc, "failed_searches": failed,
        "wrong": wrong, "unreported": unreported, "bad_lines": bad_lines,
        "searches": len(latencies), "pages_on_disk": len(on_disk),
        "counts": summary["counts"], "edit_s": summary["seconds"],
        "search_median_ms": 1000 * percentile(latencies, 0.5),
        "search_p95_ms": 1000 * percentile(latencies, 0.95),
        "search_max_ms": 1000 * max(latencies, default=0.0),
    })
    return report


def churn(app, rng, pages, searches, writes, batch=200):
    """`searches` searches and `writes` page writes, interleaved and pipelined
    `batch` requests at a time; every reply must be a success."""
    paths = sorted(pages)
    plan = ["search"] * searches + ["write"] * writes
    rng.shuffle(plan)
    for start in range(0, len(plan), batch):
        ids = []
        for op in plan[start:start + batch]:
            if op == "search":
                q = rng.random()
                query = (word(rng.randrange(len(paths))) if q < 0.7 else
                         rng.choice(FILLER) if q < 0.85 else
                         rng.choice(FILLER)[:2] if q < 0.95 else
                         '"NOT" OR -x* ' + rng.choice(FILLER))
                ids.append(app.send("search", {"query": query}))
            else:
                rel = rng.choice(paths)
                body = " ".join(rng.choice(FILLER) for _ in range(rng.randint(10, 400)))
                ids.append(app.send("write_page", {
                    "relPath": rel, "body": f"{body}\n\nPalavra única: {pages[rel]}.\n"}))
        for rid in ids:
            line = app.reply(rid)
            if "ok" not in line:
                raise AssertionError(f"request failed: {line}")


def measure_memory(tmp, pages=300, searches=10_000, writes=1_000, seed=3, body_words=100):
    """Samples (label, VmRSS KiB) over one run: start, after the warm-up,
    after the churn and once the watcher has caught up."""
    vault = os.path.join(tmp, "vault")
    made = make_vault(vault, pages, seed, body_words)
    rng = random.Random(seed)
    samples = []
    with Runner(vault) as app:
        app.ok("list_tree")
        samples.append(("started", app.rss_kib()))
        churn(app, rng, made, searches // 10, writes // 10)
        app.wait_quiet(quiet=1.0)
        samples.append(("warmed up", app.rss_kib()))
        churn(app, rng, made, searches, writes)
        samples.append(("after churn", app.rss_kib()))
        app.wait_quiet(quiet=1.0)
        samples.append(("settled", app.rss_kib()))
        rc = app.close()
    if rc != 0:
        raise AssertionError(f"runner exited with {rc}")
    return samples


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "edit":
    # edit ROOT EXISTING_JSON CHANGES FIRST_WORD SEED SUMMARY_JSON [BODY_WORDS]
    _, _, root, existing_json, changes, first_word, seed, summary_path, *rest = sys.argv
    with open(existing_json, encoding="utf-8") as f:
        existing = json.load(f)
    edit(root, existing, int(changes), int(first_word), int(seed), summary_path,
         int(rest[0]) if rest else 200)
