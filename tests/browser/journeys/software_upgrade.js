'use strict';
// The operator's look at the software-upgrade screen: the newest version and the notices come
// from the (local, fake) hub and are shown as text, the package list is empty, and the schema
// status is read. A small hub on loopback stands in for the maker's.
const assert = require('node:assert/strict');
const http = require('node:http');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const NOTICE = '<b>Harbour maintenance</b>';

// Answers the version and notices paths; every other path is 404.
async function startFakeHub() {
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://hub').pathname;
    let data = null;
    if (path === '/api/v1/version') data = { latest: '2.190.0', has_update: true };
    if (path === '/api/v1/notices') data = { list: [{ title: NOTICE }], total: 1 };
    if (!data) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ success: true, message: '', data }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

async function softwareUpgradeJourney(site, browser) {
  // The journeys before this one have used up the sign-in allowance of the loopback address
  // (ten in fifteen minutes); a restart starts the count afresh.
  await site.restart();
  const operator = await Visitor.open(browser, 'operator');
  try {
    await signIn(site, operator);
    const { page } = operator;
    await page.locator('.admin-nav a[href="/admin/software-upgrade"]').click();
    await page.waitForURL(site.url('/admin/software-upgrade'));
    await page.locator('[data-ota-latest]', { hasText: '2.190.0' }).waitFor();
    await page.locator('[data-ota-notices] li', { hasText: NOTICE }).waitFor();
    assert.equal(await page.locator('[data-ota-notices] b').count(), 0);
    await page.locator('[data-ota-status="idle"]').waitFor();
    await page.locator('[data-ota-files] td.muted').waitFor();
    await page.locator('[data-ota-schema]', { hasText: ':' }).waitFor();
    await inspect(operator, 'console-software-upgrade', 'en');
  } finally {
    await operator.close();
  }
}

module.exports = { softwareUpgradeJourney, startFakeHub };
