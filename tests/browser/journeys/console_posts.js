'use strict';
// The operator moderates a post from the console: hides it on the posts page, finds it in the
// trash and restores it from there.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

// Clicks a console action button (confirmed) and returns the JSON answer of `apiPath`.
async function act(page, button, apiPath) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === apiPath);
  await button.click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}

async function postsJourney(site, browser) {
  const operator = await Visitor.open(browser, 'posts-operator');
  const { page } = operator;
  page.on('dialog', (dialog) => dialog.accept());
  try {
    await signIn(site, operator);
    const id = String(site.value("SELECT id FROM nb_posts WHERE slug = 'seeded-post-2'"));

    await page.locator('.admin-nav a[href="/admin/posts"]').click();
    await page.waitForURL(site.url('/admin/posts'));
    await inspect(operator, 'console-posts', 'en');
    const row = page.locator(`tr[data-post-id="${id}"]`);
    await act(page, row.locator('button[data-op=hide]'), '/api/v1/admin/post');
    // The page reloads and offers the way back.
    await row.locator('button[data-op=restore]').waitFor();
    assert.equal(String(site.value(`SELECT status FROM nb_posts WHERE id = ${id}`)), '0');

    await page.locator('.admin-nav a[href="/admin/trash"]').click();
    await page.waitForURL(site.url('/admin/trash'));
    await inspect(operator, 'console-trash', 'en');
    const trashed = page.locator(`tr[data-post-id="${id}"]`);
    const answer = await act(page, trashed.locator('button[data-op=restore]'), '/api/v1/admin/trash');
    assert.equal(answer.data.count, 1);
    await trashed.waitFor({ state: 'detached' });
    assert.equal(String(site.value(`SELECT status FROM nb_posts WHERE id = ${id}`)), '1');
    operator.assertClean();
  } finally {
    await operator.close();
  }
}

module.exports = { postsJourney };
