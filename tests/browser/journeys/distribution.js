'use strict';
// The operator's look at distribution: a member's task with one success and one failure shows
// in the console's log with the address masked, and in the statistics of the chosen period.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

function seedTask(site) {
  const post = String(site.value('SELECT id FROM nb_posts ORDER BY id LIMIT 1'));
  const member = String(site.value(`SELECT user_id FROM nb_posts WHERE id = ${post}`));
  site.sql('INSERT INTO nb_dist_tasks (user_id, post_id, platforms, images_total, client_ua, ip, created_at) ' +
    `VALUES (${member}, ${post}, 'juejin,csdn', 1, 'Journey/1.0', '198.51.100.23', UNIX_TIMESTAMP() - 3600)`);
  const task = String(site.value('SELECT MAX(id) FROM nb_dist_tasks'));
  site.sql('INSERT INTO nb_dist_results (task_id, platform, status, remote_url, error_code, finished_at) VALUES ' +
    `(${task}, 'juejin', 'ok', 'https://juejin.cn/post/1', '', UNIX_TIMESTAMP() - 3500), ` +
    `(${task}, 'csdn', 'failed', '', 'login_required', UNIX_TIMESTAMP() - 3400)`);
  return task;
}

async function distributionJourney(site, browser) {
  const task = seedTask(site);
  // The journeys before this one have used up the sign-in allowance of this address (kept in
  // memory): a fresh start gives the operator a clean slate.
  await site.restart();
  const operator = await Visitor.open(browser, 'operator');
  try {
    await signIn(site, operator);
    const { page } = operator;
    await page.locator('.admin-nav a[href="/admin/dist"]').click();
    await page.waitForURL(site.url('/admin/dist'));
    const row = page.locator('[data-dist-rows] tr', { hasText: 'Journey/1.0' });
    await row.waitFor();
    const cells = await row.locator('td').allTextContents();
    assert.equal(cells[0], task);
    assert.equal(cells[4], '1 / 2');
    assert.equal(cells[6], '198.***.***.23');
    assert.match(cells[8], /juejin/);
    assert.match(cells[8], /login_required/);
    assert.equal(await row.locator('a[href="https://juejin.cn/post/1"]').count(), 1);

    await page.locator('[data-dist-days="7"]').click();
    await page.locator('[data-dist-days="7"][aria-current="page"]').waitFor();
    await page.locator('[data-dist-fail-top] td', { hasText: 'login_required' }).waitFor();
    assert.equal((await page.locator('[data-dist-ok-rate]').textContent()).trim(), '50%');
    await inspect(operator, 'console-dist', 'en');
  } finally {
    await operator.close();
  }
}

module.exports = { distributionJourney };
