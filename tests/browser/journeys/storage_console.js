'use strict';
// The operator opens the storage settings, enters object-store credentials and saves: the page
// then shows the secrets only masked, a save of the page as shown keeps them, and the local
// storage test answers. The attachment list opens from the console navigation.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

const SECRET = 'journey-secret-value';

async function saveStorage(page) {
  const saved = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/attach-storage');
  const reloaded = page.waitForEvent('load');
  await page.locator('form[data-storage-form] button[type=submit]').click();
  const body = await (await saved).json();
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;  // the form reloads the page after a successful save
}

async function storageJourney(site, browser) {
  // The image host's base is judged when the settings are saved; a loopback base the operator
  // allows in config.json keeps the journey off DNS. The journeys before this one have used up
  // the sign-ins one address may make in a quarter of an hour; the restart that reads the
  // configuration also starts the limiter afresh.
  const configFile = path.join(site.dir, 'config.json');
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  config.upload = { ...(config.upload || {}), private_hosts_allowed: ['127.0.0.1:9'] };
  fs.writeFileSync(configFile, JSON.stringify(config));
  await site.restart();
  const operator = await Visitor.open(browser, 'operator');
  const { page } = operator;
  try {
    await signIn(site, operator);
    await page.locator('.admin-nav a[href="/admin/attach-storage"]').click();
    await page.waitForURL(site.url('/admin/attach-storage'));
    const form = page.locator('form[data-storage-form]');
    await form.locator('input[name=quarnel_api_base]').fill('http://127.0.0.1:9/');
    await form.locator('input[name=r2_endpoint]').fill('https://s3.example.test/');
    await form.locator('input[name=r2_bucket]').fill('forum');
    await form.locator('input[name=r2_access_key_id]').fill('AKIDJOURNEY');
    await form.locator('input[name=r2_secret_access_key]').fill(SECRET);
    await inspect(operator, 'console-storage', 'en');
    await saveStorage(page);
    await page.locator('input[name=r2_secret_access_key][value="jo****ue"]').waitFor({ state: 'attached' });
    assert.equal((await page.content()).includes(SECRET), false, 'the secret never comes back');
    assert.equal(await form.locator('input[name=r2_endpoint]').inputValue(), 'https://s3.example.test');

    // The page saved as shown keeps the stored secrets.
    await saveStorage(page);
    assert.equal(site.value("SELECT v FROM nb_settings WHERE k = 'r2_secret_access_key'"), SECRET);
    assert.equal(site.value("SELECT v FROM nb_settings WHERE k = 'r2_access_key_id'"), 'AKIDJOURNEY');

    const tested = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/attach-storage');
    await form.locator('button[data-storage-test=local]').click();
    const answer = await (await tested).json();
    assert.equal(answer.success, true, JSON.stringify(answer));
    await page.locator('[data-admin-message]', { hasText: 'Local storage is writable' }).waitFor();

    await page.locator('.admin-nav a[href="/admin/attachments"]').click();
    await page.waitForURL(site.url('/admin/attachments'));
    await inspect(operator, 'console-attachments', 'en');
  } finally {
    await operator.close();
  }
}

module.exports = { storageJourney };
