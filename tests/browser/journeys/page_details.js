'use strict';
// Details that assistive technology and page auditors trip over: the profile's post cards link
// their author, the search page's two search landmarks have different names, and the captcha
// picture is in the page's HTML with its size.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');

// The author of the seeded posts.
async function profileAuthorLinks(site, visitor) {
  const { page } = visitor;
  const slug = site.value('SELECT profile_slug FROM nb_users ORDER BY id LIMIT 1');
  await page.goto(site.url(`/profile/${slug}`));
  const links = page.locator('.feed-post-author');
  assert.ok(await links.count() > 0, 'the profile lists posts');
  const targets = new Set(await links.evaluateAll((all) => all.map((a) => a.getAttribute('href'))));
  assert.deepEqual([...targets], [`/profile/${slug}`]);
  await links.first().click();
  await page.waitForURL(site.url(`/profile/${slug}`));
  await page.locator('h1').waitFor();
  await inspect(visitor, 'profile-posts', 'en');
}

async function searchLandmarks(site, visitor) {
  const { page } = visitor;
  await page.goto(site.url('/search?q=Seeded'));
  const names = await page.locator('[role=search]').evaluateAll((forms) => forms.map((form) => {
    const by = form.getAttribute('aria-labelledby');
    return by ? document.getElementById(by).textContent.trim() : form.getAttribute('aria-label');
  }));
  assert.equal(names.length, 2);
  assert.ok(names.every((name) => name), `every search landmark is named (${names})`);
  assert.notEqual(names[0], names[1], 'the search landmarks are told apart');
  await inspect(visitor, 'search-landmarks', 'en');
}

// The picture is there before any script runs: read from the HTML as the server sent it.
async function captchaInHTML(site) {
  const html = await (await fetch(site.url('/login'))).text();
  const img = html.match(/<button[^>]*data-captcha-refresh[^>]*>\s*(<img[^>]*>)/);
  assert.ok(img, 'the sign-in form has a captcha picture');
  assert.match(img[1], /src="data:image\/png;base64,[A-Za-z0-9+/=]+"/);
  assert.match(img[1], /width="120" height="48"/);
}

async function pageDetailsJourney(site, browser) {
  const visitor = await Visitor.open(browser, 'auditor');
  try {
    await profileAuthorLinks(site, visitor);
    await searchLandmarks(site, visitor);
    await captchaInHTML(site);
  } finally {
    await visitor.close();
  }
}

module.exports = { pageDetailsJourney };
