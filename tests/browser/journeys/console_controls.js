'use strict';
// Console controls an operator reaches from the page they are on: a post pinned and unpinned from
// the posts page (and seen on its board), old trashed attachments deleted for good from the
// trash with the clean-up followed on the page, and the privacy notices edited after following
// the link on the site settings.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Visitor, inspect } = require('../lib/browser');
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

// An attachment trashed 40 days ago, its file on the local disk.
function oldTrashedFile(site) {
  const stored = 'attachments/2025/01/03/purge-old-notes.txt';
  const disk = localDiskPath(site, stored);
  fs.mkdirSync(path.dirname(disk), { recursive: true });
  fs.writeFileSync(disk, 'old notes\n');
  const owner = site.value(`SELECT id FROM nb_users WHERE username = '${ADMIN.name}'`);
  site.sql('INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, public_url, ' +
    'mime, ext, bytes, status, deleted_at, created_at, updated_at) VALUES ' +
    `(${owner}, 'local', 'purge-old-notes', 'purge-old-notes.txt', '${stored}', '/attach/2025/01/03/purge-old-notes.txt', ` +
    "'text/plain', 'txt', 10, 0, UNIX_TIMESTAMP() - 40 * 86400, UNIX_TIMESTAMP() - 41 * 86400, " +
    'UNIX_TIMESTAMP() - 40 * 86400)');
  return { id: String(site.value("SELECT id FROM nb_attachments WHERE attach_key = 'purge-old-notes'")), disk };
}

async function purgeByAge(site, operator) {
  const { page } = operator;
  const file = oldTrashedFile(site);
  const onDisk = () => fs.existsSync(file.disk);
  assert.ok(onDisk());
  await page.goto(site.url('/admin/trash?tab=attach'));
  const row = page.locator('table.admin-table tbody tr', { hasText: 'purge-old-notes.txt' });
  await row.waitFor();
  // Nothing queued yet: the status says so in the page's language.
  await page.locator('[data-purge-summary]', { hasText: 'No clean-up is running.' }).waitFor();
  await inspect(operator, 'console-trash-attachments', 'en');

  const form = page.locator('form[data-purge-age]');
  await form.locator('input[name=days]').fill('30');
  const queued = await answerOf(page, '/api/v1/admin/attach/purge', () => form.locator('button[type=submit]').click());
  assert.ok(queued.data.job_id >= 1, JSON.stringify(queued));
  // The page follows the job until it has finished, described in English.
  const summary = page.locator('[data-purge-summary]');
  await summary.filter({ hasText: 'finished' }).waitFor({ timeout: 15000 });
  const shown = (await summary.textContent()).trim();
  // Other journeys may have left old trashed files as well: at least ours, none failed.
  const figures = new RegExp(`^#${queued.data.job_id} · Trash older than 30 days · finished · (\\d+) / \\1 · \\1 deleted, 0 failed$`);
  assert.match(shown, figures);
  assert.equal(await page.locator('[data-purge-progress]').evaluate((bar) => bar.value), 100);
  await inspect(operator, 'console-trash-purged', 'en');

  assert.equal(String(site.value(`SELECT COUNT(*) FROM nb_attachments WHERE id = ${file.id}`)), '0');
  assert.equal(onDisk(), false, 'the stored file is deleted');
  assert.equal((await fetch(site.url('/attach/2025/01/03/purge-old-notes.txt'))).status, 404);
  await page.reload();
  await page.locator('[data-purge-summary]', { hasText: 'No clean-up is running.' }).waitFor();
  assert.equal(await row.count(), 0, 'the purged attachment has left the list');

  // Nothing more is that old: the refusal is said in English too.
  await form.locator('input[name=days]').fill('30');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/attach/purge');
  await form.locator('button[type=submit]').click();
  assert.equal((await (await answered).json()).success, false);
  await page.locator('[data-admin-message].error', { hasText: 'No attachment in the trash is that old' }).waitFor();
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
    await privacyNotice(site, operator, visitor);
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { consoleControlsJourney };
