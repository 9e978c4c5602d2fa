#!/usr/bin/env python3
"""Starts korvane_mcp repeatedly as an MCP client would and measures how long the initialize
answer takes, counted from just before the process is started. Each run also sends ping and
tools/list and checks their answers, then closes standard input and waits for exit status 0."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "bench", "version": "1"}}}
INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
PING = {"jsonrpc": "2.0", "id": 1, "method": "ping"}
TOOLS_LIST = {"jsonrpc": "2.0", "id": 2, "method": "tools/list"}


def line(message):
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()


def one_run(server, env):
    started = time.perf_counter()
    proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, bufsize=0)
    proc.stdin.write(line(INITIALIZE))
    answer = proc.stdout.readline()
    initialized = time.perf_counter()
    if b'"serverInfo"' not in answer:
        raise SystemExit(f"unexpected initialize answer: {answer!r}")
    proc.stdin.write(line(INITIALIZED) + line(PING) + line(TOOLS_LIST))
    answers = [json.loads(proc.stdout.readline()) for _ in range(2)]
    if sorted(a.get("id") for a in answers) != [1, 2] or any("error" in a for a in answers):
        raise SystemExit(f"unexpected answers: {answers!r}")
    proc.stdin.close()
    status = proc.wait(timeout=30)
    if status != 0:
        raise SystemExit(f"exit status {status}")
    return (initialized - started) * 1000.0


def spawn_only(server, env):
    """Start-to-exit of `korvane_mcp --version`: the floor set by process creation."""
    started = time.perf_counter()
    subprocess.run([server, "--version"], stdout=subprocess.DEVNULL, env=env, check=True)
    return (time.perf_counter() - started) * 1000.0


def main():
    server = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    env = dict(os.environ)
    env.pop("KORVANE_MCP_LOG", None)
    env["NO_COLOR"] = "1"
    with tempfile.TemporaryDirectory() as runtime:
        env["XDG_RUNTIME_DIR"] = runtime
        for _ in range(3):  # warm the page cache
            one_run(server, env)
        times = sorted(one_run(server, env) for _ in range(runs))
        floor = sorted(spawn_only(server, env) for _ in range(runs))
    p95 = times[min(len(times) - 1, int(len(times) * 0.95))]
    print(f"initialize answer after start ({runs} runs): min {times[0]:.2f} ms, "
          f"median {statistics.median(times):.2f} ms, p95 {p95:.2f} ms (goal: 3 ms)")
    print(f"for reference, start to exit of --version: min {floor[0]:.2f} ms, "
          f"median {statistics.median(floor):.2f} ms")


if __name__ == "__main__":
    main()
