'use strict';
// On a phone the availability checks of the registration form answer just as the visitor taps
// the next box: no answer, short or wrapping over several lines, may move the boxes below.
const assert = require('node:assert/strict');
const { Visitor } = require('../lib/browser');
const { MEMBER } = require('./member');

const PHONE = { width: 390, height: 900 };
const BELOW = ['input[name=email]', 'input[name=password]', 'input[name=password_confirm]',
  'input[name=conduct]', 'button[type=submit]'];

// The top of each box below the user name, in CSS pixels from the top of the page.
async function boxTops(page) {
  return page.evaluate((selectors) => selectors.map((s) => {
    const box = document.querySelector(`form[data-auth-form=register] ${s}`).getBoundingClientRect();
    return Math.round((box.top + window.scrollY) * 10) / 10;
  }), BELOW);
}

// Types `value` into the field, taps the next box as a person would, and waits for the answer.
async function answerOf(page, field, value, next) {
  const hint = page.locator(`[data-check-result="${field}"]`);
  await page.evaluate((f) => { document.querySelector(`[data-check-result="${f}"]`).textContent = ''; }, field);
  await page.locator(`input[name=${field}]`).fill(value);
  await page.locator(next).tap();
  await page.waitForFunction((f) => document.querySelector(`[data-check-result="${f}"]`).textContent !== '', field);
  const text = await hint.textContent();
  const lines = await hint.evaluate((el) => Math.round(el.getBoundingClientRect().height /
    parseFloat(getComputedStyle(el).lineHeight)));
  return { text, lines };
}

async function registrationChecksHoldStill(site, browser) {
  const visitor = await Visitor.open(browser, 'visitor on a phone', { viewport: PHONE, hasTouch: true, isMobile: true });
  const { page } = visitor;
  try {
    await page.goto(site.url('/register?lang=en'));
    const before = await boxTops(page);
    const answers = [
      ['username', MEMBER.name, 'input[name=email]', /taken/],
      ['username', 'harbour_pilot_7', 'input[name=email]', /available/],
      // Too long for a user name: the refusal wraps over several lines on a phone.
      ['username', 'h'.repeat(30), 'input[name=email]', /too long/],
      ['email', MEMBER.email, 'input[name=password]', /already registered/],
      ['email', 'pilot@harbour.example', 'input[name=password]', /available/],
      ['email', 'no-dot@harbour', 'input[name=password]', /not valid/],
    ];
    let wrapped = 0;
    for (const [field, value, next, says] of answers) {
      const answer = await answerOf(page, field, value, next);
      assert.match(answer.text, says, `${field} ${value}`);
      if (answer.lines > 1) ++wrapped;
      assert.deepEqual(await boxTops(page), before,
        `the boxes below moved when the ${field} check answered "${answer.text}" (${answer.lines} lines)`);
    }
    assert.ok(wrapped >= 1, 'a refusal wraps over more than one line at 390px');
    visitor.assertClean();
  } finally {
    await visitor.close();
  }
}

module.exports = { registrationChecksHoldStill };
