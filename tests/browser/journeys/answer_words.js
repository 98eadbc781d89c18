'use strict';
// What the server words reads in the page's language. A member is told which field holds which
// refused character, in English and in Chinese; his thread's and his tag's search-engine data
// name their breadcrumbs in English on English pages. The operator's Chinese console words the
// what-if answer, the storage drivers and the built-in navigation entries in Chinese, and its
// feed-pool table keeps a long one-word title inside a 1,024 px frame. On a Chinese site with
// the visitors' language switch off, a console page opened in English has its own calls
// answered wholly in English.
const assert = require('node:assert/strict');
const { Visitor } = require('../lib/browser');
const { signIn } = require('./console');
const { registerThroughForm } = require('./member');

const LONG_WORD = 'Pneumonoultramicroscopicsilicovolcanoconiosis'.repeat(3);
const TAG = 'breakwater';

// The refusal of a title that opens with a right-to-left override, by page language.
const REFUSED_TITLE = {
  en: 'The title holds a character that is not allowed here: U+202E.',
  'zh-cn': '标题含有不允许的字符：U+202E',
};

// Sends the editor form and returns what its message box then says.
async function editorAnswer(page) {
  const box = page.locator('[data-editor-message]');
  await box.evaluate((el) => { el.textContent = ''; });
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/post');
  await page.locator('[data-editor-form] button[type=submit]').click();
  await answered;
  await page.waitForFunction((el) => el.textContent.trim() !== '', await box.elementHandle());
  return (await box.textContent()).trim();
}

async function fillEditor(page, title, body, tags) {
  const form = page.locator('[data-editor-form]');
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill(title);
  await form.locator('textarea[name=body]').fill(body);
  await form.locator('input[name=tags]').fill(tags);
}

// The names of the BreadcrumbList of the page's search-engine data.
async function structuredCrumbs(page) {
  const documents = await page.locator('script[type="application/ld+json"]').allTextContents();
  for (const text of documents) {
    for (const node of JSON.parse(text)['@graph'] || []) {
      if (node['@type'] === 'BreadcrumbList') return node.itemListElement.map((item) => item.name);
    }
  }
  return [];
}

// The member is told the field and the character in both languages, then publishes a post with
// a long one-word title; its thread and its tag name their crumbs in English.
async function memberSide(site, member) {
  const { page } = member;
  await registerThroughForm(site, page, { name: 'words_mia', email: 'words_mia@example.com', password: 'mia-pass-42' });
  for (const lang of ['zh-cn', 'en']) {
    await page.goto(site.url(`/post?lang=${lang}`));
    await fillEditor(page, '\u202Eeltit gnol', 'The red buoy drifted past the breakwater at noon.', TAG);
    assert.equal(await editorAnswer(page), REFUSED_TITLE[lang], `${lang} refusal`);
  }
  await fillEditor(page, LONG_WORD, 'The red buoy drifted past the breakwater at noon.', TAG);
  await page.locator('[data-editor-form] button[type=submit]').click();
  await page.waitForURL(/\/topic\/\d+/);
  const crumbs = await structuredCrumbs(page);
  assert.equal(crumbs[0], 'Recommended', `thread crumbs: ${crumbs}`);
  assert.equal(crumbs[2], LONG_WORD);
  await page.goto(site.url(`/tag/${TAG}`));
  assert.deepEqual(await structuredCrumbs(page), ['Recommended', 'Tags', TAG]);
  return String(site.value(`SELECT id FROM nb_posts WHERE title = '${LONG_WORD}'`));
}

// The feed pool at 1,024 px on the Chinese console: the table stays inside the frame, no column
// shrinks to a letter, and the what-if answer is worded in Chinese.
async function feedPoolInChinese(site, operator, id) {
  const { page } = operator;
  await page.setViewportSize({ width: 1024, height: 800 });
  try {
    await page.goto(site.url(`/admin/feed-pool?lang=zh-cn&q=${id}`));
    const row = page.locator(`tr[data-post-id="${id}"]`);
    await row.waitFor();
    const fit = await page.evaluate(() => {
      const table = document.querySelector('[data-feed-pool]');
      return {
        page: document.documentElement.scrollWidth,
        table: table.getBoundingClientRect().right,
        columns: [...table.querySelectorAll('thead th')].map((th) => Math.round(th.getBoundingClientRect().width)),
      };
    });
    assert.ok(fit.page <= 1024 && fit.table <= 1024, `the table fits: ${JSON.stringify(fit)}`);
    assert.ok(fit.columns.slice(1).every((width) => width >= 48), `no squeezed column: ${fit.columns}`);

    await row.locator('details summary', { hasText: '假设试算' }).click();
    const whatif = row.locator('form[data-feed-whatif]');
    await whatif.locator('input[name=score]').fill('12');
    await whatif.locator('button[type=submit]').click();
    const result = whatif.locator('[data-whatif-result]');
    await page.waitForFunction((el) => el.textContent.length > 0, await result.elementHandle());
    const text = await result.textContent();
    assert.ok(text.includes('已存值') && !/stored/.test(text), `what-if: ${text}`);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
}

// The storage drivers and the built-in navigation entries the operator has not renamed read in
// Chinese.
async function namesInChinese(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/attach-storage?lang=zh-cn'));
  const drivers = (await page.locator('select[name=attach_driver] option').allTextContents()).map((t) => t.trim());
  assert.deepEqual(drivers, ['本地存储', '栗羽云图床（quarnel）', 'S3 兼容对象存储（r2）']);

  const factory = { Recommended: '推荐', Popular: '热门', Latest: '最新', Discover: '发现', Categories: '分类' };
  const stored = site.sql('SELECT title FROM nb_nav_items WHERE is_system = 1 ORDER BY sort_order, id')
    .filter((title) => factory[title]);
  assert.ok(stored.length > 0, 'some built-in entry keeps its name');
  await page.goto(site.url('/admin/nav?lang=zh-cn'));
  const shown = (await page.locator('table.nav-editor tbody td.admin-words').allTextContents()).map((t) => t.trim());
  for (const title of stored) {
    assert.ok(shown.some((cell) => cell.startsWith(`${factory[title]} `)), `${title} as ${factory[title]}: ${shown}`);
  }
  assert.ok(!shown.some((cell) => /^(Recommended|Popular|Latest|Discover|Categories) /.test(cell)), `${shown}`);
}

async function saveLanguage(page, code, allowSwitch) {
  const form = page.locator('form[action="/api/v1/admin/settings"]');
  await form.locator('select[name=language_default]').selectOption(code);
  await form.locator('input[name=language_allow_switch]').setChecked(allowSwitch);
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/settings');
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  assert.equal((await (await saved).json()).success, true);
  await reloaded;
}

// A Chinese site without the language switch: the English settings page's own save is answered
// in English, its inner checker's words too.
async function englishPageOnChineseSite(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/settings?lang=en'));
  await saveLanguage(page, 'zh-cn', false);
  try {
    await page.goto(site.url('/admin/settings?lang=en'));
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    const form = page.locator('form[action="/api/v1/admin/settings"]');
    await form.locator('textarea[name=custom_footer_html]').fill('<iframe src="/"></iframe>');
    const box = page.locator('[data-admin-message]');
    await box.evaluate((el) => { el.textContent = ''; });
    const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/settings');
    await form.locator('button[type=submit]').click();
    const answer = await (await answered).json();
    assert.equal(answer.message, 'Footer HTML refused: The HTML holds a tag that is not allowed');
    await page.waitForFunction(() => document.querySelector('[data-admin-message]').textContent.trim() !== '');
    assert.equal((await box.textContent()).trim(), answer.message);
  } finally {
    await page.goto(site.url('/admin/settings?lang=en'));
    await saveLanguage(page, 'en', true);
  }
}

async function answerWordsJourney(site, browser) {
  await site.restart();  // fresh allowances of sign-ins and registrations for this address
  const operator = await Visitor.open(browser, 'answer-words-operator');
  const member = await Visitor.open(browser, 'answer-words-member');
  try {
    const id = await memberSide(site, member);
    await signIn(site, operator);
    await feedPoolInChinese(site, operator, id);
    await namesInChinese(site, operator);
    await englishPageOnChineseSite(site, operator);
    await operator.page.goto(site.url('/admin?lang=en'));
    await member.page.goto(site.url('/?lang=en'));
    operator.assertClean();
    member.assertClean();
  } finally {
    await operator.close();
    await member.close();
  }
}

module.exports = { answerWordsJourney };
