'use strict';
// The site was installed in English; a visitor who picks 简体中文 reads the four site pages, the
// lounge board, its category, the home page's board list and its description and keywords (what
// search results and shared-link cards show) in Chinese, and the console says
// the Chinese privacy page shows its shipped text, with that text in its fields. A page the
// operator writes through the console reads as written, in English and in Chinese alike.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const STEMS = ['privacy', 'about', 'terms', 'conduct'];
const PACKS = path.join(__dirname, '..', '..', '..', 'language');
const SEEDED = {
  en: { board: 'Lounge', welcome: 'Welcome to the interest feed community', category: 'General' },
  'zh-cn': { board: '大厅', welcome: '欢迎来到兴趣信息流社区', category: '综合' },
};
const NOTES = {
  shipped: 'This page shows its shipped text in this language.',
  edited: 'This page shows your edited text in this language.',
};
const WRITTEN = { title: 'Harbour house rules', body: '<p>Keep the harbour tidy and kind.</p>' };

function packText(lang, file, key) {
  return JSON.parse(fs.readFileSync(path.join(PACKS, lang, file), 'utf8'))[key];
}

// The shipped title and first paragraph (as text) of a site page in a language.
function shipped(lang, stem) {
  const body = packText(lang, path.join('public', `${stem}.json`), 'page.body');
  const first = /<p>([\s\S]*?)<\/p>/.exec(body);
  return {
    title: packText(lang, path.join('public', `${stem}.json`), 'page.title'),
    paragraph: first[1].replace(/<[^>]+>/g, '').trim(),
  };
}

async function readsPage(visitor, site, stem, want, lang) {
  const { page } = visitor;
  await page.goto(site.url(`/${stem}`));
  const heading = (await page.locator('h1#browse-heading').textContent()).trim();
  assert.equal(heading, want.title, `heading of /${stem} in ${lang}`);
  assert.ok((await page.title()).startsWith(want.title), `${await page.title()} for /${stem} in ${lang}`);
  const first = (await page.locator('article .post-body p').first().textContent()).trim();
  assert.equal(first, want.paragraph, `first paragraph of /${stem} in ${lang}`);
}

async function readsSeededBoard(visitor, site, want, lang) {
  const { page } = visitor;
  await page.goto(site.url('/board/lounge'));
  assert.equal((await page.locator('h1#browse-heading').textContent()).trim(), want.board);
  await page.locator('.browse-page p.muted', { hasText: want.welcome }).first().waitFor();
  await page.locator(`a[href="/category/general"]`, { hasText: want.category }).first().waitFor();
  assert.ok((await page.title()).startsWith(want.board), await page.title());
  await inspect(visitor, `seeded-board-${lang}`, lang === 'en' ? 'en' : 'zh-CN');

  await page.goto(site.url('/category/general'));
  assert.equal((await page.locator('h1#browse-heading').textContent()).trim(), want.category);
  await page.locator('a[href="/board/lounge"]', { hasText: want.board }).first().waitFor();

  await page.goto(site.url('/'));
  const listed = page.locator('a[href="/board/lounge"]').first();
  assert.equal((await listed.textContent()).trim(), want.board, `home's board list in ${lang}`);
}

// The home page's description, link-card description and keywords: the set-up's, in `lang`.
async function readsSiteDescription(visitor, site, lang) {
  const { page } = visitor;
  await page.goto(site.url('/'));
  const description = packText(lang, 'seeded.json', 'seed.site.description');
  const keywords = packText(lang, 'seeded.json', 'seed.site.keywords');
  const content = (selector) => page.locator(selector).getAttribute('content');
  assert.equal(await content('meta[name="description"]'), description, `description in ${lang}`);
  assert.equal(await content('meta[property="og:description"]'), description, `og:description in ${lang}`);
  assert.equal(await content('meta[name="keywords"]'), keywords, `keywords in ${lang}`);
}

async function chineseReader(site, visitor) {
  const { page } = visitor;
  await page.goto(site.url('/?lang=zh-cn'));
  for (const stem of STEMS) await readsPage(visitor, site, stem, shipped('zh-cn', stem), 'zh-cn');
  await inspect(visitor, 'site-page-chinese', 'zh-CN');
  const footer = (await page.locator('.footer-links a').allTextContents()).map((t) => t.trim());
  for (const key of ['footer.link_privacy', 'footer.link_about']) {
    const label = packText('zh-cn', 'site_pages.json', key);
    assert.ok(footer.includes(label), `${label} in ${footer}`);
  }
  await readsSeededBoard(visitor, site, SEEDED['zh-cn'], 'zh-cn');
  await readsSiteDescription(visitor, site, 'zh-cn');
}

async function openEditor(site, operator, stem, lang) {
  const { page } = operator;
  await page.goto(site.url(`/admin/site-pages?page=${stem}&content_lang=${lang}`));
  const note = (await page.locator('[data-site-page-source]').textContent()).trim();
  const form = page.locator('form[data-site-page-form]');
  return {
    note,
    form,
    title: await form.locator('input[name=field_page_title]').inputValue(),
    body: await form.locator('textarea[name=field_page_body]').inputValue(),
  };
}

// The console's note and fields tell the truth about the Chinese privacy page.
async function consoleSaysShipped(site, operator) {
  const editor = await openEditor(site, operator, 'privacy', 'zh-cn');
  assert.ok(editor.note.startsWith(NOTES.shipped), editor.note);
  assert.equal(editor.title, shipped('zh-cn', 'privacy').title);
  assert.ok(editor.body.includes(shipped('zh-cn', 'privacy').paragraph), editor.body);
  await inspect(operator, 'console-site-page-chinese', 'en');
}

async function writePage(site, operator, stem, lang) {
  const { page } = operator;
  const editor = await openEditor(site, operator, stem, lang);
  await editor.form.locator('input[name=field_page_title]').fill(WRITTEN.title);
  await editor.form.locator('textarea[name=field_page_body]').fill(WRITTEN.body);
  await Promise.all([
    page.waitForURL(/saved=1/),
    editor.form.locator('button[type=submit]').click(),
  ]);
  const after = await openEditor(site, operator, stem, lang);
  assert.ok(after.note.startsWith(NOTES.edited), after.note);
  assert.equal(after.title, WRITTEN.title);
}

async function resetPage(site, operator, stem, lang) {
  const { page } = operator;
  await openEditor(site, operator, stem, lang);
  await Promise.all([
    page.waitForURL(/reset=1/),
    page.locator('form:has(input[name=action][value=reset]) button[type=submit]').click(),
  ]);
  const after = await openEditor(site, operator, stem, lang);
  assert.ok(after.note.startsWith(NOTES.shipped), after.note);
}

async function sitePagesLanguageJourney(site, browser) {
  // Earlier journeys have spent the console's sign-in allowance; a restart starts it afresh.
  await site.restart();
  const chinese = await Visitor.open(browser, 'chinese-reader');
  const english = await Visitor.open(browser, 'english-reader');
  const operator = await Visitor.open(browser, 'operator');
  try {
    await chineseReader(site, chinese);
    await english.page.goto(site.url('/?lang=en'));
    for (const stem of STEMS) await readsPage(english, site, stem, shipped('en', stem), 'en');
    await readsSeededBoard(english, site, SEEDED.en, 'en');
    await readsSiteDescription(english, site, 'en');

    await signIn(site, operator);
    await consoleSaysShipped(site, operator);

    // The operator's own text for the conduct page, written in each content language.
    const written = { title: WRITTEN.title, paragraph: 'Keep the harbour tidy and kind.' };
    for (const lang of ['en', 'zh-cn']) await writePage(site, operator, 'conduct', lang);
    await readsPage(chinese, site, 'conduct', written, 'zh-cn');
    await readsPage(english, site, 'conduct', written, 'en');
    for (const lang of ['en', 'zh-cn']) await resetPage(site, operator, 'conduct', lang);
    await readsPage(chinese, site, 'conduct', shipped('zh-cn', 'conduct'), 'zh-cn');

    chinese.assertClean();
    english.assertClean();
    operator.assertClean();
  } finally {
    await chinese.close();
    await english.close();
    await operator.close();
  }
}

module.exports = { sitePagesLanguageJourney };
