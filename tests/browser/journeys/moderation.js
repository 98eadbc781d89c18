'use strict';
// Moderation in the browser: a board moderator picks two posts on the latest feed and moves
// them to the trash in one batch; an administrator removes a reported post from the console's
// report list, and the author is told.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');
const { solveCaptcha, MEMBER } = require('./member');

const PICKED = ['Seeded post 4', 'Seeded post 5'];
const REPORTED = 'Seeded post 6';

function postID(site, title) {
  return site.value(`SELECT id FROM nb_posts WHERE title = '${title}'`);
}

// The moderation notices of the post's author.
function authorNotices(site, post) {
  return Number(site.value("SELECT COUNT(*) FROM nb_notices n JOIN nb_posts p ON p.user_id = n.user_id " +
    `WHERE p.id = ${post} AND n.title = '内容因违反社区公约被处理'`));
}

async function signInMember(site, member) {
  const { page } = member;
  await page.goto(site.url('/login'));
  const form = page.locator('[data-auth-form=login]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.member-menu').waitFor();
}

function card(page, title) {
  return page.locator('.feed-post', { has: page.getByRole('link', { name: title, exact: true }) });
}

async function feedBatch(site, moderator) {
  const { page } = moderator;
  await page.goto(site.url('/latest'));
  const form = page.locator('form[data-feed-batch]');
  await form.waitFor();
  for (const title of PICKED) await card(page, title).locator('input[data-feed-batch-id]').check();
  await form.locator('select[name=op]').selectOption('delete');
  await inspect(moderator, 'feed-batch', 'en');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/mod/feed-batch');
  await form.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  assert.equal(body.data.count, 2);
  // The server words its answer in the page's language.
  assert.equal(body.message, 'Posts handled: 2');
  await form.locator('[data-feed-batch-message]', { hasText: 'Posts handled: 2' }).waitFor();
  for (const title of PICKED) {
    assert.equal(site.value(`SELECT CONCAT(status, '/', trashed_by) FROM nb_posts WHERE title = '${title}'`),
      '0/moderator');
  }
  // After the reload the two posts are gone from the feed.
  await page.waitForLoadState('load');
  await card(page, PICKED[0]).waitFor({ state: 'detached' });
  moderator.assertClean();
}

async function removeReported(site, operator) {
  const { page } = operator;
  const target = postID(site, REPORTED);
  site.sql("INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status, created_at) " +
    `SELECT id, 'post', ${target}, 'spam', 0, UNIX_TIMESTAMP() FROM nb_users WHERE username = '${MEMBER.name}'`);
  const report = site.value(`SELECT MAX(id) FROM nb_reports WHERE target_id = ${target}`);
  const noticesBefore = authorNotices(site, target);
  await page.goto(site.url('/admin/reports'));
  const row = page.locator(`tr[data-report-row="${report}"]`);
  const form = row.locator('form[action="/api/v1/admin/report"]');
  await form.locator('select[name=action]').selectOption('remove');
  await form.locator('input[name=note]').fill('spam link');
  await inspect(operator, 'console-reports', 'en');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/report');
  await form.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  // The list reloads with the report closed.
  await row.locator('form').waitFor({ state: 'detached' });
  assert.equal(site.value(`SELECT CONCAT(status, '/', handle_note) FROM nb_reports WHERE id = ${report}`),
    '1/spam link');
  assert.equal(site.value(`SELECT status FROM nb_posts WHERE id = ${target}`), '0');
  assert.equal(authorNotices(site, target), noticesBefore + 1);
  operator.assertClean();
}

async function moderationJourney(site, browser) {
  site.sql("INSERT INTO nb_board_mods (board_id, user_id) " +
    `SELECT 1, id FROM nb_users WHERE username = '${MEMBER.name}'`);
  const moderator = await Visitor.open(browser, 'moderator');
  const operator = await Visitor.open(browser, 'operator');
  try {
    await signInMember(site, moderator);
    await feedBatch(site, moderator);
    await signIn(site, operator);
    await removeReported(site, operator);
  } finally {
    await moderator.close();
    await operator.close();
  }
}

module.exports = { moderationJourney, signInMember };
