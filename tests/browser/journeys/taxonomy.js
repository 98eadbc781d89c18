'use strict';
// The operator's road through the structure screens: a new board made on the boards screen and
// opened on the public site, its name with a pasted reversing mark refused and saved as meant,
// the same for a category, and a look at the tags, announcements and site-pages
// screens, and a share target switched off and on again on the share-bar screen.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const BOARD = { name: 'Lighthouse Keepers', slug: 'lighthouse-keepers' };

async function openScreen(site, operator, path, name) {
  const { page } = operator;
  await page.locator(`.admin-nav a[href="${path}"]`).click();
  await page.waitForURL(site.url(path));
  await inspect(operator, name, 'en');
}

async function createBoard(site, operator) {
  const { page } = operator;
  await openScreen(site, operator, '/admin/boards', 'console-boards');
  const form = page.locator('form[data-new-board]');
  await form.locator('input[name=name]').fill(BOARD.name);
  await form.locator('textarea[name=description]').fill('Lamps, lenses and long nights');
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/board');
  await form.locator('button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  // The form reloads the page; the new board is listed with its public link.
  await page.waitForLoadState('load');
  await page.locator(`tr[data-board-row="${BOARD.slug}"] a[href="/board/${BOARD.slug}"]`).waitFor();
  operator.assertClean();
}

// A reversing mark (U+202E) pasted into the board's name is refused, naming the field and the
// mark; the name as meant is saved, and the console says the board was saved.
async function editBoard(site, operator) {
  const { page } = operator;
  const row = page.locator(`tr[data-board-row="${BOARD.slug}"]`);
  await row.locator('details.admin-inline summary', { hasText: 'Edit' }).click();
  const form = row.locator('form[action="/api/v1/admin/board"]');
  const message = page.locator('[data-admin-message]');
  operator.expect('/api/v1/admin/board', 400);
  await form.locator('input[name=name]').fill(`${BOARD.name} \u202Esrepeek`);
  await form.locator('button[type=submit]').click();
  await page.locator('[data-admin-message].error', {
    hasText: 'The board name holds a character that is not allowed here: U+202E.',
  }).waitFor();
  await inspect(operator, 'console-board-name-refused', 'en');

  await form.locator('input[name=name]').fill(BOARD.name);
  await form.locator('button[type=submit]').click();
  await page.locator('[data-admin-message]:not(.error)', { hasText: 'Board saved' }).waitFor();
  assert.equal((await message.textContent()).trim(), 'Board saved');
  await page.waitForLoadState('load');
  await page.locator(`tr[data-board-row="${BOARD.slug}"]`).waitFor();
  operator.assertClean();
}

// The same mark in a category's name is refused alike; the name as it stands is saved, and the
// console says the category was saved.
async function editCategory(site, operator) {
  const { page } = operator;
  await openScreen(site, operator, '/admin/categories', 'console-categories');
  const row = page.locator('.admin-table tbody tr').first();
  await row.locator('details.admin-inline summary').click();
  const form = row.locator('form[action="/api/v1/admin/category"]');
  const name = form.locator('input[name=name]');
  const meant = await name.inputValue();
  const message = page.locator('[data-admin-message]');
  operator.expect('/api/v1/admin/category', 400);
  await name.fill(`${meant}\u202E`);
  await form.locator('button[type=submit]').click();
  await page.locator('[data-admin-message].error', {
    hasText: 'The category name holds a character that is not allowed here: U+202E.',
  }).waitFor();

  await name.fill(meant);
  await form.locator('button[type=submit]').click();
  await page.locator('[data-admin-message]:not(.error)', { hasText: 'Category saved' }).waitFor();
  assert.equal((await message.textContent()).trim(), 'Category saved');
  await page.waitForLoadState('load');
  operator.assertClean();
}

async function saveShareForm(page) {
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/share');
  await page.locator('form[action="/api/v1/admin/share"] button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await page.waitForLoadState('load');
}

async function toggleShareTarget(site, operator) {
  const { page } = operator;
  await openScreen(site, operator, '/admin/share-config', 'console-share');
  const telegram = page.locator('input[name=share_platform_telegram]');
  assert.equal(await telegram.isChecked(), true);
  await telegram.uncheck();
  await saveShareForm(page);
  await page.locator('[data-share-count]', { hasText: '19' }).waitFor();
  assert.equal(await page.locator('input[name=share_platform_telegram]').isChecked(), false);
  await page.locator('input[name=share_platform_telegram]').check();
  await saveShareForm(page);
  await page.locator('[data-share-count]', { hasText: '20' }).waitFor();
  operator.assertClean();
}

async function taxonomyJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const visitor = await Visitor.open(browser, 'visitor');
  try {
    await signIn(site, operator);
    await createBoard(site, operator);
    await editBoard(site, operator);
    await editCategory(site, operator);
    await openScreen(site, operator, '/admin/tags', 'console-tags');
    await openScreen(site, operator, '/admin/announcements', 'console-announcements');
    await openScreen(site, operator, '/admin/site-pages', 'console-site-pages');
    await toggleShareTarget(site, operator);

    await visitor.page.goto(site.url(`/board/${BOARD.slug}`));
    await visitor.page.locator('h1', { hasText: BOARD.name }).waitFor();
    await inspect(visitor, 'board-from-console', 'en');
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { taxonomyJourney };
