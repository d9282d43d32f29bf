"""The campaign runner: killed midway and restarted, every pair of its list
ends in the results file exactly once, with the published size."""
import csv
import json
import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "bench", "arg_open.py")
KNOWN = os.path.join(HERE, "..", "..", "..", "shared", "bench", "arg_mcs", "known")


def write_listing(folder, rows):
    """A campaign list of the given rows of the known pairs' index."""
    listing = folder / "pairs.csv"
    with open(listing, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["pair", "file_A", "file_B"])
        for r in rows:
            w.writerow([r["pair"], os.path.join(KNOWN, r["file_A"]), os.path.join(KNOWN, r["file_B"])])
    return listing


@pytest.mark.skipif(not os.path.isdir(KNOWN), reason="no benchmark data")
def test_killed_and_restarted_runner_holds_each_pair_once(tmp_path):
    pytest.importorskip("dask.distributed")
    rows = [r for r in csv.DictReader(open(os.path.join(KNOWN, "index.csv")))
            if float(r["best_published_runtime_s"] or "inf") < 0.5][:20]
    assert len(rows) == 20
    listing = write_listing(tmp_path, rows)
    out = tmp_path / "results.jsonl"
    cmd = [sys.executable, RUNNER, "--list", str(listing), "--out", str(out), "--timeout", "60", "--workers", "2",
           "--no-progress"]
    first = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and (not out.exists() or len(out.read_text().splitlines()) < 3):
        time.sleep(0.05)
    os.killpg(first.pid, signal.SIGKILL)  # the runner and its cluster, mid-run
    first.wait()
    written = len(out.read_text().splitlines())
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    results = [json.loads(line) for line in out.read_text().splitlines()]
    assert sorted(r["pair"] for r in results) == sorted(r["pair"] for r in rows), "each pair exactly once"
    assert 3 <= written < 20 or written == 20
    expected = {r["pair"]: int(r["mcis_undirected_unlabelled"]) for r in rows}
    for r in results:
        assert r["complete"] and r["valid"] and r["size"] == expected[r["pair"]], r["pair"]
        assert len(r["mapping"]) == r["size"]


@pytest.mark.skipif(not os.path.isdir(KNOWN), reason="no benchmark data")
def test_retry_open_runs_only_the_open_pairs_again(tmp_path):
    pytest.importorskip("dask.distributed")
    rows = [r for r in csv.DictReader(open(os.path.join(KNOWN, "index.csv")))
            if float(r["best_published_runtime_s"] or "inf") < 0.5][:2]
    listing = write_listing(tmp_path, rows)
    out = tmp_path / "results.jsonl"
    # The first pair was proved earlier, the second stopped at its limit with a poor size.
    out.write_text(json.dumps({"pair": rows[0]["pair"], "size": 1, "complete": True}) + "\n"
                   + json.dumps({"pair": rows[1]["pair"], "size": 1, "complete": False}) + "\n")
    subprocess.run([sys.executable, RUNNER, "--list", str(listing), "--out", str(out), "--timeout", "60",
                    "--workers", "1", "--no-progress", "--retry-open"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    lines = [json.loads(line) for line in out.read_text().splitlines()]
    assert [r["pair"] for r in lines] == [rows[0]["pair"], rows[1]["pair"], rows[1]["pair"]]
    assert lines[2]["complete"] and lines[2]["size"] == int(rows[1]["mcis_undirected_unlabelled"])
