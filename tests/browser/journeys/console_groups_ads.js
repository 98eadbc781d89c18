'use strict';
// The operator's road through the groups and ads screens: a permission switched off and on
// again in the matrix, then a text ad made in the console that a visitor sees on the home page
// and whose click path redirects to the ad's link.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const AD = { title: 'Harbour tours', text: 'Sail with the harbour tours', link: 'https://tours.example.com/' };

// Submits a console form and waits for its answer and the reload that follows a success.
async function submit(page, form, action) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === action);
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;
}

async function togglePermission(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/groups"]').click();
  await page.waitForURL(site.url('/admin/groups'));
  await inspect(operator, 'console-groups', 'en');
  // The read-only group (6) may not vote; give it the right, save, and find it kept.
  const vote = page.locator('input[form="group-perms-6"][name="perm_vote.cast"]');
  assert.equal(await vote.isChecked(), false);
  await vote.check();
  await submit(page, page.locator('form#group-perms-6'), '/api/v1/admin/group/perms');
  assert.equal(await page.locator('input[form="group-perms-6"][name="perm_vote.cast"]').isChecked(), true);
  assert.equal(site.value("SELECT perm_value FROM nb_group_permissions WHERE gid = 6 AND perm_key = 'vote.cast'"), '1');
  operator.assertClean();
}

async function createAd(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/ads"]').click();
  await page.waitForURL(site.url('/admin/ads'));
  const form = page.locator('form[data-ad-create]');
  await form.locator('input[name=title]').fill(AD.title);
  await form.locator('select[name=slot_key]').selectOption('feed_aside_card');
  await form.locator('select[name=media_type]').selectOption('text');
  await form.locator('input[name=text_body]').fill(AD.text);
  await form.locator('input[name=link_url]').fill(AD.link);
  await inspect(operator, 'console-ads', 'en');
  await submit(page, form, '/api/v1/admin/ads');
  await page.locator('tr[data-creative]', { hasText: AD.title }).waitFor();
  operator.assertClean();
}

async function groupsAndAdsJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const visitor = await Visitor.open(browser, 'visitor');
  try {
    await signIn(site, operator);
    await togglePermission(site, operator);
    await createAd(site, operator);

    await visitor.page.goto(site.url('/'));
    const ad = visitor.page.locator('.ad-slot[data-slot="feed_aside_card"] a', { hasText: AD.text });
    await ad.waitFor();
    const click = await ad.getAttribute('href');
    assert.match(click, /^\/r\/ad\/\d+$/);
    visitor.assertClean();
    const redirect = await fetch(site.url(click), { redirect: 'manual' });
    assert.equal(redirect.status, 302);
    assert.equal(redirect.headers.get('location'), AD.link);
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { groupsAndAdsJourney };
