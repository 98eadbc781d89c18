'use strict';
// What the server says in its own words reads in the page's language. On the English site: a
// short password at sign-up, three refused new passwords in the member centre, a short password
// for a new administrator, a report batch, a feature batch that skips a post already featured,
// the object-store test, the feed pool's board view and its recompute, report reasons and roles.
// Switched to 简体中文: the same console pages and the feed pages' subtitles read Chinese, with
// none of the English wordings left.
const assert = require('node:assert/strict');
const { Visitor, assertNoHanText } = require('../lib/browser');
const { solveCaptcha, registerThroughForm } = require('./member');
const { signIn } = require('./console');
const { setSiteLanguage } = require('./messages');

const NEWCOMER = { name: 'frank_words', email: 'frank.words@example.com', password: 'frank-pass-42' };

// Waits for a message box to hold `text` and for the page to show no Han text.
async function saysInEnglish(page, box, text) {
  await page.locator(box, { hasText: text }).first().waitFor();
  await assertNoHanText(page);
}

async function passwordRefusals(site, member) {
  const { page } = member;
  await page.goto(site.url('/register'));
  const form = page.locator('[data-auth-form=register]');
  await form.locator('input[name=username]').fill(NEWCOMER.name);
  await form.locator('input[name=email]').fill(NEWCOMER.email);
  await form.locator('input[name=password]').fill('short');
  await form.locator('input[name=password_confirm]').fill('short');
  await form.locator('input[name=conduct]').check();
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await saysInEnglish(page, '[data-auth-message]', 'A password needs at least 6 characters');

  await registerThroughForm(site, page, NEWCOMER);
  const refusals = [
    ['123456', 'This password is too easy to guess'],
    ['x'.repeat(80), 'The password is too long (at most 72 bytes)'],
    [NEWCOMER.password, 'The new password must differ from the current one'],
  ];
  for (const [password, shown] of refusals) {
    await page.goto(site.url('/user/password'));
    await page.locator('input[name=old_password]').fill(NEWCOMER.password);
    await page.locator('input[name=password]').fill(password);
    await page.locator('input[name=password_confirm]').fill(password);
    await page.locator('[data-member-form] button[type=submit]').click();
    await saysInEnglish(page, '[data-member-message]', shown);
  }
  member.assertClean();
}

async function adminPasswordRefusal(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/admins'));
  const form = page.locator('form[data-admin-form]', { has: page.locator('input[name=op][value=create]') });
  await form.locator('input[name=username]').fill('second_admin');
  await form.locator('input[name=password]').fill('abc');
  await form.locator('button[type=submit]').click();
  await saysInEnglish(page, '[data-admin-message]', 'A password needs at least 6 characters');
  // Roles are named, not given as their stored words.
  const roles = await page.locator('select[name=role] option').allTextContents();
  assert.deepEqual(roles.map((r) => r.trim()), ['Super administrator', 'Operator']);
}

function postID(site, slug) {
  return String(site.value(`SELECT id FROM nb_posts WHERE slug = '${slug}'`));
}

async function reportBatch(site, operator) {
  const { page } = operator;
  const target = postID(site, 'seeded-post-5');
  site.sql("INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status, created_at) " +
    `SELECT id, 'post', ${target}, 'spam', 0, UNIX_TIMESTAMP() FROM nb_users WHERE username = '${NEWCOMER.name}'`);
  const report = site.value(`SELECT MAX(id) FROM nb_reports WHERE target_id = ${target}`);
  await page.goto(site.url('/admin'));
  await page.locator('text=Spam or advertising').first().waitFor();
  await page.goto(site.url('/admin/reports'));
  const row = page.locator(`tr[data-report-row="${report}"]`);
  assert.ok((await row.textContent()).includes('Spam or advertising'), await row.textContent());
  await row.locator('input[data-report-id]').check();
  const form = page.locator('form[data-report-batch]');
  await form.locator('select[name=action]').selectOption('reject');
  await form.locator('input[name=note]').fill('Nothing wrong here.');
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  await saysInEnglish(page, '[data-admin-message]', 'Reports dismissed: 1');
  await reloaded;
}

async function featureBatch(site, operator, ids) {
  const { page } = operator;
  await page.goto(site.url('/admin/posts'));
  for (const id of ids) await page.locator(`input[data-batch-id="${id}"]`).check();
  const form = page.locator('form[data-post-batch]');
  await form.locator('select[name=op]').selectOption('feature');
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  await reloaded;
  return page.locator('[data-batch-summary]');
}

async function featureSkipping(site, operator) {
  const { page } = operator;
  page.on('dialog', (dialog) => dialog.accept());
  const first = postID(site, 'seeded-post-6');
  const second = postID(site, 'seeded-post-7');
  await (await featureBatch(site, operator, [first])).filter({ hasText: 'Featured 1' }).waitFor();
  const summary = await featureBatch(site, operator, [first, second]);
  await summary.filter({ hasText: 'skipped: 1' }).waitFor();
  assert.equal((await summary.textContent()).trim(), 'Featured 1 post, skipped: 1');
  await assertNoHanText(page);
}

async function storageTest(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/attach-storage'));
  await page.locator('button[data-storage-test=r2]').click();
  await saysInEnglish(page, '[data-admin-message]',
    'Object storage connection failed: Endpoint: Could not resolve the host');
}

async function feedPool(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/feed-pool?tab=pool&pool=board'));
  await saysInEnglish(page, '[data-feed-err]', 'Choose a board');
  const id = postID(site, 'seeded-post-8');
  await page.goto(site.url(`/admin/feed-pool?tab=pool&post_id=${id}&q=${id}`));
  const recompute = page.locator('form[action="/api/v1/admin/feed-pool/recompute"] button[type=submit]').first();
  const reloaded = page.waitForEvent('load');
  await recompute.click();
  await saysInEnglish(page, '[data-admin-message]', 'Recomputed.');
  await reloaded;
}

// The console and the feed pages after the site's language became 简体中文.
async function chineseSite(site, browser, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/admins'));
  const roles = (await page.locator('select[name=role] option').allTextContents()).map((r) => r.trim());
  assert.deepEqual(roles, ['超级管理员', '运营']);
  await page.goto(site.url('/admin/feed-pool?tab=pool&pool=board'));
  await page.locator('[data-feed-err]', { hasText: '请选择板块' }).waitFor();
  const english = ['Choose a board', 'Spam or advertising', 'Super administrator'];
  for (const text of english) assert.equal((await page.content()).includes(text), false, text);

  const reader = await Visitor.open(browser, 'subtitles');
  try {
    const subtitles = [
      ['/popular', '全站公开热门，不受个人订阅影响。', "The site's most popular public posts"],
      ['/latest', '全站公开帖按发布时间从新到旧排列。', 'All public posts, newest first.'],
      ['/discover', '按站点分类浏览，订阅后推荐流会合成你的信息流。', 'Explore boards by category'],
      ['/category', '按分类浏览板块与话题；也可从「发现」查看全部板块。', 'Browse boards and topics by category'],
    ];
    for (const [path, chinese, englishText] of subtitles) {
      await reader.page.goto(site.url(path));
      const text = await reader.page.locator('main').innerText();
      assert.ok(text.includes(chinese), `${path}: ${chinese}`);
      assert.ok(!text.includes(englishText), `${path}: ${englishText}`);
    }
    // The lists also show pictures of the stores earlier journeys used and stopped; only the
    // texts are this reader's business.
  } finally {
    await reader.close();
  }
}

async function answersLanguageJourney(site, browser) {
  // The object store's endpoint names a host that does not exist. The journeys before this one
  // have used up the sign-ins one address may make in a quarter of an hour; the restart that
  // reads the setting also starts the limiter afresh.
  const endpoint = site.value("SELECT v FROM nb_settings WHERE k = 'r2_endpoint'");
  site.sql("REPLACE INTO nb_settings (k, v) VALUES ('r2_endpoint', 'https://nowhere.invalid')");
  await site.restart();
  const member = await Visitor.open(browser, 'frank');
  const operator = await Visitor.open(browser, 'answers-operator');
  try {
    await passwordRefusals(site, member);
    await signIn(site, operator);
    await adminPasswordRefusal(site, operator);
    await reportBatch(site, operator);
    await featureSkipping(site, operator);
    await storageTest(site, operator);
    // The endpoint back, so that pictures stored there stay allowed by the pages' policy.
    site.sql(`REPLACE INTO nb_settings (k, v) VALUES ('r2_endpoint', '${endpoint}')`);
    await site.restart();
    await feedPool(site, operator);
    await setSiteLanguage(site, operator, 'zh-cn');
    try {
      await chineseSite(site, browser, operator);
    } finally {
      await setSiteLanguage(site, operator, 'en');
    }
    operator.assertClean();
  } finally {
    await member.close();
    await operator.close();
  }
}

module.exports = { answersLanguageJourney };
