'use strict';
// The console answers in its operator's language, whatever the site's: an English console on a
// 简体中文 site and a Chinese console on an English site each have every form that answers in the
// server's words refused once (an announcement without a title, a footer and a head HTML that
// break the rules, the storage test, privacy notices too long) and read no text of the other
// language. Stored values read as words in both languages (report targets and reasons, who
// trashed a post), and privacy notices left at their defaults follow the site's language.
const assert = require('node:assert/strict');
const { Visitor, assertNoHanText } = require('../lib/browser');
const { signIn } = require('./console');
const { setSiteLanguage } = require('./messages');
const { signInMember } = require('./moderation');
const { MEMBER } = require('./member');

// What each console form answers, by console language.
const ANSWERS = {
  en: {
    announce: 'Enter a title',
    footer: 'Footer HTML refused: The HTML holds a tag that is not allowed',
    head: 'Head HTML refused: Head HTML allows only <meta>, <link> and HTML comments',
    storage: 'Local storage is writable: ',
    privacy: 'The text is too long',
  },
  'zh-cn': {
    announce: '请填写标题',
    footer: '页脚 HTML 不合法：不允许使用禁用的 HTML 标签',
    head: 'Head HTML 不合法：Head Meta 仅允许 <meta>、<link> 与 HTML 注释',
    storage: '本地存储可写：',
    privacy: '正文过长',
  },
};

// The words of stored values, by console language.
const WORDS = {
  en: { post: 'Post', report: 'Report handling', spam: 'Spam or advertising' },
  'zh-cn': { post: '帖子', report: '举报处理', spam: '垃圾信息或广告' },
};

// Waits for the console's message box to say something and returns it.
async function answerOf(page, action) {
  const box = page.locator('[data-admin-message]');
  await box.evaluate((el) => { el.textContent = ''; });
  await action();
  await page.waitForFunction(() => document.querySelector('[data-admin-message]').textContent.trim() !== '');
  return (await box.textContent()).trim();
}

async function settingsAnswer(site, page, field, html) {
  await page.goto(site.url('/admin/settings'));
  const form = page.locator('form[action="/api/v1/admin/settings"]');
  await form.locator(`textarea[name=${field}]`).fill(html);
  return answerOf(page, () => form.locator('button[type=submit]').click());
}

// Each console form that answers with the server's words, refused once; the answers by form.
async function consoleAnswers(site, page) {
  const said = {};
  await page.goto(site.url('/admin/announcements'));
  const create = page.locator('form[data-admin-form]', { has: page.locator('input[name=op][value=create]') });
  await create.locator('input[name=title]').fill('   ');
  said.announce = await answerOf(page, () => create.locator('button[type=submit]').click());

  said.footer = await settingsAnswer(site, page, 'custom_footer_html', '<iframe src="/"></iframe>');
  said.head = await settingsAnswer(site, page, 'custom_meta_html', '<div>Harbour</div>');

  await page.goto(site.url('/admin/attach-storage'));
  said.storage = await answerOf(page, () => page.locator('button[data-storage-test=local]').click());

  // The privacy notices are a plain form: the page comes back with the message.
  await page.goto(site.url('/admin/site-pages?page=privacy'));
  const notices = page.locator('form#compliance');
  await notices.locator('textarea[name=compliance_gdpr_body]').fill(`<p>${'Harbour rules. '.repeat(2300)}</p>`);
  await notices.locator('button[type=submit]').click();
  said.privacy = (await page.locator('.admin-message.error').textContent()).trim();
  return said;
}

function assertAnswers(said, lang) {
  const expected = ANSWERS[lang];
  for (const [form, text] of Object.entries(expected)) {
    if (form === 'storage') assert.ok(said.storage.startsWith(text), `${lang} storage test: ${said.storage}`);
    else assert.equal(said[form], text, `${lang} ${form}`);
  }
}

// A post of the member's, reported for spam and removed by the console: its report row and its
// trash row name the target, the reason and who trashed it in the console's words.
async function reportedPost(site, operator, member) {
  const created = await member.page.evaluate(async () => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const form = new URLSearchParams({ board_id: '1', post_type: 'text', title: 'Buoy moved overnight',
      body: 'The red buoy drifted past the breakwater.', _csrf: token });
    return (await fetch('/api/v1/post', { method: 'POST', body: form })).json();
  });
  assert.equal(created.success, true, JSON.stringify(created));
  const id = created.data.id;
  site.sql('INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status, created_at) ' +
    `SELECT id, 'post', ${id}, 'spam', 0, UNIX_TIMESTAMP() FROM nb_users WHERE username = '${MEMBER.name}'`);
  const { page } = operator;
  await page.goto(site.url('/admin/reports'));
  const report = site.value(`SELECT MAX(id) FROM nb_reports WHERE target_id = ${id}`);
  const row = page.locator(`tr[data-report-row="${report}"]`);
  const form = row.locator('form[data-admin-form]');
  await form.locator('select[name=action]').selectOption('remove');
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  await reloaded;
  // A second report stays open, for the dashboard's list.
  site.sql('INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status, created_at) ' +
    `SELECT id, 'post', ${id}, 'spam', 0, UNIX_TIMESTAMP() FROM nb_users WHERE username = '${MEMBER.name}'`);
  const open = site.value(`SELECT MAX(id) FROM nb_reports WHERE target_id = ${id}`);
  return { id: String(id), report: String(open) };
}

async function storedValuesRead(site, operator, member, target, lang) {
  const words = WORDS[lang];
  const { page } = operator;
  await page.goto(site.url('/admin'));
  const latest = page.locator('li', { hasText: `#${target.report} ` });
  const line = (await latest.first().textContent()).trim();
  assert.ok(line.includes(` ${words.post} `) && line.includes(words.spam), `${lang} dashboard: ${line}`);
  await page.goto(site.url('/admin/reports'));
  const row = (await page.locator(`tr[data-report-row="${target.report}"]`).textContent()).trim();
  assert.ok(row.includes(words.post) && !/\bpost\b/.test(row), `${lang} report row: ${row}`);
  await page.goto(site.url('/admin/trash'));
  const trashed = (await page.locator(`tr[data-post-id="${target.id}"] td`).nth(5).textContent()).trim();
  assert.equal(trashed, words.report, `${lang} trashed by`);

  await member.page.goto(site.url(`/user/reports?lang=${lang}`));
  const mine = (await member.page.locator('.member-list').first().textContent());
  // The reason stands between the kind and the date; notes the members wrote may say anything.
  const rawReason = /·\s*(spam|illegal|harassment|offtopic|other)\s*·/;
  assert.ok(mine.includes(words.spam) && !rawReason.test(mine), `${lang} member centre reports: ${mine}`);
}

// Privacy notices saved with blank texts keep the defaults, which each page shows in its
// language.
async function privacyDefaults(site, operator, browser) {
  const { page } = operator;
  await page.goto(site.url('/admin/site-pages?page=privacy'));
  const notices = page.locator('form#compliance');
  await notices.locator('input[name=compliance_enabled]').check();
  for (const field of await notices.locator('input:not([type]), input[type=text], textarea').all()) await field.fill('');
  await notices.locator('button[type=submit]').click();
  await page.waitForURL(/compliance_saved=1/);
  const reader = await Visitor.open(browser, 'privacy-reader');
  try {
    const seen = {};
    for (const lang of ['zh-cn', 'en']) {
      await reader.page.goto(site.url(`/?lang=${lang}`));
      const footer = await reader.page.locator('.footer-compliance').innerText();
      const banner = await reader.page.locator('[data-cookie-consent]').textContent();
      seen[lang] = `${footer}\n${banner}`;
    }
    assert.ok(seen['zh-cn'].includes('数据权利与 GDPR') && seen['zh-cn'].includes('Cookie 与隐私'), seen['zh-cn']);
    assert.ok(!seen['zh-cn'].includes('Data rights & GDPR') && !seen['zh-cn'].includes('Cookies & privacy'),
      seen['zh-cn']);
    assert.ok(seen.en.includes('Data rights & GDPR') && seen.en.includes('Cookies & privacy'), seen.en);
  } finally {
    await reader.close();
  }
  await notices.locator('input[name=compliance_enabled]').uncheck();
  await notices.locator('button[type=submit]').click();
  await page.waitForURL(/compliance_saved=1/);
}

async function consoleLanguageJourney(site, browser) {
  await site.restart();  // a fresh allowance of sign-ins for this address
  const operator = await Visitor.open(browser, 'console-language-operator');
  const member = await Visitor.open(browser, 'console-language-member');
  try {
    await signIn(site, operator);
    await signInMember(site, member);
    const target = await reportedPost(site, operator, member);

    // An English console on a Chinese site.
    await setSiteLanguage(site, operator, 'zh-cn');
    try {
      await operator.page.goto(site.url('/admin?lang=en'));
      const said = await consoleAnswers(site, operator.page);
      assertAnswers(said, 'en');
      await assertNoHanText(operator.page);
      await storedValuesRead(site, operator, member, target, 'en');
      await privacyDefaults(site, operator, browser);
    } finally {
      await operator.page.goto(site.url('/admin?lang=en'));
      await setSiteLanguage(site, operator, 'en');
    }
    // A Chinese console on an English site.
    await operator.page.goto(site.url('/admin?lang=zh-cn'));
    assertAnswers(await consoleAnswers(site, operator.page), 'zh-cn');
    await storedValuesRead(site, operator, member, target, 'zh-cn');
    await operator.page.goto(site.url('/admin?lang=en'));
    site.sql(`UPDATE nb_reports SET status = 2 WHERE id = ${target.report}`);
    operator.assertClean();
    member.assertClean();
  } finally {
    await operator.close();
    await member.close();
  }
}

module.exports = { consoleLanguageJourney };
