#!/usr/bin/python3
"""The phone page end to end in headless chromium at a phone's 390x844:
pair from the QR address, take a suggestion, save, see the record in the day
list and in the ledger; with the server stopped save twice, start it, and both
records arrive exactly once. Writes a screenshot of the page.

Usage: phone_page.py <phone_host program> <screenshot.png>
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

Chromium = "/usr/bin/chromium"
Driver = "/usr/bin/chromedriver"
Skip = 77   # ctest's SKIP_RETURN_CODE for this test


def main():
    host, screenshot = sys.argv[1], sys.argv[2]
    if not (os.path.exists(Chromium) and os.path.exists(Driver)):
        print("chromium or chromedriver is missing (scripts/setup.sh installs them)")
        return 1 if os.environ.get("CI") == "true" else Skip
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    folder = tempfile.mkdtemp()
    program = subprocess.Popen([host, os.path.join(folder, "qian.mdb")], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, encoding="utf-8")
    driver = None
    try:
        pairing = program.stdout.readline().strip()
        assert pairing.startswith("http://127.0.0.1:"), pairing

        def command(text):
            program.stdin.write(text + "\n")
            program.stdin.flush()
            return program.stdout.readline().strip()

        def ledger():
            return json.loads(command("records"))

        options = Options()
        options.binary_location = Chromium
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--lang=zh-CN",
                         "--window-size=390,844", "--user-data-dir=" + os.path.join(folder, "profile")):
            options.add_argument(argument)
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 1.0},
            "userAgent": "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36"})
        driver = webdriver.Chrome(service=Service(Driver), options=options)
        wait = WebDriverWait(driver, 20)
        element = lambda name: driver.find_element(By.ID, name)

        # Opening the QR address pairs and lands on the page itself.
        driver.get(pairing)
        wait.until(lambda d: d.current_url.endswith(":" + pairing.split(":")[2].split("/")[0] + "/"))
        wait.until(lambda d: element("total").text.startswith("共"))
        assert not element("unpaired").is_displayed(), "the paired phone was refused"
        assert driver.execute_script("return window.innerWidth") == 390

        # Part of an item, the suggestion taken, saved.
        element("item").send_keys("苹果")
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#suggestions li.suggestion"))
        offered = [li.text.split("\n")[0] for li in driver.find_elements(By.CSS_SELECTOR, "#suggestions li.suggestion")]
        assert offered[0].startswith("红苹果"), offered
        driver.find_elements(By.CSS_SELECTOR, "#suggestions li.suggestion")[0].click()
        assert element("item").get_attribute("value") == "红苹果"
        assert element("price").get_attribute("value") == "6.8"
        assert element("price").get_attribute("inputmode") == "decimal"
        element("save").click()
        wait.until(lambda d: "已保存" in element("status").text)
        wait.until(lambda d: "红苹果" in element("records").text)
        assert element("item").get_attribute("value") == "", "quick entry clears the item after a save"
        assert element("category").get_attribute("value") == "食品费用", "the category stays"
        today = datetime.date.today().isoformat()
        saved = [r for r in ledger() if r["date"] == today]
        assert saved == [{"item": "红苹果", "quantity": "1斤", "amount": "6.80", "date": today}], saved

        # A wrong price is said beside its field, in Chinese, and nothing is sent.
        for name, value in (("item", "牛奶"), ("quantity", "1盒"), ("price", "5块")):
            element(name).send_keys(value)
        element("save").click()
        wait.until(lambda d: "数字" in element("price-error").text)
        element("price").clear()
        element("price").send_keys("5")

        # The computer cannot be reached: both saves wait on the phone, then arrive once each.
        assert command("stop") == "stopped"
        element("save").click()
        wait.until(lambda d: "未发送" in element("status").text)
        for name, value in (("item", "面包"), ("quantity", "2个"), ("price", "8。5")):
            element(name).send_keys(value)
        element("save").click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#pending li")) == 2)
        assert "未发送" in element("pending-box").text
        assert command("start") == "started"
        wait.until(lambda d: not element("pending-box").is_displayed())
        wait.until(lambda d: "面包" in element("records").text and "牛奶" in element("records").text)
        items = sorted(r["item"] for r in ledger() if r["date"] == today)
        assert items == ["牛奶", "红苹果", "面包"], items
        bread = [r for r in ledger() if r["item"] == "面包"]
        assert bread[0]["amount"] == "8.50", bread
        assert "¥20.30" in element("total").text, element("total").text

        driver.save_screenshot(screenshot)
        print("phone page: paired, suggested, saved, and sent once after the connection came back")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        try:
            program.communicate("quit\n", timeout=10)
        except Exception:
            program.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
