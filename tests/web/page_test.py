"""The page in Debian's headless chromium, served by the simulated publisher over a history of days:
every graph draws in its series' colour, the live value follows the cycles, the console stays
clean, the 30-day range and the dark scheme and a phone's width work; the history's CSV reads in
Python's csv module with the values of its JSON and of the SQLite file. A screenshot of each view
is kept in the output folder.

usage: page_test.py BUILD_DIR OUTPUT_DIR"""

import csv
import io
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import Browser  # noqa: E402
from publisher import Publisher  # noqa: E402

BUILD_DIR = OUTPUT_DIR = None
HISTORY_DAYS = 2
MS_PER_MINUTE = 60000

# Pixels of a series' colour (within a small distance, for the lines' anti-aliased edges) in each
# graph's canvases.
SERIES_PIXELS = """
(() => {
  const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
  const counts = {};
  for (const reading of READINGS) {
    const colors = (reading.axes ? AXIS_COLORS : [reading.color]).map(hex);
    const plot = document.getElementById('graph-' + reading.key);
    const found = colors.map(() => 0);
    for (const canvas of plot.querySelectorAll('canvas')) {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < data.length; i += 4) {
        colors.forEach((c, n) => {
          if (data[i + 3] > 200 && Math.abs(data[i] - c[0]) <= 6 && Math.abs(data[i + 1] - c[1]) <= 6 &&
              Math.abs(data[i + 2] - c[2]) <= 6) found[n]++;
        });
      }
    }
    counts[reading.key] = found;
  }
  return counts;
})()
"""


def all_drawn(counts, least=40, each=min):
    """Whether every graph has `least` pixels of each series' colour (or, with each=max, of one:
    the means of a vector's axes may lie on one line, the last drawn hiding the others)."""
    return bool(counts) and all(each(found) >= least for found in counts.values())


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="web_page_")
        cls.history = os.path.join(cls.folder, "history.sqlite")
        # Days of history on the virtual clock, written first...
        writer = Publisher(BUILD_DIR, cls.folder, ["--history", cls.history],
                           {"ENVMON_SIM_CLOCK": "virtual",
                            "ENVMON_SIM_STOP_AFTER": str(HISTORY_DAYS * 86400)}, name="history")
        assert writer.wait(limit=600) == 0, writer.err()
        os.remove(writer.out_path)
        # ...then moved to end now, on whole minutes, where the real clock's run goes on from it.
        with sqlite3.connect(cls.history) as db:
            newest = db.execute("SELECT max(time) FROM raw").fetchone()[0]
            shift = (int(time.time() * 1000) - newest - MS_PER_MINUTE) // MS_PER_MINUTE * MS_PER_MINUTE
            for table in ("raw", "minute"):
                db.execute("UPDATE %s SET time = time + ?" % table, (shift,))
        cls.publisher = Publisher(BUILD_DIR, cls.folder,
                                  ["--history", cls.history, "--http", "127.0.0.1:0"],
                                  {"ENVMON_SIM_CLOCK": "real"}, name="live")
        cls.publisher.wait_for_url()
        cls.browser = Browser(os.path.join(cls.folder, "profile"))
        for domain in ("Runtime", "Log", "Page"):
            cls.browser.call(domain + ".enable")
        cls.browser.call("Page.navigate", {"url": cls.publisher.url})

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        status = cls.publisher.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)
        assert status == 0, "the publisher ended with %s" % status

    def page_seq(self):
        return int(self.browser.evaluate("document.getElementById('status').dataset.seq || 0"))

    def test_1_graphs_draw_in_their_series_colours(self):
        counts = self.browser.wait_for(SERIES_PIXELS.replace("return counts;", "return %s ? counts : null;" % (
            "Object.values(counts).every((f) => Math.min(...f) >= 40)")))
        self.assertTrue(all_drawn(counts), self.browser.evaluate(SERIES_PIXELS))
        self.assertEqual(len(counts), 15)
        self.browser.screenshot(os.path.join(OUTPUT_DIR, "web-page.png"))

    def test_2_the_live_value_follows_the_cycles(self):
        first = self.browser.wait_for("Number(document.getElementById('status').dataset.seq)")
        self.assertTrue(first)
        self.assertTrue(self.browser.wait_for(
            "Number(document.getElementById('status').dataset.seq) > %d" % first))
        # The page shows the cycle the publisher made last, or the one before: never further back.
        behind = []
        for _ in range(5):
            made = self.publisher.current()["seq"]
            shown = self.page_seq()
            behind.append(made - shown)
            time.sleep(0.3)
        self.assertGreaterEqual(sum(1 for b in behind if b <= 2), 3, behind)
        # What it shows is that cycle's record.
        record = self.publisher.current()
        shown = self.browser.wait_for(
            "document.getElementById('status').dataset.seq == %d && "
            "document.getElementById('value-temperature_c').textContent" % record["seq"])
        self.assertEqual(shown, "%.1f" % record["temperature_c"])

    def test_3_the_thirty_days_show_minute_means(self):
        self.browser.evaluate("document.querySelector('[data-seconds=\"2592000\"]').click()")
        status = self.browser.wait_for(
            "(t => t.includes('minute means') && t)(document.getElementById('history-status').textContent)")
        self.assertTrue(status)
        # Two days of minutes at 15-minute steps.
        self.assertGreaterEqual(int(status.split()[0]), HISTORY_DAYS * 96 - 2)
        counts = self.browser.wait_for(
            "(c => Object.values(c).every((f) => Math.max(...f) >= 40) && c)(%s)" % SERIES_PIXELS)
        self.assertTrue(all_drawn(counts, each=max), self.browser.evaluate(SERIES_PIXELS))
        self.browser.screenshot(os.path.join(OUTPUT_DIR, "web-page-30d.png"))

    def test_4_dark_scheme_and_a_phone(self):
        self.browser.call("Emulation.setEmulatedMedia",
                          {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        background = self.browser.evaluate("getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(21, 24, 28)")
        self.browser.call("Emulation.setDeviceMetricsOverride",
                          {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        self.assertTrue(self.browser.wait_for("document.documentElement.scrollWidth <= 390"),
                        self.browser.evaluate("document.documentElement.scrollWidth"))
        self.browser.screenshot(os.path.join(OUTPUT_DIR, "web-page-phone-dark.png"))
        self.browser.call("Emulation.clearDeviceMetricsOverride")
        self.browser.call("Emulation.setEmulatedMedia", {"features": []})

    def test_5_no_console_errors(self):
        self.assertEqual(self.browser.problems(), [])

    def test_6_the_csv_holds_the_jsons_and_the_files_values(self):
        to = int(time.time())
        query = "?from=%d&to=%d&step=0" % (to - 3 * 3600, to)
        history = json.loads(self.publisher.get("/api/history" + query))
        rows = list(csv.DictReader(io.StringIO(self.publisher.get("/api/history.csv" + query).decode())))
        self.assertGreater(len(rows), 1000)
        self.assertEqual(len(rows), len(history["time"]))
        with sqlite3.connect("file:%s?mode=ro" % self.history, uri=True) as db:
            db.row_factory = sqlite3.Row
            stored = {r["time"]: r for r in db.execute("SELECT * FROM raw_readings")}
        for i, row in enumerate(rows):
            time_ms = history["time"][i]
            self.assertEqual(row["cycles"], str(history["cycles"][i]))
            for column, values in history["values"].items():
                value = values[i]
                if value is None:
                    self.assertEqual(row[column], "", column)
                    self.assertIsNone(stored[time_ms][column], column)
                else:
                    self.assertEqual(float(row[column]), value, column)
                    self.assertEqual(round(stored[time_ms][column], 6), value, column)


if __name__ == "__main__":
    BUILD_DIR, OUTPUT_DIR = sys.argv[1], sys.argv[2]
    os.makedirs(OUTPUT_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
