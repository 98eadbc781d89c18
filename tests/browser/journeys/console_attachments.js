'use strict';
// The operator picks two attachments on the console's attachment list, moves them to the trash
// in one batch, then picks one of them again and restores it to a member named in the prompt.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');
const { ADMIN } = require('./install');

function addAttachment(site, ownerId, key) {
  site.sql("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, public_url, " +
    "thumb_url, mime, ext, bytes, status, created_at, updated_at) VALUES " +
    `(${ownerId}, 'local', '${key}', '${key}.pdf', '', '', '', 'application/pdf', 'pdf', 4096, 1, ` +
    'UNIX_TIMESTAMP(), UNIX_TIMESTAMP())');
  return String(site.value(`SELECT id FROM nb_attachments WHERE attach_key = '${key}'`));
}

async function batch(page, op) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/admin/attach/batch');
  await page.locator(`[data-attach-batch] button[data-attach-op=${op}]`).click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  return body;
}

async function attachmentsJourney(site, browser) {
  // Earlier journeys have used up the sign-ins one address may make in a quarter of an hour; a
  // restart starts the limiter afresh.
  await site.restart();
  const ownerId = String(site.value(`SELECT id FROM nb_users WHERE username = '${ADMIN.name}'`));
  const first = addAttachment(site, ownerId, 'journey-batch-1');
  const second = addAttachment(site, ownerId, 'journey-batch-2');
  const status = (id) => String(site.value(`SELECT status FROM nb_attachments WHERE id = ${id}`));

  const operator = await Visitor.open(browser, 'attachments-operator');
  const { page } = operator;
  page.on('dialog', (dialog) => (dialog.type() === 'prompt' ? dialog.accept(ADMIN.name) : dialog.accept()));
  try {
    await signIn(site, operator);
    await page.locator('.admin-nav a[href="/admin/attachments"]').click();
    await page.waitForURL(site.url('/admin/attachments'));
    await page.locator(`input[data-attach-pick="${first}"]`).check();
    await page.locator(`input[data-attach-pick="${second}"]`).check();
    await inspect(operator, 'console-attachments-batch', 'en');

    const trashed = await batch(page, 'delete');
    assert.equal(trashed.data.count, 2);
    assert.equal(status(first), '0');
    assert.equal(status(second), '0');
    // The rows stay listed with their new state, so the move can be undone from here.
    for (const id of [first, second]) {
      await page.locator(`tr[data-attach-id="${id}"].is-trashed [data-attach-state]`, { hasText: 'In the trash' }).waitFor();
    }

    await page.locator(`input[data-attach-pick="${second}"]`).check();
    const restored = await batch(page, 'restore');
    assert.equal(restored.data.count, 1);
    assert.equal(restored.message, `1 restored to @${ADMIN.name}.`);
    await page.locator(`tr[data-attach-id="${second}"]:not(.is-trashed) [data-attach-state]`, { hasText: 'In use' }).waitFor();
    await page.locator('[data-admin-message]', { hasText: `@${ADMIN.name}` }).waitFor();
    assert.equal(status(first), '0');
    assert.equal(status(second), '1');
    assert.equal(String(site.value(`SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_restore' AND target_id = ${second}`)), '1');
    operator.assertClean();
  } finally {
    await operator.close();
  }
}

module.exports = { attachmentsJourney };
