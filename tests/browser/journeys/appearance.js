'use strict';
// The operator's road through the appearance screens: a new entry added in the navigation
// editor shows in the site header, and a theme with a new accent colour dresses the next page.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const ENTRY = { title: 'Harbour guide', url: '/tag/harbour' };
const ACCENT = '#c0ffee';

async function addNavEntry(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/nav"]').click();
  await page.waitForURL(site.url('/admin/nav'));
  await inspect(operator, 'console-nav', 'en');
  const form = page.locator('form[data-nav-create]');
  await form.locator('input[name=title]').fill(ENTRY.title);
  await form.locator('input[name=url]').fill(ENTRY.url);
  await form.locator('input[name=sort_order]').fill('5');
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/nav');
  await form.locator('button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await page.waitForLoadState('load');
  await page.locator('.nav-editor td', { hasText: ENTRY.url }).first().waitFor();
  operator.assertClean();
}

async function pickTheme(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/appearance"]').click();
  await page.waitForURL(site.url('/admin/appearance'));
  await inspect(operator, 'console-appearance', 'en');
  const form = page.locator('form[data-appearance-form]');
  await form.locator('input[name=ui_theme][value=slate_navy]').check();
  // Picking a theme fills in its own colours.
  assert.equal(await form.locator('input[name=accent]').inputValue(), '#1f4ea3');
  await form.locator('input[name=accent]').fill(ACCENT);
  const preview = await page.locator('[data-theme-preview]')
    .evaluate((el) => el.style.getPropertyValue('--accent'));
  assert.equal(preview.trim(), ACCENT);
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/appearance');
  await form.locator('button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  assert.equal(body.data.ui_theme, 'slate_navy');
  await page.waitForLoadState('load');
  await page.locator('input[name=ui_theme][value=slate_navy]:checked').waitFor();
  operator.assertClean();
}

async function appearanceJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const visitor = await Visitor.open(browser, 'visitor');
  try {
    await signIn(site, operator);
    await addNavEntry(site, operator);
    await visitor.page.goto(site.url('/'));
    const link = visitor.page.locator(`.site-header .site-nav a[href="${ENTRY.url}"]`);
    assert.equal((await link.textContent()).trim(), ENTRY.title);
    assert.equal(await link.getAttribute('target'), null);

    await pickTheme(site, operator);
    await visitor.page.goto(site.url('/'));
    const style = await visitor.page.locator('body').getAttribute('style');
    assert.match(style, new RegExp(`--accent:${ACCENT}`));
    assert.equal(await visitor.page.locator('body').getAttribute('class'), 'theme-slate-navy');
    visitor.assertClean();
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { appearanceJourney };
