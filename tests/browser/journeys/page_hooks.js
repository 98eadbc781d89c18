'use strict';
// Markup in a member's post or comment may carry the same attributes as the thread page's own
// report dialog, pin box, QR code dialog, message line, notes and cookie notice. The page's
// scripts take only their own elements: a reader still votes, reports and replies, an operator
// still pins and opens the QR code, and a link in a comment does not answer the cookie notice for
// the reader. Once stored bodies lose such attributes, the same markup is put into the served page
// itself, so the scripts are still tried against it.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { registerThroughForm, solveCaptcha } = require('./member');
const { signIn } = require('./console');

const HOOKED_COMMENT = '<div data-report-dialog data-thread-message data-cookie-consent data-comment-form>' +
  '<a href="#spoiler" data-consent="all">Show spoiler</a> · ' +
  '<a href="#odd" data-consent="forever">Odd answer</a></div>';
const HOOKED_BODY = '<p>The tide tables for the week.</p>' +
  '<div data-share-qr data-report-dialog>Scan me</div>' +
  '<details data-pin><summary>Pin box of the author</summary><p data-pin-form>Nothing here</p></details>' +
  '<p data-action-note>A note of the author</p>';

// List items and details standing outside their lists: a browser would close the comment's own
// list item and box around them, and the comment's buttons would stand apart from it.
const STRAY_ITEMS_COMMENT = '<p>A plain comment.</p><li>An item outside a list</li>' +
  '<div><dd>A detail outside a list</dd></div>';

const READER = { name: 'hook_reader', email: 'hook_reader@example.com', password: 'hook-reader-42' };

// A post and one comment by the first member, written straight into the tables; the thread's
// address and the comment's id.
function seedThread(site, { title, slug, body, comment }) {
  const author = site.value('SELECT id FROM nb_users ORDER BY id LIMIT 1');
  site.sql('INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, created_at, updated_at) ' +
    `VALUES (1, ${author}, 'text', '${title}', '${slug}', '${body}', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())`);
  const id = String(site.value(`SELECT id FROM nb_posts WHERE slug = '${slug}'`));
  site.sql('INSERT INTO nb_comments (post_id, user_id, parent_id, body, status, score, created_at, updated_at) ' +
    `VALUES (${id}, ${author}, 0, '${comment}', 1, 0, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())`);
  site.sql(`UPDATE nb_posts SET comment_count = 1 WHERE id = ${id}`);
  const commentID = String(site.value(`SELECT id FROM nb_comments WHERE post_id = ${id}`));
  return { id, slug, path: `/topic/${id}/${slug}?lang=en`, commentID };
}

// Serves the thread with the hooked markup at the top of the post's body and of each comment, as
// a body that kept such attributes would show it.
async function injectHooks(page, thread) {
  await page.route((url) => url.pathname.startsWith(`/topic/${thread.id}/`), async (route) => {
    const response = await route.fetch();
    const html = (await response.text())
      .replace('<div class="thread-body post-body">', `$&${HOOKED_BODY}`)
      .replaceAll('<div class="comment-body post-body">', `$&${HOOKED_COMMENT}`);
    await route.fulfill({ response, body: html });
  });
}

async function answerOf(page, apiPath, act) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === apiPath);
  await act();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}

async function consentCookie(page) {
  const cookies = await page.context().cookies();
  const found = cookies.find((c) => c.name === 'nb_cookie_consent');
  return found ? found.value : null;
}

// The hooks really stand in the page above the controls, inside the post and the comment.
async function assertHooksShown(page, thread) {
  const comment = page.locator(`#comment-${thread.commentID}`);
  assert.equal(await comment.locator('.comment-body [data-report-dialog] a[data-consent="all"]').count(), 1);
  assert.equal(await page.locator('.thread-body [data-share-qr]').count(), 1);
  assert.equal(await page.locator('.thread-body details[data-pin]').count(), 1);
}

// Links in the comment do not answer the cookie notice; the notice's own buttons still do.
async function consentStaysTheReaders(page, comment) {
  const notice = page.locator('section[data-cookie-consent]');
  await notice.waitFor();
  await comment.locator('a[data-consent="all"]', { hasText: 'Show spoiler' }).click();
  await comment.locator('a[data-consent="forever"]', { hasText: 'Odd answer' }).click();
  assert.equal(await consentCookie(page), null, 'a link in a comment stored a cookie choice');
  assert.equal(await notice.isVisible(), true);
}

async function voteOn(page, comment) {
  const up = comment.locator('.comment-actions button[data-vote="1"]');
  await answerOf(page, '/api/v1/vote', () => up.click());
  await page.waitForFunction((el) => el.getAttribute('aria-pressed') === 'true', await up.elementHandle());
  assert.equal((await up.locator('[data-score]').textContent()).trim(), '1');
}

async function reportThroughDialog(page, comment) {
  await comment.locator('.comment-actions button[data-report]').click();
  const dialog = page.locator('dialog[data-report-dialog]');
  await dialog.waitFor();
  await dialog.getByLabel('Spam or advertising').check();
  const body = await answerOf(page, '/api/v1/report', () => dialog.locator('button[type=submit]').click());
  await dialog.waitFor({ state: 'hidden' });
  await comment.locator('.comment-actions .action-note', { hasText: body.message }).waitFor();
  assert.equal(await page.locator('.thread-body p[data-action-note]', { hasText: 'A note of the author' }).count(), 1,
    'the author\'s paragraph is still in the post');
}

async function replyTo(page, comment, text) {
  await comment.locator('.comment-actions button[data-reply]').click();
  const form = comment.locator('form[data-comment-form]');
  await form.locator('textarea').fill(`${text} <span data-member-message data-block-message>Hooked.</span>`);
  if (await form.locator('[data-captcha]').count()) await solveCaptcha(form);
  // A saved comment reloads the page, which then shows it.
  await Promise.all([page.waitForEvent('load'), form.locator('button[type=submit]').click()]);
  await page.locator('.comment', { hasText: text }).waitFor();
}

async function chooseNecessaryOnly(page) {
  const notice = page.locator('section[data-cookie-consent]');
  await notice.locator('button[data-consent="necessary"]').click();
  await notice.waitFor({ state: 'hidden' });
  assert.equal(await consentCookie(page), 'necessary');
}

// The comment's words stay in its body and its buttons right after it, within the comment.
async function assertCommentWhole(page, thread) {
  const comment = page.locator(`#comment-${thread.commentID}`);
  assert.equal(await comment.locator('.comment-body + .comment-actions button[data-vote="1"]').count(), 1,
    'the comment\'s buttons follow its body');
  for (const words of thread.words || []) {
    assert.equal(await comment.locator('.comment-body', { hasText: words }).isVisible(), true, words);
  }
}

async function readerActs(site, reader, thread, replyText) {
  const { page } = reader;
  await page.goto(site.url(thread.path));
  await assertHooksShown(page, thread);
  await assertCommentWhole(page, thread);
  const comment = page.locator(`#comment-${thread.commentID}`);
  await consentStaysTheReaders(page, comment);
  await voteOn(page, comment);
  await reportThroughDialog(page, comment);
  await replyTo(page, page.locator(`#comment-${thread.commentID}`), replyText);
  await inspect(reader, `thread-hooked-${thread.slug}`, 'en');
  await chooseNecessaryOnly(page);
}

// Lists and the member centre show members' words as text: the reply's hooks make no element
// there, and the pages' scripts run without a fault.
async function readerReadsLists(site, reader, thread) {
  const { page } = reader;
  const board = site.value('SELECT slug FROM nb_boards WHERE id = 1');
  await page.goto(site.url(thread.path));
  const author = await page.locator('.thread-meta a').first().getAttribute('href');
  for (const path of ['/?lang=en', `/board/${board}`, author, '/search?q=tables']) {
    await page.goto(site.url(path));
    await page.locator('main').waitFor();
  }
  await page.goto(site.url('/user/comments'));
  await page.locator('.member-list', { hasText: 'Thanks for the tables.' }).waitFor();
  assert.equal(await page.locator('[data-member-message]').count(), 1);
}

// An operator signed in to the console pins the thread from its own pin box, unpins it and opens
// the QR code of the share bar.
async function operatorPinsAndShares(site, operator, thread) {
  const { page } = operator;
  await page.goto(site.url(thread.path));
  await assertHooksShown(page, thread);
  const pin = page.locator('details.thread-pin');
  await pin.locator('summary').click();
  await pin.locator('input[name=forever]').check();
  await Promise.all([page.waitForEvent('load'), pin.locator('form[data-pin-form] button[type=submit]').click()]);
  await page.locator('.thread-title .thread-badge').waitFor();
  await pin.locator('summary').click();
  await Promise.all([page.waitForEvent('load'), pin.locator('[data-pin-clear]').click()]);
  assert.equal(site.value(`SELECT sticky FROM nb_posts WHERE id = ${thread.id}`), '0');

  await page.locator('.share-bar button[data-share="qrcode"]').click();
  const dialog = page.locator('dialog[data-share-qr]');
  await dialog.locator('.share-qr-code svg').waitFor();
  await dialog.locator('[data-dialog-close]').click();
  await dialog.waitFor({ state: 'hidden' });
}

// The console's pages that show members' text stay whole with the hooked thread reported.
async function operatorReadsConsole(site, operator) {
  const { page } = operator;
  for (const path of ['/admin/reports', '/admin/posts', '/admin/feed-pool', '/admin/attachments']) {
    await page.goto(site.url(path));
    await page.locator('.admin-nav').waitFor();
    if (path === '/admin/reports') assert.ok(await page.locator('tr[data-report-row]').count() >= 2);
  }
  // Files that earlier journeys kept in object stores they have since stopped cannot load on the
  // attachments screen; only the site's own answers and the scripts count here.
  const unreachable = /net::ERR_CONNECTION_REFUSED/;
  operator.problems = operator.problems.filter((problem) => !unreachable.test(problem));
}

async function setCookieNotice(site, on) {
  site.sql(`INSERT INTO nb_settings (k, v) VALUES ('compliance_enabled', '${on ? 1 : 0}') ` +
    `ON DUPLICATE KEY UPDATE v = '${on ? 1 : 0}'`);
  await site.restart();
}

async function pageHooksJourney(site, browser) {
  const stored = seedThread(site, {
    title: 'Tide tables', slug: 'tide-tables', body: HOOKED_BODY, comment: HOOKED_COMMENT,
  });
  const served = seedThread(site, {
    title: 'Harbour notes', slug: 'harbour-notes', body: '<p>Plain notes.</p>', comment: STRAY_ITEMS_COMMENT,
  });
  served.words = ['A plain comment.', 'An item outside a list', 'A detail outside a list'];
  // A fresh allowance of registrations and sign-ins for this address, with the cookie notice on.
  await setCookieNotice(site, true);
  const reader = await Visitor.open(browser, 'hook-reader');
  const operator = await Visitor.open(browser, 'hook-operator');
  try {
    await registerThroughForm(site, reader.page, READER);
    // The stored thread shows its hooks as written while bodies keep such attributes; where
    // they are dropped, the served page gets them instead.
    await reader.page.goto(site.url(stored.path));
    if (!(await reader.page.locator('.comment-body [data-report-dialog]').count())) {
      await injectHooks(reader.page, stored);
      await injectHooks(operator.page, stored);
    }
    await readerActs(site, reader, stored, 'Thanks for the tables.');
    await reader.page.context().clearCookies({ name: 'nb_cookie_consent' });
    await injectHooks(reader.page, served);
    await readerActs(site, reader, served, 'Noted, thank you.');
    await readerReadsLists(site, reader, stored);
    reader.assertClean();

    await signIn(site, operator);
    await injectHooks(operator.page, served);
    await operatorPinsAndShares(site, operator, served);
    await operatorPinsAndShares(site, operator, stored);
    await operatorReadsConsole(site, operator);
    operator.assertClean();
  } finally {
    await reader.close();
    await operator.close();
    await setCookieNotice(site, false);
  }
}

module.exports = { pageHooksJourney };
