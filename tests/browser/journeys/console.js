'use strict';
// The operator's road through the console: the console's own sign-in page, the dashboard and its
// totals, the posts page's count, a new site name saved in the settings and seen on the public
// home page.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { ADMIN } = require('./install');
const { solveCaptcha } = require('./member');

const NEW_NAME = 'Harbour Lights';

async function signIn(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin'));
  const form = page.locator('form[data-auth-form=login][action="/api/v1/admin/login"]');
  await form.locator('input[name=username]').fill(ADMIN.name);
  await form.locator('input[name=password]').fill(ADMIN.password);
  await solveCaptcha(form);
  await inspect(operator, 'console-login', 'en');
  await form.locator('button[type=submit]').click();
  await page.locator('.admin-nav').waitFor();
  assert.equal(new URL(page.url()).pathname, '/admin');
  await inspect(operator, 'console-dashboard', 'en');
}

// The dashboard shows the totals of the count the server makes in the background once it
// listens, with their age; the posts page counts the posts it lists.
async function totalsShown(site, operator) {
  const { page } = operator;
  const age = page.locator('[data-totals-age]');
  for (let tries = 0; /being counted/.test(await age.innerText()) && tries < 50; tries += 1) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    await page.reload();
  }
  assert.match(await age.innerText(), /^Counted (just now|\d+ minutes? ago)\.$/);
  const live = String(site.value('SELECT COUNT(*) FROM nb_posts WHERE status = 1'));
  const members = String(site.value('SELECT COUNT(*) FROM nb_users'));
  const card = (label) => page.locator('.admin-card', { has: page.locator(`span:text-is("${label}")`) })
    .locator('strong');
  assert.equal(await card('Posts').innerText(), live);
  assert.equal(await card('Members').innerText(), members);

  await page.locator('.admin-nav a[href="/admin/posts"]').click();
  await page.waitForURL(site.url('/admin/posts'));
  const all = String(site.value('SELECT COUNT(*) FROM nb_posts'));
  assert.match(await page.locator('[data-posts-total]').innerText(), new RegExp(`^${all} posts? · 1 / \\d+$`));
  await page.locator('.admin-nav a[href="/admin"]').click();
  await page.waitForURL(site.url('/admin'));
}

async function renameSite(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/settings"]').click();
  await page.waitForURL(site.url('/admin/settings'));
  const form = page.locator('form[action="/api/v1/admin/settings"]');
  await form.locator('input[name=site_name]').fill(NEW_NAME);
  await inspect(operator, 'console-settings', 'en');
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/settings');
  await form.locator('button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  // The form reloads the page; the field then shows what was stored.
  await page.waitForLoadState('load');
  await page.locator(`input[name=site_name][value="${NEW_NAME}"]`).waitFor();
  operator.assertClean();
}

async function consoleJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const visitor = await Visitor.open(browser, 'visitor');
  try {
    // A start without counted totals counts them at once, the seeded posts among them.
    site.sql('DELETE FROM nb_site_totals');
    await site.restart();
    await signIn(site, operator);
    await totalsShown(site, operator);
    await renameSite(site, operator);
    await visitor.page.goto(site.url('/'));
    assert.match(await visitor.page.title(), new RegExp(`${NEW_NAME}$`));
    visitor.assertClean();
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { consoleJourney, signIn };
