'use strict';
// The operator opens the IP-database page from the console navigation: both databases are
// listed with where they belong, and a site without them says so instead of a size.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

async function ipgeoJourney(site, browser) {
  // The journeys before this one have used up the sign-in allowance of this address (kept in
  // memory): a fresh start gives the operator a clean slate.
  await site.restart();
  const operator = await Visitor.open(browser, 'operator');
  try {
    await signIn(site, operator);
    const { page } = operator;
    await page.locator('.admin-nav a[href="/admin/ipgeo-upgrade"]').click();
    await page.waitForURL(site.url('/admin/ipgeo-upgrade'));
    const missing = await page.locator('[data-ipgeo-progress]').getAttribute('data-missing');
    for (const kind of ['v4', 'v6']) {
      const row = page.locator(`[data-ipgeo-kind="${kind}"]`);
      await row.locator('[data-ipgeo-field="path"]', { hasText: `ip2region_${kind}.xdb` }).waitFor();
      assert.equal((await row.locator('[data-ipgeo-field="size"]').textContent()).trim(), missing);
      assert.equal(await row.locator(`[data-ipgeo-download="${kind}"]`).isDisabled(), true);
    }
    await inspect(operator, 'console-ipgeo', 'en');
  } finally {
    await operator.close();
  }
}

module.exports = { ipgeoJourney };
