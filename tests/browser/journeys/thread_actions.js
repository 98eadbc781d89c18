'use strict';
// What members and visitors do on a thread beyond reading it: a visitor's vote asks them to
// sign in right beside the button and brings them back; a comment with content captchas on, and
// one that waits on a row another writer holds and is told the site is busy; a report through
// the reasons dialog; blocking and unblocking a commenter; a moderator pins and unpins; the QR
// code of the share bar; the member centre's attachments tab; an inline ad with its label in a
// board list; no "Register" in the header while registration is closed.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');
const { solveCaptcha, MEMBER } = require('./member');

const THREAD = 'Seeded post 7';
const OTHERS_COMMENT = 'A comment by the first member.';
const INLINE_AD = { title: 'Rope shop', text: 'Ropes for every knot', link: 'https://ropes.example.com/' };

function threadPath(site) {
  const [id, slug] = site.value(`SELECT CONCAT(id, ' ', slug) FROM nb_posts WHERE title = '${THREAD}'`).split(' ');
  return { id, path: `/topic/${id}/${slug}` };
}

// The first member (installed with the site) comments on the thread, so that carol has someone
// to block.
function seedOthersComment(site, postID) {
  site.sql('INSERT INTO nb_comments (post_id, user_id, parent_id, body, status, score, created_at, updated_at) ' +
    `SELECT ${postID}, id, 0, '${OTHERS_COMMENT}', 1, 0, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users ORDER BY id LIMIT 1`);
  site.sql('INSERT INTO nb_board_mods (board_id, user_id) SELECT 1, id FROM nb_users u ' +
    `WHERE username = '${MEMBER.name}' AND NOT EXISTS (SELECT 1 FROM nb_board_mods m WHERE m.board_id = 1 AND m.user_id = u.id)`);
}

async function consoleSubmit(page, form, action) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === action);
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;
}

// The operator closes registration, turns content captchas on and puts an ad in board lists.
async function configure(site, operator, { registerOpen, contentCaptcha }) {
  const { page } = operator;
  await page.goto(site.url('/admin/settings'));
  const form = page.locator('form[action="/api/v1/admin/settings"]');
  await form.locator('input[name=register_open]').setChecked(registerOpen);
  await form.locator('input[name=captcha_content]').setChecked(contentCaptcha);
  await consoleSubmit(page, form, '/api/v1/admin/settings');
}

async function createInlineAd(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/ads'));
  const form = page.locator('form[data-ad-create]');
  await form.locator('input[name=title]').fill(INLINE_AD.title);
  await form.locator('select[name=slot_key]').selectOption('board_list_inline');
  await form.locator('select[name=media_type]').selectOption('text');
  await form.locator('input[name=text_body]').fill(INLINE_AD.text);
  await form.locator('input[name=link_url]').fill(INLINE_AD.link);
  await consoleSubmit(page, form, '/api/v1/admin/ads');
  operator.assertClean();
}

// Registration closed: no "Register" in the header; the board list carries the inline ad,
// labelled, after the fifth post.
async function visitorSeesHeaderAndInlineAd(site, visitor) {
  const { page } = visitor;
  await page.goto(site.url('/board/lounge'));
  assert.equal(await page.locator('.site-account a[href="/register"]').count(), 0, 'no Register while closed');
  assert.equal(await page.locator('.site-account a[href^="/login"]').count(), 1);
  const ad = page.locator('[data-feed-list] .ad-slot[data-slot="board_list_inline"]');
  await ad.waitFor();
  assert.equal((await ad.locator('.ad-label').textContent()).trim(), 'Ad');
  assert.equal(await ad.locator('a', { hasText: INLINE_AD.text }).count(), 1);
  const position = await ad.evaluate((el) => [...el.parentElement.children].indexOf(el));
  assert.equal(position, 5, 'the inline ad follows the fifth post');
  await inspect(visitor, 'board-inline-ad', 'en');
}

// A visitor's ▲ says "please sign in" beside the button; its link signs in and comes back.
async function visitorVotesThenSignsIn(site, member, thread) {
  const { page } = member;
  await page.goto(site.url(thread.path));
  const up = page.locator('.thread-actions [data-vote="1"]');
  await up.click();
  const note = page.locator('.thread-actions .sign-in-note');
  await note.waitFor();
  const [button, box] = [await up.boundingBox(), await note.boundingBox()];
  assert.ok(Math.abs(box.y - button.y) < 60, `the note sits beside the button (${button.y} vs ${box.y})`);
  await page.locator('.thread-actions [data-favorite]').click();
  assert.equal(await page.locator('.sign-in-note').count(), 1, 'one note at a time');
  await inspect(member, 'thread-visitor-vote', 'en');

  await note.locator('a').click();
  await page.waitForURL(/\/login\?next=/);
  const form = page.locator('[data-auth-form=login]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.waitForURL(site.url(thread.path));
  await page.locator('.member-menu').waitFor();
}

async function commentWithCaptcha(member) {
  const { page } = member;
  const form = page.locator('[data-comment-form]');
  await form.locator('textarea').fill('A comment behind the content captcha.');
  await solveCaptcha(form);
  await inspect(member, 'thread-comment-captcha', 'en');
  await form.locator('button[type=submit]').click();
  await page.locator('.comment', { hasText: 'A comment behind the content captcha.' }).waitFor();
}

// While another session holds the thread's row, the member's comment waits on it and the member
// is told beside the button, in the page's language, that the site is busy (not that it failed);
// sent again once the row is free, it is stored.
async function commentWhileTheRowIsHeld(site, member, thread) {
  const { page } = member;
  const text = 'A comment while a writer holds the thread.';
  const held = site.sqlInBackground('START TRANSACTION; ' +
    `SELECT id FROM nb_posts WHERE id = ${thread.id} FOR UPDATE; DO SLEEP(12.5); ROLLBACK`);
  const holding = () => site.value("SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'DO SLEEP(12.5)'") !== '0';
  for (let i = 0; i < 100 && !holding(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(holding(), 'the writer holds the row');
  const form = page.locator('[data-comment-form]');
  await form.locator('textarea').fill(text);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  const busy = form.locator('.action-note.error');
  await busy.waitFor({ timeout: 30000 });
  assert.equal(await busy.textContent(), 'The server is busy, please try again in a moment');
  await inspect(member, 'thread-comment-busy', 'en');
  await held;
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.comment', { hasText: text }).waitFor();
}

// While another session keeps the posts table locked against its readers (as an ALTER waiting
// for its metadata lock holds every statement behind it), a visitor opening the thread is told
// in words that the site is busy, and reads the thread once the lock is let go.
async function threadWhileThePostsTableIsLocked(site, visitor, thread) {
  const { page } = visitor;
  const held = site.sqlInBackground('LOCK TABLES nb_posts WRITE; DO SLEEP(9); UNLOCK TABLES');
  const holding = () => site.value("SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'DO SLEEP(9)'") !== '0';
  for (let i = 0; i < 100 && !holding(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(holding(), 'the posts table is locked');
  visitor.expect(new URL(site.url(thread.path)).pathname, 503);
  const busy = await page.goto(site.url(thread.path));
  assert.equal(busy.status(), 503);
  assert.equal((await page.locator('#notice-heading').textContent()).trim(), 'The server is busy');
  assert.equal((await page.locator('#notice-heading + p').textContent()).trim(),
    'It could not answer in time; please try again in a moment.');
  await inspect(visitor, 'thread-busy', 'en');
  await held;
  const served = await page.goto(site.url(thread.path));
  assert.equal(served.status(), 200);
  await page.locator('.thread-actions').waitFor();
}

async function reportThroughDialog(site, member, thread) {
  const { page } = member;
  const button = page.locator('.thread-actions [data-report]');
  await button.click();
  const dialog = page.locator('[data-report-dialog]');
  await dialog.waitFor();
  await dialog.getByLabel('Off-topic').check();
  await dialog.locator('textarea[name=detail]').fill('This belongs in another board.');
  await inspect(member, 'thread-report-dialog', 'en');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/report');
  await dialog.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await dialog.waitFor({ state: 'hidden' });
  await page.locator('.thread-actions [data-action-note]', { hasText: body.message }).waitFor();
  assert.equal(site.value('SELECT CONCAT(reason, "/", detail) FROM nb_reports WHERE target_type = "post" ' +
    `AND target_id = ${thread.id} ORDER BY id DESC LIMIT 1`), 'offtopic/This belongs in another board.');
}

// Blocking from the comment author's menu hides their comment; unblocking on their profile
// brings it back.
async function blockAndUnblock(site, member, thread) {
  const { page } = member;
  const comment = page.locator('.comment', { hasText: OTHERS_COMMENT });
  await comment.locator('.comment-author-menu summary').click();
  const profile = await comment.locator('.comment-author-menu a').getAttribute('href');
  page.once('dialog', (d) => d.accept());
  const reloaded = page.waitForEvent('load');
  await comment.locator('[data-block]').click();
  await reloaded;
  assert.equal(await page.locator('.comment', { hasText: OTHERS_COMMENT }).count(), 0, 'the blocked comment is gone');

  await page.goto(site.url(profile));
  const toggle = page.locator('[data-block-toggle]');
  assert.equal((await toggle.textContent()).trim(), 'Unblock');
  await inspect(member, 'profile-blocked', 'en');
  const unblocked = page.waitForEvent('load');
  await toggle.click();
  await unblocked;
  assert.equal((await page.locator('[data-block-toggle]').textContent()).trim(), 'Block');
  await page.goto(site.url(thread.path));
  await page.locator('.comment', { hasText: OTHERS_COMMENT }).waitFor();
}

async function pinAndUnpin(site, member, thread) {
  const { page } = member;
  const pin = page.locator('[data-pin]');
  await pin.locator('summary').click();
  assert.match(await pin.locator('.thread-pin-quota').textContent(), /Board pins \d+ \/ no limit/);
  await pin.locator('input[name=duration_hours]').fill('2');
  await inspect(member, 'thread-pin', 'en');
  let reloaded = page.waitForEvent('load');
  await pin.locator('[data-pin-form] button[type=submit]').click();
  await reloaded;
  await page.locator('.thread-title .thread-badge').waitFor();
  const [sticky, scope, length] = site.value(
    `SELECT CONCAT_WS(' ', sticky, sticky_scope, sticky_until - sticky_at) FROM nb_posts WHERE id = ${thread.id}`).split(' ');
  assert.deepEqual([sticky, scope], ['1', 'board']);
  assert.ok(Math.abs(Number(length) - 7200) <= 1, `a two-hour pin, not ${length} s`);
  await pin.locator('summary').click();
  reloaded = page.waitForEvent('load');
  await pin.locator('[data-pin-clear]').click();
  await reloaded;
  assert.equal(await page.locator('.thread-title .thread-badge').count(), 0);
  assert.equal(site.value(`SELECT sticky FROM nb_posts WHERE id = ${thread.id}`), '0');
}

// The QR code target draws the thread's address; WeChat shows the same code with its hint.
async function shareQRCode(member) {
  const { page } = member;
  const dialog = page.locator('[data-share-qr]');
  await page.locator('[data-share="qrcode"]').click();
  const code = dialog.locator('.share-qr-code svg');
  await code.waitFor();
  const box = await code.boundingBox();
  assert.ok(box.width >= 150 && box.height >= 150, `the code is drawn large enough: ${JSON.stringify(box)}`);
  assert.ok((await code.locator('path').getAttribute('d')).length > 100);
  assert.equal(await dialog.locator('[data-share-qr-wechat]').isVisible(), false);
  await dialog.locator('[data-dialog-close]').click();
  await page.locator('[data-share="wechat"]').click();
  await dialog.locator('[data-share-qr-wechat]').waitFor();
  await dialog.locator('[data-dialog-close]').click();
}

async function attachmentsTab(site, member) {
  const { page } = member;
  await page.goto(site.url('/user'));
  await page.locator('.member-tabs a[href="/user/attachments"]').click();
  await page.waitForURL(site.url('/user/attachments'));
  assert.equal(await page.locator('.member-tabs a[aria-current="page"]').getAttribute('href'), '/user/attachments');
  await inspect(member, 'member-attachments', 'en');
}

async function threadActionsJourney(site, browser) {
  const thread = threadPath(site);
  seedOthersComment(site, thread.id);
  const operator = await Visitor.open(browser, 'operator');
  const visitor = await Visitor.open(browser, 'visitor');
  const member = await Visitor.open(browser, 'member');
  try {
    await signIn(site, operator);
    await configure(site, operator, { registerOpen: false, contentCaptcha: true });
    await createInlineAd(site, operator);
    await visitorSeesHeaderAndInlineAd(site, visitor);
    await visitorVotesThenSignsIn(site, member, thread);
    await commentWithCaptcha(member);
    await commentWhileTheRowIsHeld(site, member, thread);
    await threadWhileThePostsTableIsLocked(site, visitor, thread);
    await reportThroughDialog(site, member, thread);
    await blockAndUnblock(site, member, thread);
    await pinAndUnpin(site, member, thread);
    await shareQRCode(member);
    await attachmentsTab(site, member);
    member.assertClean();
  } finally {
    await configure(site, operator, { registerOpen: true, contentCaptcha: false }).catch(() => {});
    await operator.close();
    await visitor.close();
    await member.close();
  }
}

module.exports = { threadActionsJourney };
