"""The live page in a real browser (Debian's chromium, headless, driven by
selenium through chromedriver): it shows what the host set, and a click on an
input bit reaches the host as the window's double-click does."""

import os
import shutil
import tempfile
import unittest

from rig import Board, di_report

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # reported as a skip below
    webdriver = None

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Where to keep the screenshot (the docs' picture is taken with this set).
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
        self.assertTrue(self.browser.save_screenshot(SHOT or os.path.join(self.profile, "p.png")))


if __name__ == "__main__":
    unittest.main()
