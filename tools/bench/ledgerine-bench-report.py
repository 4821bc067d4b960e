#!/usr/bin/env python3
"""Markdown tables for BENCHMARKS.md from one run of scripts/bench.sh.

Reads, in the run folder given as the argument, ours-n*.json (ledgerine-bench)
and peers*.json (peers.py), and prints per size the operations beside the raw
SQLite floor and the peers, start-up and memory, and how each goal fares.
Exits 1 when an answer is wrong or differs from the peers' exact reference.
"""
import glob
import json
import os
import sys
from decimal import Decimal

# peers.py question -> our operation
PEER_QUESTION = {
    "a": "month total",
    "b": "month and category total",
    "c": "day total",
    "d": "list by date",
    "e": "list all",
    "f": "list by note",
}
REFERENCE_KEY = {"a": "month", "b": "month_cat", "c": "day", "d": "day_rows", "e": "all_rows", "f": "note_rows"}


def ms(value):
    if value is None:
        return "–"
    if value < 1:
        return f"{value * 1000:.0f} µs" if value >= 0.01 else f"{value * 1000:.1f} µs"
    if value < 1000:
        return f"{value:.3g} ms" if value < 100 else f"{value:.0f} ms"
    return f"{value / 1000:.2f} s"


def times(x):
    if x is None:
        return "–"
    return f"{x:.2f}×" if x < 10 else f"{x:,.0f}×"


def load(folder):
    peers, versions = {}, {}
    for path in sorted(glob.glob(os.path.join(folder, "peers*.json"))):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        versions = data.get("versions", versions)
        for result in data["results"]:
            peers[result["n"]] = result
    ours = {}
    for path in glob.glob(os.path.join(folder, "ours-n*.json")):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        ours[int(data["records"])] = data
    return peers, versions, ours


def peer_cell(result, qid, tool):
    for cell in result["cells"] if result else []:
        if cell["qid"] == qid and cell["tool"] == tool and cell["variant"] in ("", "range"):
            return cell
    return None


def peer_ms(cell):
    if not cell or cell["result"].get("status") != "ok":
        return None
    return cell["result"]["median"] * 1000


def peer_text(cell):
    """The median, or why there is none (a probe that took the whole timeout)."""
    if not cell:
        return "–"
    if cell["result"].get("status") == "ok":
        return ms(cell["result"]["median"] * 1000)
    probe = cell["result"].get("probe_s")
    return f"no timed run; probe {probe:.0f} s" if probe else str(cell["result"].get("status", "–"))


def agrees_with_reference(op, peer, qid):
    """Our answer equals the peers' exact reference (to the cent; rows: the count)."""
    if not peer:
        return None
    want = peer["reference"].get(REFERENCE_KEY[qid])
    if want is None:
        return None
    if op["kind"] == "total":
        return Decimal(op["answer"]).quantize(Decimal("0.01")) == Decimal(str(want)).quantize(Decimal("0.01")) \
            and Decimal(op["answer"]) == Decimal(op["expected"])
    return int(op["answer"]) == int(want)


def slowest(run, kind, goal, limit_ms):
    worst = max((op for op in run["operations"] if op["kind"] == kind), key=lambda op: op["ours_ms"])
    return (f"| {goal} | slowest: {worst['name']} {ms(worst['ours_ms'])} "
            f"| {'yes' if worst['ours_ms'] < limit_ms else 'no'} |")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    peers, versions, ours = load(folder)
    wrong = False
    lines = []
    if versions:
        lines.append("Peers: " + "; ".join(f"{k} {v}" for k, v in versions.items()) + ".")
        lines.append("")
    for n in sorted(ours):
        run = ours[n]
        peer = peers.get(n)
        lines.append(f"### N = {n:,}")
        lines.append("")
        if peer:
            p = peer["params"]
            lines.append(f"Questions: month {p['year']}-{p['month']}, day {p['day']}, category {p['category']}, "
                         f"note {p['note']}.")
            lines.append("")
        lines.append("| operation | Ledgerine | raw SQLite, same SQL | ratio | raw, every row | sqlite3 shell "
                     "| ledger | hledger | Ledgerine vs ledger | answer | checked |")
        lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---:|")
        qid_of = {v: k for k, v in PEER_QUESTION.items()}
        for op in run["operations"]:
            if op["kind"] == "feature":
                continue
            qid = qid_of.get(op["name"])
            shell = ledger = None
            hledger = "–"
            agree = None
            if qid and peer:
                shell = peer_ms(peer_cell(peer, qid, "sqlite"))
                ledger = peer_ms(peer_cell(peer, qid, "ledger"))
                hledger = peer_text(peer_cell(peer, qid, "hledger"))
                agree = agrees_with_reference(op, peer, qid)
            if op["kind"] == "write" and peer:
                for w in peer.get("writes", []):
                    if w["journal"] == "DELETE" and op["name"].startswith(w["statement"]) and w.get("status") == "ok":
                        shell = w["median"] * 1000 / w["k"]
            ok = op["ok"] and agree is not False
            wrong = wrong or not ok
            checked = "yes" if ok else "**NO**"
            if agree:
                checked += ", = peers"
            versus_ledger = ledger / op["ours_ms"] if ledger and op["ours_ms"] > 0 else None
            lines.append(
                f"| {op['name']} | {ms(op['ours_ms'])} | {ms(op['raw_ms'])} | {times(op['ours_ms'] / op['raw_ms'])} "
                f"| {ms(op['raw_all_rows_ms']) if op['raw_all_rows_ms'] >= 0 else ''} | {ms(shell)} | {ms(ledger)} "
                f"| {hledger} | {times(versus_ledger)} | {op['answer']} | {checked} |")
        lines.append("")
        sync = run.get("fdatasync_ms")
        if sync and sync[0] >= 0:
            lines.append(f"Disk while the changes were timed: one fdatasync of 4 KiB took {sync[0]:.2f} ms before "
                         f"and {sync[1]:.2f} ms after (medians); each committed change makes four.")
            lines.append("")
        if peer:
            rss = {t: peer_cell(peer, "a", t)["result"].get("maxrss_mb") for t in ("sqlite", "ledger", "hledger")
                   if peer_cell(peer, "a", t)}
            lines.append("Peak memory of the peers on the month total: "
                         + ", ".join(f"{t} {v:.0f} MiB" for t, v in rss.items() if v) + ".")
            lines.append("")
    features = [(n, op) for n in sorted(ours) for op in ours[n]["operations"] if op["kind"] == "feature"]
    if features:
        lines.append("### The new windows' operations")
        lines.append("")
        lines.append("| N | operation | Ledgerine | floor | what the floor is | ratio | answer | checked |")
        lines.append("|---:|---|---:|---:|---|---:|---:|:---:|")
        for n, op in features:
            wrong = wrong or not op["ok"]
            ratio = times(op["ours_ms"] / op["raw_ms"]) if op["raw_ms"] > 0 else ""
            lines.append(f"| {n:,} | {op['name']} | {ms(op['ours_ms'])} | {ms(op['raw_ms']) if op['raw_ms'] > 0 else ''} "
                         f"| {op.get('raw_what', '')} | {ratio} | {op['answer']} | {'yes' if op['ok'] else '**NO**'} |")
        lines.append("")
    lines.append("### Start-up and memory of the main window")
    lines.append("")
    lines.append("| N | start-up to first painted rows | whole file looked over (changes allowed) "
                 "| peak memory after start-up "
                 "| peak memory after scrolling through every row | scroll, top to bottom | rows checked while scrolling |")
    lines.append("|---:|---:|---:|---:|---:|---:|---:|")
    for n in sorted(ours):
        s = ours[n].get("startup")
        if not s:
            continue
        checked = ms(s['checked_ms']) if 'checked_ms' in s else '–'
        lines.append(f"| {n:,} | {ms(s['startup_ms'])} | {checked} | {s['hwm_listed_kib'] / 1024:.1f} MiB "
                     f"| {s['hwm_scrolled_kib'] / 1024:.1f} MiB | {ms(s['scroll_ms'])} | {int(s['scroll_rows_checked']):,} |")
    lines.append("")

    if ours:
        n = max(ours)
        run = ours[n]
        ops = {op["name"]: op for op in run["operations"]}
        lines.append(f"### Goals at N = {n:,}")
        lines.append("")
        lines.append("| goal | figure | met |")
        lines.append("|---|---|:---:|")
        over = [f"{op['name']} {op['ours_ms'] / op['raw_ms']:.2f}×" for op in run["operations"]
                if op["kind"] != "feature" and op["ours_ms"] > 1.2 * op["raw_ms"]]
        lines.append(f"| every operation within 1.2× of raw SQLite | "
                     f"{'all within' if not over else 'over: ' + ', '.join(over)} | {'yes' if not over else 'no'} |")
        lines.append(slowest(run, "total", "any total < 1 ms", 1))
        lines.append(slowest(run, "list", "any list's first screen < 5 ms", 5))
        s = run.get("startup")
        if s:
            lines.append(f"| start-up to first painted rows < 0.5 s | {ms(s['startup_ms'])} "
                         f"| {'yes' if s['startup_ms'] < 500 else 'no'} |")
            smallest = ours[min(ours)].get("startup")
            if smallest and min(ours) < n:
                flat = s["startup_ms"] / smallest["startup_ms"]
                lines.append(f"| start-up at N = {n:,} within 1.3× of N = {min(ours):,} | {flat:.2f}× "
                             f"| {'yes' if flat <= 1.3 else 'no'} |")
            peak = s["hwm_scrolled_kib"] / 1024
            lines.append(f"| peak memory after scrolling all rows < 150 MB | {peak:.1f} MiB "
                         f"| {'yes' if peak * 1.048576 < 150 else 'no'} |")
        lines.append(slowest(run, "write", "durable insert/update/delete < 2 ms", 2))
        peer = peers.get(n)
        ledger = peer_ms(peer_cell(peer, "a", "ledger")) if peer else None
        if ledger:
            factor = ledger / ops["month total"]["ours_ms"]
            same = agrees_with_reference(ops["month total"], peer, "a") and \
                agrees_with_reference(ops["month and category total"], peer, "b")
            lines.append(f"| month totals ≥ 5,000× faster than ledger, same answer to the cent "
                         f"| {factor:,.0f}× ({ms(ledger)} vs {ms(ops['month total']['ours_ms'])}), "
                         f"answers {'identical' if same else 'DIFFER'} | {'yes' if factor >= 5000 and same else 'no'} |")
        lines.append("")
    print("\n".join(lines))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
