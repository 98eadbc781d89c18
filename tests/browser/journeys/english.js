'use strict';
// An English site shows English: the messages pages show for outcomes they know, a file card in
// a post body, the notices the system writes, and the console's answer to an appearance save.
// Every page visited is checked for Han text (member content here is English).
const assert = require('node:assert/strict');
const { Visitor, inspect, assertNoHanText } = require('../lib/browser');
const { solveCaptcha } = require('./member');
const { signIn } = require('./console');

const READER = { name: 'dora_en', email: 'dora.en@example.com', password: 'dora-pass-42' };
// The title the system stores for a moderation notice, whatever the site language.
const REMOVAL_TITLE = '内容因违反社区公约被处理';

// The page's message line once `path` has answered. The page leaves right after a success, so
// the navigation it starts is held back until the message has been read.
async function messageAfter(page, path, box, act) {
  await page.route((url) => url.pathname !== path && !url.pathname.startsWith('/api/') &&
    !url.pathname.startsWith('/static/'), (route) => (route.request().isNavigationRequest()
    ? route.abort('aborted') : route.continue()));
  try {
    const answered = page.waitForResponse((res) => new URL(res.url()).pathname === path);
    await act();
    const body = await (await answered).json();
    assert.equal(body.success, true, JSON.stringify(body));
    await page.waitForFunction((sel) => (document.querySelector(sel) || {}).textContent, box);
    return (await page.locator(box).textContent()).trim();
  } finally {
    await page.unrouteAll();
  }
}

async function registerReader(site, reader) {
  const { page } = reader;
  await page.goto(site.url('/register'));
  const form = page.locator('[data-auth-form=register]');
  await form.locator('input[name=username]').fill(READER.name);
  await form.locator('input[name=email]').fill(READER.email);
  await form.locator('input[name=password]').fill(READER.password);
  await form.locator('input[name=password_confirm]').fill(READER.password);
  await form.locator('input[name=conduct]').check();
  await solveCaptcha(form);
  await assertNoHanText(page);
  const shown = await messageAfter(page, '/api/v1/register', '[data-auth-message]',
    () => form.locator('button[type=submit]').click());
  assert.equal(shown, 'Registration complete.');
  await page.waitForURL(site.url('/'));  // the page moves on once the message has been shown
  await assertNoHanText(page);
}

// A post whose body links an attachment: the editor's answer, then the file card.
async function postWithFile(site, reader) {
  const { page } = reader;
  const userID = site.value(`SELECT id FROM nb_users WHERE username = '${READER.name}'`);
  site.sql('INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, ' +
    "mime, ext, bytes, downloads, status) VALUES (" + userID + ", 'k-en-notes', 'notes.txt', " +
    "'attachments/2025/01/02/en-notes.txt', '/attach/2025/01/02/en-notes.txt', 'text/plain', " +
    "'txt', 47, 0, 1)");
  const fileID = site.value("SELECT id FROM nb_attachments WHERE attach_key = 'k-en-notes'");
  await page.goto(site.url('/post'));
  const form = page.locator('[data-editor-form]');
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill('Notes from dora');
  await form.locator('textarea[name=body]').fill(`The notes: [notes.txt](/download/${fileID}/notes.txt)`);
  await assertNoHanText(page);
  const shown = await messageAfter(page, '/api/v1/post', '[data-editor-message]',
    () => form.locator('button[type=submit]').click());
  assert.equal(shown, 'Published.');

  const postID = site.value(`SELECT id FROM nb_posts WHERE title = 'Notes from dora'`);
  await page.goto(site.url(`/topic/${postID}`));
  const meta = page.locator('.thread-body .nb-file-card-meta');
  assert.equal((await meta.textContent()).trim(), '47 B · 0 downloads');
  await inspect(reader, 'english-file-card', 'en');
}

async function removalNotice(site, reader) {
  const { page } = reader;
  const userID = site.value(`SELECT id FROM nb_users WHERE username = '${READER.name}'`);
  site.sql('INSERT INTO nb_notices (user_id, kind, title, body, ref_url, created_at) VALUES ' +
    `(${userID}, 'mod', '${REMOVAL_TITLE}', '', '/', UNIX_TIMESTAMP())`);
  await page.goto(site.url('/user/notices'));
  await page.locator('.member-row-title', { hasText: 'community rules' }).waitFor();
  await inspect(reader, 'english-notices', 'en');
}

async function appearanceAnswer(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/appearance'));
  const form = page.locator('form[data-appearance-form]');
  const shown = await messageAfter(page, '/api/v1/admin/appearance', '[data-admin-message]',
    () => form.locator('button[type=submit]').click());
  assert.equal(shown, "The site's appearance is now in use.");
  await assertNoHanText(page);
}

async function englishJourney(site, browser) {
  const reader = await Visitor.open(browser, 'reader');
  const operator = await Visitor.open(browser, 'operator');
  try {
    await registerReader(site, reader);
    await postWithFile(site, reader);
    await removalNotice(site, reader);
    reader.assertClean();
    await signIn(site, operator);
    await appearanceAnswer(site, operator);
    operator.assertClean();
  } finally {
    await reader.close();
    await operator.close();
  }
}

module.exports = { englishJourney };
