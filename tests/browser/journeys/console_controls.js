'use strict';
// Console controls an operator reaches from the page they are on: a post pinned and unpinned from
// the posts page (and seen on its board), old trashed attachments deleted for good from the
// trash with the clean-up followed on the page (one that cannot be deleted is named as left for
// the next emptying, which takes it; one the server was stopped in the middle of is shown as
// failed, with what it left), and the privacy notices edited after following
// the link on the site settings.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Visitor, inspect, assertNoHanText } = require('../lib/browser');
const { signIn } = require('./console');
const { ADMIN } = require('./install');

// Clicks a console control and returns the JSON answer of `apiPath`.
async function answerOf(page, apiPath, act) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === apiPath);
  await act();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}

async function pinnedOnBoard(page, site, title) {
  await page.goto(site.url('/board/lounge'));
  return page.locator('.browse-sticky a', { hasText: title }).count();
}

async function pinAndUnpin(site, operator, visitor) {
  const { page } = operator;
  const title = 'Seeded post 14';
  const id = String(site.value("SELECT id FROM nb_posts WHERE slug = 'seeded-post-14'"));
  await page.goto(site.url(`/admin/posts?q=${encodeURIComponent(title)}`));
  const row = page.locator(`tr[data-post-id="${id}"]`);
  const reloaded = page.waitForEvent('load');
  await answerOf(page, '/api/v1/admin/sticky',
    () => row.locator('button[data-param-action=set]', { hasText: 'Pin' }).click());
  await page.locator('[data-admin-message]', { hasText: 'The pin is set.' }).waitFor();
  await reloaded;
  await row.locator('button[data-param-action=clear]').waitFor();
  assert.equal(String(site.value(`SELECT sticky FROM nb_posts WHERE id = ${id}`)), '1');

  // The list of posts pinned now names it, with its board.
  const stickies = page.locator('details[data-stickies]');
  await stickies.locator('summary').click();
  const listed = stickies.locator('[data-stickies-list] li', { hasText: title });
  await listed.waitFor();
  const board = site.value("SELECT name FROM nb_boards WHERE slug = 'lounge'");
  assert.ok((await listed.textContent()).includes(board), await listed.textContent());
  await inspect(operator, 'console-posts-pinned', 'en');

  assert.equal(await pinnedOnBoard(visitor.page, site, title), 1, 'pinned at the top of its board');
  visitor.assertClean();

  await answerOf(page, '/api/v1/admin/sticky', () => listed.locator('button').click());
  await page.locator('[data-admin-message]', { hasText: 'The pin is removed.' }).waitFor();
  await listed.waitFor({ state: 'detached' });
  assert.equal(String(site.value(`SELECT sticky FROM nb_posts WHERE id = ${id}`)), '0');
  assert.equal(await pinnedOnBoard(visitor.page, site, title), 0, 'no longer pinned on its board');
  visitor.assertClean();
  operator.assertClean();
}

// Where the local store keeps a stored path: below the configured upload folder.
function localDiskPath(site, stored) {
  const config = JSON.parse(fs.readFileSync(path.join(site.dir, 'config.json'), 'utf8'));
  const folder = ((config.upload || {}).save_path || '').trim() || './filestore';
  return path.resolve(site.dir, folder, stored);
}

// An attachment trashed 40 days ago, its file on the local disk. A stuck one cannot be deleted:
// a folder stands where its file would be.
function oldTrashedFile(site, name, { stuck = false } = {}) {
  const stored = `attachments/2025/01/03/${name}.txt`;
  const disk = localDiskPath(site, stored);
  if (stuck) {
    fs.mkdirSync(disk, { recursive: true });
    fs.writeFileSync(path.join(disk, 'keep'), 'in the way\n');
  } else {
    fs.mkdirSync(path.dirname(disk), { recursive: true });
    fs.writeFileSync(disk, 'old notes\n');
  }
  const owner = site.value(`SELECT id FROM nb_users WHERE username = '${ADMIN.name}'`);
  site.sql('INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, public_url, ' +
    'mime, ext, bytes, status, deleted_at, created_at, updated_at) VALUES ' +
    `(${owner}, 'local', '${name}', '${name}.txt', '${stored}', '/attach/2025/01/03/${name}.txt', ` +
    "'text/plain', 'txt', 10, 0, UNIX_TIMESTAMP() - 40 * 86400, UNIX_TIMESTAMP() - 41 * 86400, " +
    'UNIX_TIMESTAMP() - 40 * 86400)');
  return { id: String(site.value(`SELECT id FROM nb_attachments WHERE attach_key = '${name}'`)), disk };
}

const OUTCOME = /^#(\d+) · (Trash older than 30 days emptied|Some of the trash older than 30 days could not be deleted) · (finished|finished, not all deleted) · (\d+) \/ (\d+) · (\d+) deleted, (\d+) failed, (\d+) still in the trash(?: · (.*))?$/;

// The outcome of an ended job as the purge box shows it: the job and its figures.
async function shownOutcome(page, job) {
  const summary = page.locator('[data-purge-summary]');
  // The box names the job it shows: wait for the one asked about to have ended.
  await summary.filter({ hasText: new RegExp(`^#${job} · .* · finished`) }).waitFor({ timeout: 30000 });
  const shown = (await summary.textContent()).trim();
  const figures = OUTCOME.exec(shown);
  assert.ok(figures, shown);
  const [, id, title, state, done, total, deleted, failed, left, note] = figures;
  assert.equal(Number(id), job, shown);
  assert.equal(done, total, shown);
  // Other journeys may have left old trashed files as well: at least ours.
  assert.equal(Number(deleted) + Number(failed), Number(total), shown);
  return { shown, title, state, deleted: Number(deleted), failed: Number(failed), left: Number(left), note };
}

// Queues the emptying of what has been in the trash for 30 days and waits until the page shows
// that job ended; the job and the figures the page shows.
async function emptyOlderThan30Days(page) {
  const form = page.locator('form[data-purge-age]');
  await form.locator('input[name=days]').fill('30');
  const queued = await answerOf(page, '/api/v1/admin/attach/purge', () => form.locator('button[type=submit]').click());
  const job = queued.data.job_id;
  assert.ok(job >= 1, JSON.stringify(queued));
  return { job, ...(await shownOutcome(page, job)) };
}

// After a reload the box still shows how the last job ended.
async function outcomeAfterReload(page, ended) {
  await page.reload();
  const again = await shownOutcome(page, ended.job);
  assert.equal(again.shown, ended.shown);
}

async function purgeByAge(site, operator) {
  const { page } = operator;
  const file = oldTrashedFile(site, 'purge-old-notes');
  const stuck = oldTrashedFile(site, 'purge-stuck-notes', { stuck: true });
  const onDisk = () => fs.existsSync(file.disk);
  assert.ok(onDisk());
  await page.goto(site.url('/admin/trash?tab=attach'));
  const row = page.locator('table.admin-table tbody tr', { hasText: 'purge-old-notes.txt' });
  const stuckRow = page.locator('table.admin-table tbody tr', { hasText: 'purge-stuck-notes.txt' });
  await row.waitFor();
  // Nothing queued yet: the status says so in the page's language.
  await page.locator('[data-purge-summary]', { hasText: 'No clean-up is running.' }).waitFor();
  await inspect(operator, 'console-trash-attachments', 'en');

  // One of the two cannot be deleted: the page says how many failed and where they are, in
  // English, and the fault behind it stays in the server's log.
  const partly = await emptyOlderThan30Days(page);
  assert.equal(partly.state, 'finished, not all deleted');
  assert.equal(partly.title, 'Some of the trash older than 30 days could not be deleted', 'titled by its outcome');
  assert.equal(partly.failed, 1);
  assert.equal(partly.left, 1, 'the one that could not be deleted is still in the trash');
  assert.equal(partly.note, '1 attachment could not be deleted; it stays in the trash for the next emptying.');
  assert.ok(partly.deleted >= 1);
  assert.equal(await page.locator('[data-purge-progress]').evaluate((bar) => bar.value), 100);
  await assertNoHanText(page, ['purge-old-notes.txt', 'purge-stuck-notes.txt']);
  await inspect(operator, 'console-trash-purged-partly', 'en');
  assert.equal(String(site.value(`SELECT status FROM nb_attachments WHERE id = ${stuck.id}`)), '0',
    'the file that could not be deleted stays in the trash');
  assert.match(site.logText(), new RegExp(`purge row ${stuck.id}: delete stored file \\(local\\)`));
  assert.equal(String(site.value(`SELECT COUNT(*) FROM nb_attachments WHERE id = ${file.id}`)), '0');
  assert.equal(onDisk(), false, 'the stored file is deleted');
  assert.equal((await fetch(site.url('/attach/2025/01/03/purge-old-notes.txt'))).status, 404);
  await outcomeAfterReload(page, partly);

  // Once the folder in its way is gone, the next emptying takes it.
  fs.rmSync(stuck.disk, { recursive: true });
  fs.writeFileSync(stuck.disk, 'stuck notes\n');
  const clean = await emptyOlderThan30Days(page);
  assert.ok(clean.job > partly.job, 'a new job');
  assert.deepEqual([clean.title, clean.state, clean.failed, clean.left, clean.note],
    ['Trash older than 30 days emptied', 'finished', 0, 0, undefined]);
  assert.ok(clean.deleted >= 1);
  assert.equal(fs.existsSync(stuck.disk), false);
  await outcomeAfterReload(page, clean);
  assert.equal(await row.count(), 0, 'the purged attachment has left the list');
  assert.equal(await stuckRow.count(), 0, 'the attachment deleted at the second emptying has left the list');

  // Nothing more is that old: the refusal is said in English too.
  const form = page.locator('form[data-purge-age]');
  await form.locator('input[name=days]').fill('30');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/attach/purge');
  await form.locator('button[type=submit]').click();
  assert.equal((await (await answered).json()).success, false);
  await page.locator('[data-admin-message].error', { hasText: 'No attachment in the trash is that old' }).waitFor();
  operator.assertClean();
}

// A clean-up the server was stopped in the middle of: after the restart the box says that it
// failed, how many of its attachments are still in the trash and why, and the moderation log
// holds its end as it holds a finished job's; the next emptying takes what it left.
async function purgeStoppedByRestart(site, operator) {
  const { page } = operator;
  const file = oldTrashedFile(site, 'purge-interrupted-notes');
  const admin = site.value('SELECT admin_id FROM nb_purge_jobs ORDER BY id DESC LIMIT 1');
  site.sql('INSERT INTO nb_purge_jobs (job_type, status, admin_id, payload_json, total, message, ' +
    `created_at, updated_at) VALUES ('attach_days', 'running', ${admin}, '{"days":30,"ids":[${file.id}]}', ` +
    "1, '清理 30 天前回收站', UNIX_TIMESTAMP(), UNIX_TIMESTAMP())");
  const job = Number(site.value('SELECT MAX(id) FROM nb_purge_jobs'));
  await site.restart();

  await page.goto(site.url('/admin/trash?tab=attach'));
  const summary = page.locator('[data-purge-summary]');
  await summary.filter({ hasText: `#${job} · ` }).waitFor();
  assert.equal((await summary.textContent()).trim(),
    `#${job} · Emptying the trash older than 30 days failed · failed · 0 / 1 · ` +
    '0 deleted, 0 failed, 1 still in the trash · The server restarted during the clean-up; queue it again');
  await inspect(operator, 'console-trash-purge-stopped', 'en');
  assert.equal(site.value("SELECT note FROM nb_mod_logs WHERE action = 'attach_purge_done' AND " +
    `target_id = ${job}`), 'status=failed success=0 failed=0');
  assert.ok(fs.existsSync(file.disk), 'the stopped clean-up left the file in place');

  const clean = await emptyOlderThan30Days(page);
  assert.deepEqual([clean.state, clean.failed, clean.left], ['finished', 0, 0]);
  assert.equal(fs.existsSync(file.disk), false);
  operator.assertClean();
}

async function privacyNotice(site, operator, visitor) {
  const { page } = operator;
  const notice = 'Write to privacy@harbour.example to see or delete what we hold about you.';
  await page.goto(site.url('/admin/settings'));
  await page.locator('a[href="/admin/site-pages#compliance"]').click();
  await page.waitForURL(/\/admin\/site-pages#compliance$/);
  const form = page.locator('form#compliance');
  assert.equal(await form.isVisible(), true);
  await form.locator('input[name=compliance_enabled]').check();
  await form.locator('input[name=compliance_gdpr_title]').fill('Your data, your say');
  await form.locator('textarea[name=compliance_gdpr_body]').fill(`<p>${notice}</p>`);
  await inspect(operator, 'console-privacy-notice', 'en');
  await form.locator('button[type=submit]').click();
  await page.waitForURL(/compliance_saved=1/);
  await page.locator('.admin-message[role=status]', { hasText: 'Privacy notices saved' }).waitFor();
  assert.equal(await page.locator('form#compliance textarea[name=compliance_gdpr_body]').inputValue(), `<p>${notice}</p>`);
  operator.assertClean();

  // The footer's link leads to the section it names (from a page that shows no member's pictures).
  await visitor.page.goto(site.url('/privacy'));
  // A DOM click: the cookie banner lies over the footer of a short page.
  await visitor.page.locator('.footer-compliance a').first().evaluate((link) => link.click());
  await visitor.page.waitForURL(/\/privacy#/);
  const section = visitor.page.locator('section:target');
  assert.equal((await section.locator('h2').textContent()).trim(), 'Your data, your say');
  assert.equal((await section.locator('p').textContent()).trim(), notice);
  visitor.assertClean();
}

async function consoleControlsJourney(site, browser) {
  // Earlier journeys have spent the console's sign-in allowance; a restart starts it afresh.
  await site.restart();
  const operator = await Visitor.open(browser, 'controls-operator');
  const visitor = await Visitor.open(browser, 'controls-visitor');
  operator.page.on('dialog', (dialog) => dialog.accept());
  try {
    await signIn(site, operator);
    await pinAndUnpin(site, operator, visitor);
    await purgeByAge(site, operator);
    await purgeStoppedByRestart(site, operator);
    await privacyNotice(site, operator, visitor);
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { consoleControlsJourney };
