"""envmon-publish-sim in the background for the web tests: its stderr in a file, the URL its web
server says it serves, and a clean stop."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.request

# Generous: only a hang reaches these.
START_LIMIT_S = 60
STOP_LIMIT_S = 30


def environment(board):
    """The test's environment without ENVMON_* settings, plus the simulated board's."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ENVMON_")}
    env.update(board)
    return env


class Publisher:
    def __init__(self, build_dir, folder, arguments, board, name="publisher"):
        self.err_path = os.path.join(folder, name + ".err")
        self.out_path = os.path.join(folder, name + ".jsonl")
        program = os.path.join(build_dir, "envmon-publish-sim")
        with open(self.err_path, "wb") as err, open(self.out_path, "wb") as out:
            self.process = subprocess.Popen([program] + arguments, stdout=out, stderr=err,
                                            env=environment(board))
        self.url = None

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def wait_for_url(self):
        deadline = time.monotonic() + START_LIMIT_S
        while time.monotonic() < deadline:
            found = re.search(r"serving the page on (http://\S+)", self.err())
            if found:
                self.url = found.group(1)
                return self.url
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("no web server: " + self.err())

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=30) as response:
            return response.read()

    def current(self):
        return json.loads(self.get("/api/current"))

    def records(self):
        with open(self.out_path, encoding="utf-8") as out:
            return [json.loads(line) for line in out if line.endswith("\n")]

    def wait(self, limit=STOP_LIMIT_S):
        return self.process.wait(timeout=limit)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode
