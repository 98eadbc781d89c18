'use strict';
// The operator opens the IP-database page from the console's menu: the page fills in the
// installed files from its status endpoint (none installed here) and offers no download
// before a check has found one.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

async function ipgeoConsoleJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  try {
    await signIn(site, operator);
    const { page } = operator;
    const status = page.waitForResponse((res) => new URL(res.url()).pathname === '/admin/ipgeo-status');
    await page.locator('.admin-nav a[href="/admin/ipgeo-upgrade"]').click();
    await page.waitForURL(site.url('/admin/ipgeo-upgrade'));
    const body = await (await status).json();
    assert.equal(body.success, true, JSON.stringify(body));
    const v4Path = page.locator('tr[data-ipgeo-kind="v4"] [data-ipgeo-field="path"]');
    await page.waitForFunction((el) => el.textContent.length > 0, await v4Path.elementHandle());
    assert.equal(await v4Path.textContent(), 'data/ip2region/ip2region_v4.xdb');
    assert.equal(await page.locator('tr[data-ipgeo-kind="v6"] [data-ipgeo-field="size"]').textContent(), 'missing');
    assert.equal(await page.locator('[data-ipgeo-download="v4"]').isDisabled(), true);
    await inspect(operator, 'console-ipgeo', 'en');
  } finally {
    await operator.close();
  }
}

module.exports = { ipgeoConsoleJourney };
