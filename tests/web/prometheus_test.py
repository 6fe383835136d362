"""Debian's Prometheus scrapes /metrics of a simulated publisher on loopback; its HTTP API then
returns the temperature series, labelled with the node, holding the values of the publisher's
records, and the records counter rising.

usage: prometheus_test.py BUILD_DIR OUTPUT_DIR"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from publisher import Publisher  # noqa: E402

BUILD_DIR = OUTPUT_DIR = None
NODE = "test-board"
SAMPLES = 8
# Generous: only a hang reaches it.
LIMIT_S = 120


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PrometheusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="prometheus_")
        cls.publisher = Publisher(BUILD_DIR, cls.folder,
                                  ["--json", "--http", "127.0.0.1:0", "--node", NODE],
                                  {"ENVMON_SIM_CLOCK": "real"})
        target = cls.publisher.wait_for_url().split("//")[1].rstrip("/")
        config = os.path.join(cls.folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                      "scrape_configs:\n  - job_name: envmon\n    static_configs:\n"
                      "      - targets: ['%s']\n" % target)
        cls.api = "http://127.0.0.1:%d/api/v1/" % free_port()
        cls.log = open(os.path.join(OUTPUT_DIR, "prometheus.log"), "wb")
        cls.prometheus = subprocess.Popen(
            ["prometheus", "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(cls.folder, "data"),
             "--web.listen-address=" + cls.api.split("/")[2]],
            stdout=cls.log, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        cls.prometheus.terminate()
        try:
            cls.prometheus.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.prometheus.kill()
            cls.prometheus.wait()
        cls.log.close()
        status = cls.publisher.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)
        assert status == 0, "the publisher ended with %s" % status

    def query(self, expression):
        url = self.api + "query?" + urllib.parse.urlencode({"query": expression})
        try:
            with urllib.request.urlopen(url, timeout=10) as response:
                answer = json.loads(response.read())
        except OSError:  # not listening yet
            return []
        self.assertEqual(answer["status"], "success", answer)
        return answer["data"]["result"]

    def wait_for(self, expression, ready):
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            result = self.query(expression)
            if ready(result):
                return result
            time.sleep(0.5)
        self.fail("%s: not ready within %d s: %s" % (expression, LIMIT_S, self.query(expression)))

    def test_the_temperature_series_holds_the_records_values(self):
        series = self.wait_for('envmon_temperature_celsius{job="envmon"}[10m]',
                               lambda r: len(r) == 1 and len(r[0]["values"]) >= SAMPLES)
        labels = series[0]["metric"]
        self.assertEqual(labels["__name__"], "envmon_temperature_celsius")
        self.assertEqual(labels["node"], NODE)
        # Each scrape saw the newest record's temperature: every sample is one of the records'.
        recorded = {"%.2f" % record["temperature_c"] for record in self.publisher.records()}
        for _, value in series[0]["values"]:
            self.assertIn("%.2f" % float(value), recorded)
        self.assertEqual(self.query('up{job="envmon"}')[0]["value"][1], "1")

    def test_chips_are_up_and_the_records_counter_rises(self):
        chips = self.wait_for("envmon_chip_up", lambda r: len(r) == 6)
        self.assertEqual({c["metric"]["chip"] for c in chips},
                         {"bme280", "tsl2591", "ltr390", "sgp40", "icm20948", "ak09916"})
        self.assertTrue(all(c["value"][1] == "1" for c in chips), chips)
        self.wait_for("increase(envmon_records_total[1m]) > 0", lambda r: len(r) == 1)


if __name__ == "__main__":
    BUILD_DIR, OUTPUT_DIR = sys.argv[1], sys.argv[2]
    os.makedirs(OUTPUT_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
