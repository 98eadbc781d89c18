'use strict';
// The server answers in its own words and each page says them in its language: on the English
// site the editor explains a refused upload and a refused publishing time, the thread names the
// picture limit of a comment, and the console gives the sizes of a refused site icon, all in
// English. Switched to 简体中文, the header's built-in entries read Chinese.
const assert = require('node:assert/strict');
const { Visitor, inspect, assertNoHanText } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { signIn } = require('./console');
const { png } = require('./uploads');

const WRITER = { name: 'erin_words', email: 'erin.words@example.com', password: 'erin-pass-42' };
const BUILT_IN = {
  en: ['Recommended', 'Popular', 'Latest', 'Discover', 'Categories'],
  'zh-cn': ['推荐', '热门', '最新', '发现', '分类'],
};

async function registerWriter(site, writer) {
  await registerThroughForm(site, writer.page, WRITER);
}

// A .zip that is no archive is refused by the content check; a publishing time in the past is
// refused by the write API. Both refusals read English.
async function editorRefusals(site, writer) {
  const { page } = writer;
  await page.goto(site.url('/post'));
  const form = page.locator('[data-editor-form]');
  const pick = form.locator('[data-attach-pick]');
  await pick.waitFor();
  const chooser = page.waitForEvent('filechooser');
  await pick.click();
  await (await chooser).setFiles({ name: 'minutes.zip', mimeType: 'application/zip',
    buffer: Buffer.from('These are the minutes, not an archive.') });
  const status = form.locator('[data-attach-status]');
  await status.filter({ hasText: 'This is not a valid archive or Office document' }).waitFor();
  assert.equal(await form.locator('textarea[name=body]').inputValue(), '', 'nothing lands in the body');

  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill('Minutes of the harbour meeting');
  await form.locator('textarea[name=body]').fill('We met at the harbour and agreed on the new lights.');
  await form.locator('details.editor-more summary').click();
  await form.locator('[data-publish-at]').fill('2020-01-01T10:00');
  await form.locator('button[type=submit]').click();
  await form.locator('[data-editor-message].error',
    { hasText: 'The publishing time must be at least 1 minute from now' }).waitFor();
  await inspect(writer, 'messages-editor-refusals', 'en');

  await form.locator('[data-publish-at]').fill('');
  await form.locator('button[type=submit]').click();
  await page.waitForURL(/\/topic\/\d+/);
}

// The comment limit's figure comes from the server's text into the English sentence.
async function commentLimit(writer) {
  const { page } = writer;
  const form = page.locator('[data-comment-form]');
  const pictures = Array.from({ length: 6 }, (_, i) => `![p${i}](/static/p${i}.png)`).join('\n');
  await form.locator('textarea').fill(`Six pictures of the lights:\n${pictures}`);
  await form.locator('button[type=submit]').click();
  await page.locator('.action-note.error', { hasText: 'A comment may hold at most 5 images' }).waitFor();
  await assertNoHanText(page);
  writer.assertClean();
}

async function iconTooSmall(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/appearance'));
  const favicon = page.locator('form[data-favicon-form]');
  await favicon.locator('[data-favicon-file]').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: png(8, 0, 8) });
  await favicon.locator('button[type=submit]').click();
  await page.locator('[data-admin-message].error',
    { hasText: 'The icon is too small (at least 16×16 pixels; this one is 8×8)' }).waitFor();
  await assertNoHanText(page);
  operator.assertClean();
}

async function setSiteLanguage(site, operator, code) {
  const { page } = operator;
  await page.goto(site.url('/admin/settings'));
  const form = page.locator('form[action="/api/v1/admin/settings"]');
  await form.locator('select[name=language_default]').selectOption(code);
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/settings');
  const reloaded = page.waitForEvent('load');  // the form reloads the page after a save
  await form.locator('button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;
}

// The header's entries as a first-time visitor (no language cookie) sees them.
async function headerEntries(site, browser) {
  const visitor = await Visitor.open(browser, 'newcomer');
  try {
    await visitor.page.goto(site.url('/'));
    const titles = (await visitor.page.locator('.site-nav a').allTextContents()).map((t) => t.trim());
    visitor.assertClean();
    return titles;
  } finally {
    await visitor.close();
  }
}

async function chineseHeader(site, browser, operator) {
  await setSiteLanguage(site, operator, 'zh-cn');
  try {
    const titles = await headerEntries(site, browser);
    for (const title of BUILT_IN['zh-cn']) assert.ok(titles.includes(title), `${title} in ${titles}`);
    for (const title of BUILT_IN.en) assert.ok(!titles.includes(title), `${title} in ${titles}`);
  } finally {
    await setSiteLanguage(site, operator, 'en');
  }
  const titles = await headerEntries(site, browser);
  for (const title of BUILT_IN.en) assert.ok(titles.includes(title), `${title} in ${titles}`);
}

async function messagesJourney(site, browser) {
  const writer = await Visitor.open(browser, 'writer');
  const operator = await Visitor.open(browser, 'operator');
  writer.page.on('filechooser', () => {});
  try {
    await registerWriter(site, writer);
    await editorRefusals(site, writer);
    await commentLimit(writer);
    await signIn(site, operator);
    await iconTooSmall(site, operator);
    await chineseHeader(site, browser, operator);
    operator.assertClean();
  } finally {
    await writer.close();
    await operator.close();
  }
}

module.exports = { messagesJourney, setSiteLanguage };
