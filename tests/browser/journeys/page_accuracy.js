'use strict';
// What a page says is what is true right now: the language switch is named by what it shows, a
// thread's time is machine-readable, a file card counts one download as "1 download", and a
// post the operator hides leaves the hot-posts aside of the other threads on the next view.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

// The switch's accessible name holds the language it shows, so speech input can reach it.
async function languageSwitchName(site, visitor) {
  const { page } = visitor;
  await page.goto(site.url('/'));
  const summary = page.locator('.lang-switch summary');
  const shown = (await summary.innerText()).trim();
  assert.ok(shown, 'the switch shows the current language');
  const name = await summary.getAttribute('aria-label');
  assert.ok(name === null || name.includes(shown), `"${name}" contains "${shown}"`);
}

async function threadTime(site, visitor) {
  const { page } = visitor;
  const [id, created] = site.sql("SELECT id, created_at FROM nb_posts WHERE slug = 'seeded-post-3'")[0].split('\t');
  await page.goto(site.url(`/topic/${id}`));
  const datetime = await page.locator('.thread-meta time').getAttribute('datetime');
  assert.match(datetime, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$/);
  assert.equal(Date.parse(datetime) / 1000, Number(created), 'the datetime is the post\'s moment');
}

async function fileCardForOneDownload(site, visitor) {
  const { page } = visitor;
  const author = site.value('SELECT id FROM nb_users ORDER BY id LIMIT 1');
  site.sql('INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, ' +
    `mime, ext, bytes, downloads, status) VALUES (${author}, 'k-once', 'once.txt', ` +
    "'attachments/2025/01/03/once.txt', '/attach/2025/01/03/once.txt', 'text/plain', 'txt', 10, 1, 1)");
  const file = site.value("SELECT id FROM nb_attachments WHERE attach_key = 'k-once'");
  site.sql('INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, ' +
    `created_at, updated_at) VALUES (1, ${author}, 'text', 'The tide chart', 'the-tide-chart', ` +
    `'The chart: [once.txt](/download/${file}/once.txt)', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())`);
  const post = site.value("SELECT id FROM nb_posts WHERE slug = 'the-tide-chart'");
  // The reference a published post records: its owner's live post makes the file public.
  site.sql(`INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (${file}, 'post', ${post})`);
  await page.goto(site.url(`/topic/${post}`));
  const meta = page.locator('.thread-body .nb-file-card-meta');
  assert.equal((await meta.textContent()).trim(), '10 B · 1 download');
  await inspect(visitor, 'file-card-one-download', 'en');
}

// The ids of the posts the thread's hot-posts aside links.
async function hotAsideIDs(page) {
  const hrefs = await page.locator('.aside-hot a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
  return hrefs.map((href) => href.match(/\/topic\/(\d+)/)[1]);
}

async function clickAction(page, button) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/post');
  await button.click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
}

async function hiddenPostLeavesTheAside(site, visitor, operator) {
  const thread = site.value("SELECT id FROM nb_posts WHERE slug = 'seeded-post-4'");
  await visitor.page.goto(site.url(`/topic/${thread}`));
  const [hot] = await hotAsideIDs(visitor.page);
  assert.ok(hot, 'the aside lists hot posts of the board');

  const { page } = operator;
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(site.url(`/admin/posts?q=${hot}`));
  const row = page.locator(`tr[data-post-id="${hot}"]`);
  await clickAction(page, row.locator('button[data-op=hide]'));
  await row.locator('button[data-op=restore]').waitFor();
  await visitor.page.reload();
  assert.ok(!(await hotAsideIDs(visitor.page)).includes(hot), 'the hidden post is gone from the aside');
  await inspect(visitor, 'aside-after-hiding', 'en');

  await clickAction(page, row.locator('button[data-op=restore]'));
  await row.locator('button[data-op=hide]').waitFor();
  await visitor.page.reload();
  assert.ok((await hotAsideIDs(visitor.page)).includes(hot), 'the restored post is back in the aside');
}

async function pageAccuracyJourney(site, browser) {
  const visitor = await Visitor.open(browser, 'accuracy-visitor');
  const operator = await Visitor.open(browser, 'accuracy-operator');
  try {
    await languageSwitchName(site, visitor);
    await threadTime(site, visitor);
    await fileCardForOneDownload(site, visitor);
    await signIn(site, operator);
    await hiddenPostLeavesTheAside(site, visitor, operator);
    visitor.assertClean();
    operator.assertClean();
  } finally {
    await visitor.close();
    await operator.close();
  }
}

module.exports = { pageAccuracyJourney };
