"""The command line stopped by signals at any moment: the report is written
whole, into a pipe that is full too, and the status names the signal."""
import json
import signal
import subprocess
import time

import networkx as nx
import pytest
from lad_files import write_lad


@pytest.fixture(scope="module")
def hard_files(tmp_path_factory, hard_pair):
    d = tmp_path_factory.mktemp("stops")
    return [write_lad(d / ("g%d.lad" % k), g) for k, g in enumerate(hard_pair)]


def test_two_signals_while_the_report_fills_a_pipe_leave_it_whole(mcis_binary, tmp_path):
    # A cycle against a path: the dive finds a mapping of thousands of pairs
    # at once, whose report is many times a pipe's buffer. The pipe is read
    # only after both signals, so the writer is blocked in it when the second
    # comes (which is ignored, being within a second of the first).
    a = write_lad(tmp_path / "cycle.lad", nx.cycle_graph(30000))
    b = write_lad(tmp_path / "path.lad", nx.path_graph(29999))
    for gap in (0.001, 0.2):
        proc = subprocess.Popen([mcis_binary, "-l", "--threads=2", "--json", a, b], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        time.sleep(2)
        proc.send_signal(signal.SIGTERM)
        time.sleep(gap)
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        out, err = proc.communicate(timeout=60)
        assert b"cannot write" not in err, err
        d = json.loads(out)
        assert proc.returncode in (0, 143) and len(d["mapping"]) == d["size"] > 1000


def handlers_installed(pid, sig):
    """Whether the process catches `sig` (its SigCgt mask in /proc)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) >> (sig - 1) & 1 == 1
    except OSError:
        pass
    return False


@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)])
def test_a_signal_at_any_early_moment_stops_the_run(mcis_binary, hard_files, sig, status):
    # From the moment the handlers exist, which is the program's first step
    # (before the arguments and the files): the signal then stops the read,
    # which says so, or the search, which reports its best. The process's
    # own start (fork, exec, the loader) comes before any program can catch
    # a signal, so each delay counts from the handlers. The program starts
    # with the signal's default action whatever the tests were started with
    # (under nohup a hangup is ignored, and the program rightly keeps that).
    for delay in (0, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.015, 0.03, 0.06, 0.12):
        proc = subprocess.Popen([mcis_binary, "-l", "--threads=2"] + hard_files, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
        deadline = time.monotonic() + 10
        while not handlers_installed(proc.pid, sig) and proc.poll() is None and time.monotonic() < deadline:
            pass
        time.sleep(delay)
        proc.send_signal(sig)
        try:
            out, err = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            pytest.fail("a signal %g s after the start left the run going" % delay)
        assert proc.returncode == status, (delay, out, err)
        assert "INTERRUPTED\n" in out or "the read was stopped" in err, (delay, out, err)


def test_a_hangup_under_nohup_is_ignored(mcis_binary, tmp_path):
    # A signal the program was started ignoring stays ignored.
    a = write_lad(tmp_path / "a.lad", nx.gnp_random_graph(40, 0.3, seed=1))
    b = write_lad(tmp_path / "b.lad", nx.gnp_random_graph(40, 0.3, seed=2))
    proc = subprocess.Popen([mcis_binary, "-l", "-t", "1.5", a, b], stdout=subprocess.PIPE, text=True,
                            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    time.sleep(0.5)
    proc.send_signal(signal.SIGHUP)
    out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 0 and "INTERRUPTED" not in out and "SOLUTION" in out


PEAK = """
import resource, subprocess, sys
out = subprocess.run(sys.argv[1:], capture_output=True, text=True)
sys.stdout.write(out.stdout)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
"""


@pytest.mark.parametrize("name, text_a, text_b", [
    ("an edgeless graph of 16,000 vertices and a path", "p edge 16000 0\n", "p edge 3 2\ne 1 2\ne 2 3\n"),
    ("two sparse graphs of 12,000 vertices", None, None),
])
def test_the_memory_estimate_bounds_the_peak(mcis_binary, tmp_path, name, text_a, text_b):
    # The solve counts its memory before the search and refuses a pair that
    # would take more than half of what the process may use: the count must
    # be at least what the process then takes (its peak, as the kernel
    # reports it for the child; a fresh interpreter runs it, so that no
    # earlier child's peak counts).
    import random
    import sys
    if text_a is None:
        texts = []
        for seed in (1, 2):
            rng = random.Random(seed)
            edges = {tuple(sorted(rng.sample(range(1, 12001), 2))) for _ in range(18000)}
            texts.append("p edge 12000 %d\n" % len(edges) + "".join("e %d %d\n" % e for e in edges))
        text_a, text_b = texts
    (tmp_path / "a.dimacs").write_text(text_a)
    (tmp_path / "b.dimacs").write_text(text_b)
    out = subprocess.run([sys.executable, "-c", PEAK, mcis_binary, "--json", "--stats", "-t", "2", "--threads=2",
                          str(tmp_path / "a.dimacs"), str(tmp_path / "b.dimacs")], capture_output=True, text=True,
                         timeout=120)
    report, peak = out.stdout.rsplit("\n", 2)[:2]
    estimate = json.loads(report)["stats"]["memory_estimate_bytes"]
    assert int(peak) <= estimate, "%s: peak %d MiB above the estimate of %d MiB" % (name, int(peak) >> 20, estimate >> 20)
