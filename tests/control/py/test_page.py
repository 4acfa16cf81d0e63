"""The live page in a real browser (Debian's chromium, headless, driven by
selenium through chromedriver): it shows what the host set, and a click on a
bit flips it as the window's double-click does; the timeline
draws the bits' edges where they happened; faults and recording work from the
page; a flooding host loses no event and leaves the page responsive."""

import datetime
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

from rig import Board, di_report

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # reported as a skip below
    webdriver = None

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Where to keep the docs' picture, docs/control-page.png (scripts/screenshot --page).
SHOT = os.environ.get("CONTROL_PAGE_SHOT", "")


HAVE_BROWSER = bool(webdriver and os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER))


class BrowserCase:
    """A headless board and a headless chromium on its page (setUp, tearDown, cells)."""

    def setUp(self):
        self.board = Board("headless")
        self.profile = tempfile.mkdtemp(prefix="pinvale-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1000,900",
                     f"--user-data-dir={self.profile}"]:
            options.add_argument(flag)
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.wait = WebDriverWait(self.browser, 15)

    def tearDown(self):
        self.browser.quit()
        self.board.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def cell(self, grid, addr, bit):
        return self.browser.find_element(
            By.CSS_SELECTOR, f"#{grid} td.bit[data-addr='{addr}'][data-bit='{bit}']")

    def open_page(self):
        self.browser.get(f"http://127.0.0.1:{self.board.port}/")
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-live")
                        == "yes")

    def by_id(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    # The timeline ---------------------------------------------------------------------
    def drawn(self):
        """What the timeline's last frame drew (the canvas's read-only `drawn`)."""
        return self.browser.execute_script("return document.getElementById('timeline').drawn")

    def drawn_lane(self, label, edges=1):
        """The drawn lane of that label, once it shows at least `edges` edges."""
        found = {}

        def has(_):
            d = self.drawn()
            for lane in d["lanes"] if d else []:
                if lane["label"] == label and len(lane["edges"]) >= edges:
                    found.update(drawn=d, lane=lane)
                    return True
            return False
        self.wait.until(has)
        return found["drawn"], found["lane"]

    def colours_at(self, points):
        """The canvas's colours, as (r, g, b), in the pixel column of a time
        (and dx pixels beside it), at height y: [(time, dx, y), ...]. Read
        together with the drawing they show, since a live view moves."""
        drawn, colours = self.browser.execute_script(
            "const c = document.getElementById('timeline'), d = c.drawn;"
            "const g = c.getContext('2d');"
            "return [d, arguments[0].map(([t, dx, y]) => {"
            "  const x = d.plotLeft + Math.floor((t - d.t0) * d.plotWidth / d.span) + dx;"
            "  return Array.from(g.getImageData(Math.floor(x * d.ratio),"
            "                                   Math.floor(y * d.ratio), 1, 1).data); })];",
            [list(p) for p in points])
        # drawn on a clear canvas: an opaque pixel is the colour drawn
        return drawn, [tuple(c[:3]) if c[3] == 255 else None for c in colours]

    def point_at(self, x, y, click=False):
        """Moves the pointer to a point of the canvas (and clicks there)."""
        canvas = self.by_id("timeline")
        size = canvas.size
        actions = ActionChains(self.browser).move_to_element_with_offset(
            canvas, round(x - size["width"] / 2), round(y - size["height"] / 2))
        (actions.click() if click else actions).perform()


def event_time(event):
    """An event's time, in milliseconds since the epoch."""
    return datetime.datetime.fromisoformat(event[2]["time"]).timestamp() * 1000


def time_at(drawn, x):
    """The time the timeline drew at x."""
    return drawn["t0"] + (x - drawn["plotLeft"]) * drawn["span"] / drawn["plotWidth"]


def stamp(ms):
    """As the page and the log write a time: local HH:MM:SS.mmm."""
    return datetime.datetime.fromtimestamp(ms / 1000).strftime("%H:%M:%S.%f")[:-3]


# The timeline's colours
WAVE = (0, 96, 0)        # a bit's wave
MARK = (0, 64, 192)      # a host's request
CONNECTED = (0, 255, 0)  # the link's band, as the lamp
GRID = (228, 228, 228)   # a time tick's line, which may cross any point


@unittest.skipUnless(HAVE_BROWSER, "chromium, chromedriver or selenium missing")
class Page(BrowserCase, unittest.TestCase):
    def test_the_page_follows_the_board_and_flips_a_bit(self):
        b = self.board
        self.open_page()
        self.assertEqual(self.browser.find_element(By.ID, "lamp").get_attribute("data-state"),
                         "waiting")
        # the host sets DO bit 2 of byte 1: the grid shows it, the lamp turns lime
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 1])
        self.wait.until(lambda d: "one" in self.cell("do", 1, 2).get_attribute("class"))
        self.assertEqual(self.cell("do", 1, 2).text, "1")
        self.wait.until(lambda d: d.find_element(By.ID, "lamp").get_attribute("data-state")
                        == "connected")
        b.host.drain()
        # a click on DI bit 3 of byte 2: the host receives the report
        self.cell("di", 2, 3).click()
        self.assertEqual(b.host.next(), di_report(2, 0x08))
        self.wait.until(lambda d: "one" in self.cell("di", 2, 3).get_attribute("class"))
        row = self.browser.find_elements(By.CSS_SELECTOR, "#di tr")[3]
        self.assertEqual(row.find_elements(By.TAG_NAME, "td")[9].text, "08 (8)")
        self.wait.until(lambda d: "Change DI: Addr=2, bitLoc=3, Value=1"
                        in d.find_element(By.ID, "log").text)
        # and again: flips back
        self.cell("di", 2, 3).click()
        self.assertEqual(b.host.next(), di_report(2, 0x00))
        self.wait.until(lambda d: "one" not in self.cell("di", 2, 3).get_attribute("class"))
        # a click on an output bit as the output grid's double-click: the
        # script's change event, nothing sent (the host reads outputs when it asks)
        seq = b.state()["seq"]
        self.cell("do", 1, 2).click()
        self.wait.until(lambda d: "one" not in self.cell("do", 1, 2).get_attribute("class"))
        self.assertEqual(b.state()["boards"][1]["do"], 0)
        self.cell("do", 1, 5).click()
        self.wait.until(lambda d: "one" in self.cell("do", 1, 5).get_attribute("class"))
        self.assertEqual([t for t in b.log_after(seq) if t.startswith("Change")],
                         ["Change DO: Addr=1, bitLoc=2, Value=0",
                          "Change DO: Addr=1, bitLoc=5, Value=1"])
        self.assertEqual(b.state()["boards"][1]["do"], 0x20)
        self.assertIsNone(b.host.next(0.3))
        # a refusal is shown, not swallowed
        b.call("POST", "/api/v1/stop")
        self.wait.until(lambda d: d.find_element(By.ID, "lamp").get_attribute("data-state")
                        == "stopped")
        self.cell("di", 0, 0).click()
        self.wait.until(lambda d: d.find_element(By.ID, "message").text == "Not Start")
        b.call("POST", "/api/v1/start")
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 1])
        b.call("PUT", "/api/v1/di/0", {"value": 0xA5})
        self.wait.until(lambda d: d.find_element(By.ID, "lamp").get_attribute("data-state")
                        == "connected")
        self.wait.until(lambda d: "one" in self.cell("di", 0, 7).get_attribute("class"))
        self.assertTrue(self.browser.save_screenshot(os.path.join(self.profile, "p.png")))

@unittest.skipUnless(HAVE_BROWSER, "chromium, chromedriver or selenium missing")
class Timeline(BrowserCase, unittest.TestCase):
    def test_an_edge_of_the_host_is_drawn_in_its_lane_at_its_time(self):
        b = self.board
        self.open_page()
        # the page knows the board's past only from its opening on (drawn before
        # that as not kept): the change comes some pixels later, so that its low
        # before the step is drawn
        opened = self.wait.until(lambda _: self.drawn())
        px = opened["span"] / opened["plotWidth"]
        self.wait.until(lambda _: self.drawn()["t1"] > opened["keptFrom"] + 10 * px)
        stream = b.events()
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 1])
        seen = stream.until(lambda e: e[1] == "do")
        change = seen[-1]
        request = [e for e in seen if e[1] == "log" and e[2]["text"].startswith("<< 24")][0]
        stream.close()
        d, lane = self.drawn_lane("DO 1.2")
        self.assertEqual(len(lane["edges"]), 1)
        edge = lane["edges"][0]
        self.assertEqual(edge["value"], 1)
        self.assertLessEqual(abs(time_at(d, edge["x"]) - event_time(change)), 100)
        # drawn at the event's time: the step, low before it, high after it;
        # the request a mark on the host's row; the link's band connected since
        self.wait.until(lambda _: self.drawn()["t1"] > event_time(change) + 200)
        top, height = lane["top"], lane["height"]
        host = d["host"]
        d, colours = self.colours_at([
            (event_time(change), 0, top + height / 2),
            (event_time(change), -4, top + height - 5),
            (event_time(change), 4, top + 3),
            (event_time(change), 4, top + height - 5),
            (event_time(request), 0, host["top"] + host["height"] / 2),
            (event_time(request), 4, host["top"] - 5),
            (event_time(request), -4, host["top"] - 5),
        ])
        self.assertEqual(colours[:3], [WAVE, WAVE, WAVE])
        self.assertIn(colours[3], (None, GRID))  # high after the step: no wave below
        self.assertEqual(colours[4], MARK)
        self.assertEqual(colours[5], CONNECTED)
        self.assertNotEqual(colours[6], CONNECTED)
        marks = d["host"]["marks"]
        self.assertEqual(len(marks), 1)
        self.assertLessEqual(abs(time_at(d, marks[0]["x"]) - event_time(request)), 100)
        band = d["link"][-1]
        self.assertEqual(band["state"], "connected")
        self.assertLessEqual(abs(time_at(d, band["x0"]) - event_time(request)), 100)
        self.assertAlmostEqual(band["x1"], d["plotLeft"] + d["plotWidth"], delta=1)
        # a DI bit the page flips has its lane too, labelled as the grid names it
        self.cell("di", 2, 3).click()
        self.drawn_lane("DI 2.3")
        self.assertEqual([lane["label"] for lane in self.drawn()["lanes"]], ["DI 2.3", "DO 1.2"])

    def test_pause_hover_and_the_time_between_two_edges(self):
        b = self.board
        self.open_page()
        stream = b.events()
        # The bench's question: how long the host took to answer an input. The
        # page flips DI 2.3; the host answers 250 ms later on DO 1.2.
        self.cell("di", 2, 3).click()
        self.assertEqual(b.host.next(), di_report(2, 0x08))
        time.sleep(0.25)
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 1])
        seen = stream.until(lambda e: e[1] == "do")
        asked = [e for e in seen if e[1] == "di"][0]
        answered = seen[-1]
        self.drawn_lane("DO 1.2")
        self.by_id("pause").click()
        self.assertEqual(self.by_id("pause").text, "Resume")
        frozen = self.drawn()
        self.assertTrue(frozen["paused"])
        # while paused, the view stands and a new edge is taken but not drawn
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 0])
        stream.until(lambda e: e[1] == "do")
        self.wait.until(lambda d: "one" not in self.cell("do", 1, 2).get_attribute("class"))
        time.sleep(0.3)
        d, lane = self.drawn_lane("DO 1.2")
        self.assertEqual((d["t0"], d["t1"]), (frozen["t0"], frozen["t1"]))
        self.assertEqual(len(lane["edges"]), 1)
        # hover: the exact time of an edge
        di = [lane for lane in d["lanes"] if lane["label"] == "DI 2.3"][0]
        self.point_at(di["edges"][0]["x"], di["top"] + di["height"] / 2)
        self.wait.until(lambda _: self.by_id("timelineInfo").text
                        == f"DI 2.3 0\u21921 at {stamp(event_time(asked))}")
        # two clicks: the time between the edges, to the millisecond of the events
        self.point_at(di["edges"][0]["x"] + 2, di["top"] + di["height"] / 2, click=True)
        self.point_at(lane["edges"][0]["x"] - 2, lane["top"] + lane["height"] / 2, click=True)
        delta = event_time(answered) - event_time(asked)
        self.assertGreaterEqual(delta, 250)
        measure = self.by_id("measure")
        self.wait.until(lambda _: measure.get_attribute("data-delta") == f"{delta:.0f}")
        self.assertTrue(measure.text.endswith(f": {delta:.0f} ms"), measure.text)
        self.wait.until(lambda _: (self.drawn()["measure"] or {}).get("delta") == delta)
        # a click away from the edges clears it
        self.point_at(d["plotLeft"] + 5, lane["top"] + lane["height"] / 2, click=True)
        self.wait.until(lambda _: measure.get_attribute("data-delta") == "")
        # resume: the view is live again and shows the edge made while paused
        self.by_id("pause").click()
        self.assertEqual(self.by_id("pause").text, "Pause")
        d, lane = self.drawn_lane("DO 1.2", edges=2)
        self.assertFalse(d["paused"])
        self.assertGreater(d["t1"], frozen["t1"])
        self.assertEqual([e["value"] for e in lane["edges"]], [1, 0])
        stream.close()

    def test_a_bit_that_changed_stands_out_for_a_moment(self):
        b = self.board
        self.open_page()
        b.host.send(b.device_port, [0x24, 0, 3, 0, 0, 1, 1])
        self.wait.until(lambda _: "changed" in self.cell("do", 0, 1).get_attribute("class"))
        self.assertNotIn("changed", self.cell("do", 0, 0).get_attribute("class"))
        self.assertNotIn("changed", self.cell("di", 0, 1).get_attribute("class"))
        WebDriverWait(self.browser, 3).until(
            lambda _: "changed" not in self.cell("do", 0, 1).get_attribute("class"))
        self.assertIn("one", self.cell("do", 0, 1).get_attribute("class"))


@unittest.skipUnless(HAVE_BROWSER, "chromium, chromedriver or selenium missing")
class Panels(BrowserCase, unittest.TestCase):
    def faults_shown(self):
        # read at once: the list is made anew whenever the faults change
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#faultList li'), li => li.innerText)")

    def add_fault(self, spec):
        field = self.by_id("faultSpec")
        field.clear()
        field.send_keys(spec)
        self.browser.find_element(By.CSS_SELECTOR, "#faultAdd button[type=submit]").click()

    def test_faults_are_added_listed_and_removed_from_the_page(self):
        b = self.board
        self.open_page()
        self.add_fault("drop dir=out cmd=WriteDOBit count=1")
        self.add_fault("delay ms=5 dir=out")
        self.wait.until(lambda _: len(self.faults_shown()) == 2)
        faults = b.call("GET", "/api/v1/faults")[1]["faults"]
        self.assertEqual(self.faults_shown(),
                         [f"#{f['id']} {f['spec']} (fired 0) Remove" for f in faults])
        self.assertEqual([f["id"] for f in faults], [1, 2])
        # a spec the parser refuses: the API's own words
        status, refused = b.call("POST", "/api/v1/faults", {"spec": "drop p=2"})
        self.assertEqual(status, 422)
        self.add_fault("drop p=2")
        self.wait.until(lambda _: self.by_id("message").text == refused["error"])
        self.assertEqual(len(self.faults_shown()), 2)
        # the refusal stands while the page refreshes its list by itself
        self.assertEqual(b.call("POST", "/api/v1/faults", {"spec": "delay ms=1 dir=in"})[0], 200)
        self.wait.until(lambda _: len(self.faults_shown()) == 3)
        self.assertEqual(self.by_id("message").text, refused["error"])
        # remove one: the others keep their numbers (clicked in one go: the
        # list may be made anew at any time)
        self.browser.execute_script(
            "document.querySelector(\"#faultList li[data-id='1'] button\").click()")
        self.wait.until(lambda _: len(self.faults_shown()) == 2)
        self.assertEqual([f["id"] for f in b.call("GET", "/api/v1/faults")[1]["faults"]], [2, 3])
        self.assertTrue(self.faults_shown()[0].startswith("#2 delay ms=5 dir=out"))
        # the list follows the faults' firings (the log tells of them)
        b.host.send(b.device_port, [0x02, 0, 0, 0])
        self.wait.until(lambda _: "(fired 0)" not in self.faults_shown()[0])
        self.by_id("faultClear").click()
        self.wait.until(lambda _: self.faults_shown() == [])
        self.assertEqual(b.call("GET", "/api/v1/faults")[1]["faults"], [])

    def test_a_recording_is_started_and_stopped_from_the_page(self):
        b = self.board
        self.open_page()
        state = self.by_id("recordState")
        self.assertEqual(state.text, "Not recording")
        name = self.by_id("recordFile")
        name.clear()
        name.send_keys("page.pcap")
        self.by_id("recordStart").click()
        self.wait.until(lambda _: state.get_attribute("data-recording") == "yes")
        record = b.call("GET", "/api/v1/record")[1]
        self.assertTrue(record["recording"])
        self.assertEqual(record["file"],
                         os.path.realpath(os.path.join(b.dir, "recordings", "page.pcap")))
        self.assertEqual(state.text, "Recording into " + record["file"])
        # a second start is refused as the API refuses it
        self.by_id("recordStart").click()
        self.wait.until(lambda _: self.by_id("message").text.startswith("already recording"))
        self.by_id("recordStop").click()
        self.wait.until(lambda _: state.get_attribute("data-recording") == "no")
        self.assertFalse(b.call("GET", "/api/v1/record")[1]["recording"])
        self.assertTrue(os.path.getsize(record["file"]) > 0)
        # started elsewhere (the API, the console), the page shows it too
        b.call("PUT", "/api/v1/record", {"file": "other.pcap"})
        self.wait.until(lambda _: state.text.endswith("other.pcap"))


@unittest.skipUnless(HAVE_BROWSER, "chromium, chromedriver or selenium missing")
class Flood(BrowserCase, unittest.TestCase):
    RATE = 6000   # requests a second: with their log lines and DO changes about
    SECONDS = 3   # 24,000 events a second
    ROUND_TRIP = 1.0  # seconds for a script to come back from the page
    # ms the page may hold its thread at once. A page that drew for every event
    # would hold it for seconds at this rate; a loaded machine that takes the
    # browser's core away now and then makes a task of a few hundred.
    LONGEST_TASK = 600

    def test_a_flooding_host_loses_no_event_and_the_page_answers(self):
        b = self.board
        self.open_page()
        self.browser.execute_script(
            "window.longest = 0; new PerformanceObserver(list => {"
            " for (const e of list.getEntries()) window.longest = Math.max(window.longest,"
            " e.duration); }).observe({ type: 'longtask' });")
        since = int(self.browser.find_element(By.TAG_NAME, "body").get_attribute("data-since"))

        def flood():
            # WriteDOBit over 64 output bits, each switched on and off in turn
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            start = time.monotonic()
            for n in range(self.RATE * self.SECONDS):
                ahead = start + n / self.RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                sock.sendto(bytes([0x24, 0, 3, 0, n % 8, n // 8 % 8, n // 64 % 2]),
                            ("127.0.0.1", b.device_port))
            sock.close()
        host = threading.Thread(target=flood)
        started = time.monotonic()
        host.start()
        round_trips = []
        while host.is_alive():
            sent = time.monotonic()
            self.browser.execute_script("return 1")
            round_trips.append(time.monotonic() - sent)
            time.sleep(0.05)
        host.join()
        seq = b.state()["seq"]
        rate = (seq - since) / (time.monotonic() - started)
        body = self.browser.find_element(By.TAG_NAME, "body")
        WebDriverWait(self.browser, 30).until(
            lambda _: int(body.get_attribute("data-last")) >= seq)
        print(f"\n{seq - since} events, {rate:.0f} a second; slowest round trip "
              f"{max(round_trips):.3f} s; longest task "
              f"{self.browser.execute_script('return window.longest'):.0f} ms")
        self.assertLess(max(round_trips), self.ROUND_TRIP)
        self.assertLess(self.browser.execute_script("return window.longest"), self.LONGEST_TASK)
        # Every event up to the newest the page has is counted (the board may
        # still have been taking the flood's last datagrams when seq was read).
        counted, last = self.browser.execute_script(
            "const d = document.body.dataset; return [Number(d.events), Number(d.last)];")
        self.assertEqual(counted, last - since)
        self.assertEqual(body.get_attribute("data-lost"), "0")
        # what the page shows is what the board holds
        boards = b.state()["boards"]
        for addr in range(8):
            row = self.browser.find_elements(By.CSS_SELECTOR, "#do tr")[addr + 1]
            self.assertEqual(row.find_elements(By.TAG_NAME, "td")[9].text,
                             f"{boards[addr]['do']:02X} ({boards[addr]['do']})")
        # and the timeline draws all 64 lanes
        lanes = self.drawn()["lanes"]
        self.assertEqual(len(lanes), 64)
        self.assertTrue(all(lane["edges"] or lane["busy"] for lane in lanes))


@unittest.skipUnless(HAVE_BROWSER and SHOT, "takes the docs' picture: CONTROL_PAGE_SHOT=FILE")
class Picture(BrowserCase, unittest.TestCase):
    def test_the_page_of_a_bench_session(self):
        """A few seconds of a host at work: it polls, keeps an output as a
        clock and answers each input the page flips on an output; the last
        answer measured on the paused timeline; a fault and a recording set.
        Saved once the measure is the events' own."""
        b = self.board
        self.open_page()
        b.call("POST", "/api/v1/faults", {"spec": "delay ms=20 dir=out cmd=ReadDI"})
        b.call("PUT", "/api/v1/record", {"file": "shift.pcap"})
        stream = b.events()
        b.host.send(b.device_port, [0x04, 0, 1, 0, 1])
        for k in range(8):
            b.host.send(b.device_port, [0x24, 0, 3, 0, 0, 0, k % 2])
            if k % 2:
                self.cell("di", 2, 3).click()
                time.sleep(0.12 + 0.03 * k)
                b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, k // 2 % 2 ^ 1])
            b.host.send(b.device_port, [0x10, 0, 2, 0, 0, 2])
            time.sleep(0.6)
        # the host's four answers on DO byte 1: the last is the one measured
        answers = []
        seen = stream.until(lambda e: e[1] == "do" and e[2]["addr"] == 1
                            and answers.append(e) is None and len(answers) == 4)
        stream.close()
        asked = [e for e in seen if e[1] == "di"][-1]
        answered = seen[-1]
        self.by_id("pause").click()
        d = self.drawn()
        di = [lane for lane in d["lanes"] if lane["label"] == "DI 2.3"][0]
        do = [lane for lane in d["lanes"] if lane["label"] == "DO 1.2"][0]
        self.point_at(di["edges"][-1]["x"], di["top"] + di["height"] / 2, click=True)
        self.point_at(do["edges"][-1]["x"], do["top"] + do["height"] / 2, click=True)
        delta = event_time(answered) - event_time(asked)
        self.wait.until(lambda _: self.by_id("measure").get_attribute("data-delta")
                        == f"{delta:.0f}")
        self.point_at(do["edges"][-1]["x"], do["top"] + do["height"] / 2)
        self.wait.until(lambda _: self.by_id("timelineInfo").text.startswith("DO 1.2"))
        self.assertTrue(self.browser.save_screenshot(SHOT))


if __name__ == "__main__":
    unittest.main()
