'use strict';
// The operator opens the feed-pool inspector: boosts a post with a reason, tries a what-if
// score, and reads the site-fit report.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

async function answerOf(page, apiPath, action) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === apiPath);
  await action();
  return (await answered).json();
}

async function feedPoolJourney(site, browser) {
  // The journeys before this one have spent the console's sign-in allowance of the loopback
  // address (10 attempts in 15 minutes); a restart starts the limiter afresh.
  await site.restart();
  const operator = await Visitor.open(browser, 'feed-pool-operator');
  const { page } = operator;
  try {
    await signIn(site, operator);
    const id = String(site.value("SELECT id FROM nb_posts WHERE slug = 'seeded-post-3'"));

    await page.locator('.admin-nav a[href="/admin/feed-pool"]').click();
    await page.waitForURL(site.url('/admin/feed-pool'));
    await inspect(operator, 'console-feed-pool', 'en');
    const row = page.locator(`tr[data-post-id="${id}"]`);

    // A boost with its reason, stored and shown after the reload.
    const boost = row.locator('form[action="/api/v1/admin/feed-pool/boost"]').first();
    await row.locator('details summary', { hasText: 'Boost' }).click();
    await boost.locator('input[name=admin_boost]').fill('2');
    await boost.locator('input[name=boost_days]').fill('3');
    await boost.locator('input[name=boost_note]').fill('Workshop week');
    const saved = await answerOf(page, '/api/v1/admin/feed-pool/boost',
      () => boost.locator('button[type=submit]').click());
    assert.equal(saved.success, true, JSON.stringify(saved));
    await row.locator('[data-boost-label]').waitFor();
    assert.match(await row.locator('[data-boost-label]').textContent(), /\+2\.0/);
    assert.equal(Number(site.value(`SELECT admin_boost FROM nb_posts WHERE id = ${id}`)), 2);

    // A what-if answers in place and stores nothing.
    await row.locator('details summary', { hasText: 'What if' }).click();
    const whatif = row.locator('form[data-feed-whatif]');
    await whatif.locator('input[name=score]').fill('100');
    const tried = await answerOf(page, '/api/v1/admin/feed-pool/whatif',
      () => whatif.locator('button[type=submit]').click());
    assert.equal(tried.success, true, JSON.stringify(tried));
    assert.equal(tried.data.score, 100);
    await page.waitForFunction((el) => el.textContent.length > 0,
      await whatif.locator('[data-whatif-result]').elementHandle());

    await page.locator('.admin-tabs a[href="/admin/feed-pool?tab=fit"]').click();
    await page.waitForURL(/tab=fit/);
    await page.locator('[data-site-fit] li').first().waitFor();
    // The report's advice is worded in the page's language.
    const summary = await page.locator('.feed-fit-summary li').allTextContents();
    assert.match(summary[0].trim(), /^(A first look \(few samples\): )?In the last 7 days: \d+ public posts/);
    await inspect(operator, 'console-feed-pool-fit', 'en');
    operator.assertClean();
  } finally {
    await operator.close();
  }
}

module.exports = { feedPoolJourney };
