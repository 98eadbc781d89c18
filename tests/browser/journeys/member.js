'use strict';
// A member's road: registration with the image captcha, a Markdown post, a comment and a reply,
// votes and a favorite that update the page in place, the member centre, sign-out, sign-in.
const assert = require('node:assert/strict');
const { Visitor, inspect, screenshots } = require('../lib/browser');
const { readCaptcha } = require('../lib/site');

const MEMBER = { name: 'carol_b', email: 'carol@example.com', password: 'carol-pass-42' };

const MARKDOWN = [
  '# Setting up the workshop',
  '',
  'Read the [project notes](https://example.com/notes) first.',
  '',
  '```',
  'make workshop',
  '```',
  '',
  '| tool | count |',
  '| --- | --- |',
  '| saw | 2 |',
  '',
  '> Measure twice.',
].join('\n');

// Types the answer of the form's captcha picture, read from the picture itself.
async function solveCaptcha(form) {
  const img = form.locator('[data-captcha] img');
  await img.evaluate((el) => new Promise((resolve) => {
    if (el.src.startsWith('data:image/png')) return resolve();
    new MutationObserver((_, observer) => {
      if (el.src.startsWith('data:image/png')) { observer.disconnect(); resolve(); }
    }).observe(el, { attributes: true, attributeFilter: ['src'] });
  }));
  await form.locator('input[name=captcha]').fill(readCaptcha(await img.getAttribute('src')));
}

// Registers through the form as a new member would, and waits until the page shows them signed in.
async function registerThroughForm(site, page, { name, email, password }) {
  await page.goto(site.url('/register'));
  const form = page.locator('[data-auth-form=register]');
  await form.locator('input[name=username]').fill(name);
  await form.locator('input[name=email]').fill(email);
  await form.locator('input[name=password]').fill(password);
  await form.locator('input[name=password_confirm]').fill(password);
  await form.locator('input[name=conduct]').check();
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.member-menu').waitFor();
}

async function register(site, member) {
  const { page } = member;
  await page.goto(site.url('/register'));
  const form = page.locator('[data-auth-form=register]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=email]').fill(MEMBER.email);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await form.locator('input[name=password_confirm]').fill(MEMBER.password);
  await form.locator('input[name=conduct]').check();
  await solveCaptcha(form);
  await inspect(member, 'register', 'en');
  await form.locator('button[type=submit]').click();
  await page.waitForURL(site.url('/'));
  await page.locator('.member-menu').waitFor();
}

async function writePost(site, member) {
  const { page } = member;
  await page.locator('.page-title-row a.button[href="/post"]').click();
  await page.waitForURL(/\/post$/);
  const form = page.locator('[data-editor-form]');
  assert.equal(await form.locator('[data-link-only]').isVisible(), false, 'no link field for a text post');
  await form.locator('input[name=post_type][value=link]').check();
  assert.equal(await form.locator('[data-link-only]').isVisible(), true);
  await form.locator('input[name=post_type][value=text]').check();
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill('Workshop notes from carol');
  await form.locator('textarea[name=body]').fill(MARKDOWN);
  // The quality check answers in place before the post is sent.
  const checked = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/post/quality-check');
  await page.locator('[data-quality-check]').click();
  const quality = await (await checked).json();
  assert.equal(quality.success, true, JSON.stringify(quality));
  await page.locator('[data-quality-result] p').waitFor();
  await inspect(member, 'editor', 'en');
  await form.locator('button[type=submit]').click();
  await page.waitForURL(/\/topic\/\d+/);

  const body = page.locator('.thread-body');
  assert.equal(await body.locator('h2').textContent(), 'Setting up the workshop');
  assert.equal((await body.locator('pre code').textContent()).trim(), 'make workshop');
  assert.equal(await body.locator('table td').first().textContent(), 'saw');
  assert.equal(await body.locator('a[href="https://example.com/notes"]').count(), 1);
  assert.equal(await body.locator('blockquote').count(), 1);
  await inspect(member, 'thread-own', 'en');
}

async function discuss(member) {
  const { page } = member;
  const form = page.locator('[data-comment-form]');
  await form.locator('textarea').fill('First comment on my own notes.');
  await form.locator('button[type=submit]').click();
  const comment = page.locator('.comment', { hasText: 'First comment on my own notes.' });
  await comment.waitFor();

  // The reply box opens under the comment and says whom it answers.
  await comment.locator('[data-reply]').click();
  assert.equal(await comment.locator('[data-comment-form]').count(), 1, 'the reply box sits under the comment');
  assert.equal(await form.locator('[data-replying-author]').textContent(), MEMBER.name);
  assert.equal(await form.locator('[data-replying]').isVisible(), true);
  await form.locator('textarea').fill('A reply to the first comment.');
  await form.locator('button[type=submit]').click();
  await page.locator('.comment.depth-1', { hasText: 'A reply to the first comment.' }).waitFor();
}

// Votes and the favorite change the page in place: no reload, counts from old and new value.
async function react(member) {
  const { page } = member;
  await page.evaluate(() => { window.nbSamePage = true; });
  const actions = page.locator('.thread-actions');
  const up = actions.locator('[data-vote="1"]');
  const down = actions.locator('[data-vote="-1"]');
  const score = actions.locator('[data-score]');
  const start = Number(await score.textContent());
  const steps = [
    [up, start + 1, 'true', 'false'],
    [down, start - 1, 'false', 'true'],
    [down, start, 'false', 'false'],
    [up, start + 1, 'true', 'false'],
  ];
  for (const [button, want, upPressed, downPressed] of steps) {
    await button.click();
    await page.waitForFunction(([el, n]) => el.textContent === String(n), [await score.elementHandle(), want]);
    assert.equal(await up.getAttribute('aria-pressed'), upPressed);
    assert.equal(await down.getAttribute('aria-pressed'), downPressed);
  }
  const favorite = actions.locator('[data-favorite]');
  await favorite.click();
  await page.waitForFunction((el) => el.getAttribute('aria-pressed') === 'true', await favorite.elementHandle());
  assert.equal(await page.evaluate(() => window.nbSamePage), true, 'the page did not reload');

  // After a reload the page shows the member's own vote and favorite.
  await page.reload();
  assert.equal(await actions.locator('[data-vote="1"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await actions.locator('[data-score]').textContent(), String(start + 1));
  assert.equal(await actions.locator('[data-favorite]').getAttribute('aria-pressed'), 'true');
  await inspect(member, 'thread-discussed', 'en');

  // The edit link opens the editor on this post.
  await actions.locator(`a[href^="/post?id="]`).click();
  await page.waitForURL(/\/post\?id=\d+$/);
  assert.equal(await page.locator('input[name=title]').inputValue(), 'Workshop notes from carol');
}

async function memberCentre(site, member) {
  const { page } = member;
  const pages = ['/user', '/user/posts', '/user/comments', '/user/notices', '/user/favorites',
    '/user/subscriptions', '/user/reports', '/user/settings', '/user/password', '/user/insights'];
  for (const path of pages) {
    await page.goto(site.url(path));
    await inspect(member, `member${path.replace(/\//g, '-')}`, 'en');
  }
  assert.equal(await page.locator('.member-tabs a[href="/user/insights"]').count(), 1);
  // The member's own post is listed on the insights page with its advice.
  await page.goto(site.url('/user/insights'));
  await page.locator('.insight-row').first().waitFor();
  assert.notEqual(await page.locator('[data-insight-compare]').textContent(), '');
  // A member-centre form goes through the page script with the CSRF token.
  await page.goto(site.url('/user/settings'));
  await page.locator('textarea[name=bio]').fill('I build workshops.');
  await page.locator('[data-member-form] button[type=submit]').click();
  const message = page.locator('[data-member-message]');
  await page.waitForFunction((el) => el.textContent.trim() !== '', await message.elementHandle());
  assert.equal(await message.evaluate((el) => el.classList.contains('error')), false, await message.textContent());
  await page.reload();
  assert.equal(await page.locator('textarea[name=bio]').inputValue(), 'I build workshops.');
  await page.goto(site.url('/user/favorites'));
  assert.ok(await page.locator('.member-row', { hasText: 'Workshop notes from carol' }).count() === 1);
}

async function signOutAndIn(site, member) {
  const { page } = member;
  await page.goto(site.url('/'));
  await page.locator('.member-menu summary').click();
  await screenshots(page, 'member-menu');
  await page.locator('[data-sign-out]').click();
  await page.locator('.site-account a[href="/login"]').waitFor();
  assert.equal(await page.locator('.member-menu').count(), 0);

  await page.goto(site.url('/login'));
  const form = page.locator('[data-auth-form=login]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await solveCaptcha(form);
  await inspect(member, 'login', 'en');
  await form.locator('button[type=submit]').click();
  await page.locator('.member-menu').waitFor();
  member.assertClean();
}

async function journey(site, browser) {
  const member = await Visitor.open(browser, 'member');
  try {
    await register(site, member);
    await writePost(site, member);
    await discuss(member);
    await react(member);
    await memberCentre(site, member);
    await signOutAndIn(site, member);
  } finally {
    await member.close();
  }
}

module.exports = { journey, solveCaptcha, registerThroughForm, MEMBER };
