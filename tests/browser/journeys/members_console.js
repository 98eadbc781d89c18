'use strict';
// The operator finds a member on the console's members page and bans them: the member's open
// session ends with their next page, and their profile shows the ban.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');
const { solveCaptcha, MEMBER } = require('./member');

async function memberSignsIn(site, member) {
  const { page } = member;
  await page.goto(site.url('/login'));
  const form = page.locator('[data-auth-form=login]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.member-menu').waitFor();
}

async function findMember(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/users"]').click();
  await page.waitForURL(site.url('/admin/users'));
  await inspect(operator, 'console-members', 'en');
  const filter = page.locator('form.admin-filter');
  await filter.locator('input[name=q]').fill(MEMBER.name);
  await filter.locator('button[type=submit]').click();
  await page.waitForURL(/\/admin\/users\?q=/);
  const row = page.locator(`tr[data-member="${MEMBER.name}"]`);
  assert.equal(await row.count(), 1, 'the search finds the member');
  assert.equal(await page.locator('tr[data-member]').count(), 1, 'and nobody else');
  return row;
}

async function ban(operator, row) {
  const { page } = operator;
  await row.locator('summary').click();
  const form = row.locator('form[data-member-ban]');
  await form.locator('input[name=reason]').fill('Flooding the boards');
  await inspect(operator, 'console-members-manage', 'en');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/ban');
  await form.locator('button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  // The form reloads the page; the row then shows the stored status.
  await page.locator(`tr[data-member="${MEMBER.name}"] td[data-member-status="2"]`).waitFor();
  operator.assertClean();
  return row.locator('td a[href^="/profile/"]').getAttribute('href');
}

async function memberSanctionJourney(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const member = await Visitor.open(browser, 'member');
  try {
    await memberSignsIn(site, member);
    await signIn(site, operator);
    const row = await findMember(site, operator);
    const profile = await ban(operator, row);

    // The member's next page no longer knows the session.
    await member.page.reload();
    await member.page.locator('.site-account a[href="/login"]').waitFor();
    assert.equal(await member.page.locator('.member-menu').count(), 0);
    await member.page.goto(site.url(profile));
    assert.match(await member.page.locator('h1 .badge').textContent(), /Banned/);
    member.assertClean();

    // Unbanned again from the console, so that later journeys can sign her in.
    const id = site.value(`SELECT id FROM nb_users WHERE username = '${MEMBER.name}'`);
    const answer = await operator.page.evaluate(async (userID) => {
      const token = document.querySelector('meta[name="csrf-token"]').getAttribute('content');
      const res = await fetch('/api/v1/admin/unban', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-CSRF-Token': token },
        body: new URLSearchParams({ user_id: String(userID) }),
      });
      return res.json();
    }, id);
    assert.equal(answer.success, true, JSON.stringify(answer));
  } finally {
    await operator.close();
    await member.close();
  }
}

module.exports = { memberSanctionJourney };
