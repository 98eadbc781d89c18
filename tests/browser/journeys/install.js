'use strict';
// The operator's first run: the wizard clicked through as a person would, then a restart.
const assert = require('node:assert/strict');
const { Visitor, inspect, assertNoHanText } = require('../lib/browser');

const ADMIN = { name: 'siteadmin', password: 'admin-pass-123', email: 'admin@example.com' };
const AXE_SOURCE = require.resolve('axe-core/axe.min.js');

// The agreement scrolls in its box, so the box is in the tab order in every browser (not only
// in those that let the keyboard into any scrolling box), is named, shows the focus, and the
// arrow keys scroll it.
async function agreementByKeyboard(page) {
  const terms = page.locator('#terms');
  assert.equal(await terms.getAttribute('tabindex'), '0', 'the agreement box is in the tab order');
  const sizes = await terms.evaluate((el) => ({ scroll: el.scrollHeight, shown: el.clientHeight }));
  assert.ok(sizes.scroll > sizes.shown, `the agreement scrolls in its box: ${JSON.stringify(sizes)}`);
  const named = await terms.evaluate((el) => {
    window.axe.setup(document);
    try { return window.axe.commons.text.accessibleText(el); } finally { window.axe.teardown(); }
  });
  assert.equal(named.trim(), 'Product agreement');
  assert.equal(await terms.getAttribute('role'), 'region');

  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  let presses = 0;
  while (!await terms.evaluate((el) => el === document.activeElement)) {
    assert.ok(++presses <= 5, 'Tab reaches the agreement box right after the language choice');
    await page.keyboard.press('Tab');
  }
  assert.ok(await terms.evaluate((el) => {
    const style = getComputedStyle(el);
    return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
  }), 'the focused agreement box shows its focus');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((el) => el.scrollTop > 0, await terms.elementHandle());
  await page.keyboard.press('End');
  await page.waitForFunction((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
    await terms.elementHandle());

  await assertEveryScrollingBoxReachable(page);
}

async function assertEveryScrollingBoxReachable(page) {
  const unreachable = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['scrollable-region-focusable'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ')));
  });
  assert.deepEqual(unreachable, [], 'scrolling boxes the keyboard cannot reach');
}

async function installThroughWizard(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const { page } = operator;
  await operator.context.addInitScript({ path: AXE_SOURCE });
  try {
    await page.goto(site.url('/'));
    assert.equal(new URL(page.url()).pathname, '/install');
    await page.locator('#terms h3, #terms p').first().waitFor();
    await inspect(operator, 'install-welcome', 'en');
    await agreementByKeyboard(page);

    await page.locator('#terms-accept').check();
    // A wrong setup token is refused on the welcome step itself.
    await page.locator('#install-token').fill('not-the-setup-token');
    await page.locator('#welcome-next').click();
    await page.locator('#welcome-msg:not(.hidden)').waitFor();
    assert.match(await page.locator('#panel-database').getAttribute('class'), /\bhidden\b/);
    await page.locator('#install-token').fill(site.setupToken());
    await page.locator('#install-token').press('Enter');

    // The database step: every value typed, the form sent with Enter.
    await page.locator('#panel-database:not(.hidden)').waitFor();
    const db = site.db;
    await page.locator('#db_host').fill(db.host);
    await page.locator('#db_port').fill(String(db.port));
    await page.locator('#db_user').fill(db.user);
    await page.locator('#db_pass').fill(db.password);
    await page.locator('#db_name').fill(site.database);
    await page.locator('#db_site_name').fill('Browser Test Forum');
    await page.locator('#db_site_name').press('Enter');

    await page.locator('#panel-import:not(.hidden)').waitFor();
    await page.locator('#import-run').click();
    await page.locator('#import-next:not(.hidden)').waitFor();
    await assertNoHanText(page);
    // The import's record list scrolls: the keyboard reaches it too.
    await page.locator('#import-records:not(.hidden)').waitFor();
    assert.equal(await page.locator('#import-records').getAttribute('tabindex'), '0');
    await assertEveryScrollingBoxReachable(page);
    await page.locator('#import-next').click();

    await page.locator('#panel-admin:not(.hidden)').waitFor();
    assert.equal(await page.locator('#site_name').inputValue(), 'Browser Test Forum');
    await page.locator('#admin_username').fill(ADMIN.name);
    await page.locator('#admin_email').fill(ADMIN.email);
    // The server's password rule reads in the wizard's language.
    await page.locator('#admin_password').fill('abc');
    await page.locator('#admin_password2').fill('abc');
    await page.locator('#admin_password2').press('Enter');
    await page.locator('#admin-msg', { hasText: 'A password needs at least 6 characters' }).waitFor();
    await assertNoHanText(page);
    await page.locator('#admin_password').fill(ADMIN.password);
    await page.locator('#admin_password2').fill(ADMIN.password);
    await inspect(operator, 'install-admin', 'en');
    await page.locator('#admin_password2').press('Enter');

    await page.locator('#panel-done:not(.hidden)').waitFor();
    assert.notEqual((await page.locator('#done-msg').textContent()).trim(), '');
    await assertNoHanText(page);
    operator.assertClean();
  } finally {
    await operator.close();
  }
}

module.exports = { installThroughWizard, ADMIN };
