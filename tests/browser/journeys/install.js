'use strict';
// The operator's first run: the wizard clicked through as a person would, then a restart.
const assert = require('node:assert/strict');
const { Visitor, inspect, assertNoHanText } = require('../lib/browser');

const ADMIN = { name: 'siteadmin', password: 'admin-pass-123', email: 'admin@example.com' };

async function installThroughWizard(site, browser) {
  const operator = await Visitor.open(browser, 'operator');
  const { page } = operator;
  try {
    await page.goto(site.url('/'));
    assert.equal(new URL(page.url()).pathname, '/install');
    await page.locator('#terms h3, #terms p').first().waitFor();
    await inspect(operator, 'install-welcome', 'en');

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
