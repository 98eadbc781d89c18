'use strict';
// Attachments in an S3-compatible store on plain http (s3rver on loopback): a member's upload
// goes to the store through the upload API, its picture shows in the member centre from the
// store's own origin, the page may reach that origin, and the download is saved under the
// file's own name, not the object's.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Visitor } = require('../lib/browser');
const { env, waitFor } = require('../lib/site');
const { solveCaptcha, MEMBER } = require('./member');

// A 2x2 red PNG.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==',
  'base64');
const NAME = 'Harbour map – 2026.png';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startStore() {
  const port = await freePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nb-s3rver-'));
  const bin = path.join(env.source(), 'tests/support/s3rver/node_modules/s3rver/bin/s3rver.js');
  const child = spawn(process.execPath, [bin, '--address', '127.0.0.1', '--port', String(port),
    '--directory', dir, '--silent'], { stdio: 'ignore' });
  const endpoint = `http://127.0.0.1:${port}`;
  await waitFor('s3rver to answer', async () => {
    try { return (await fetch(`${endpoint}/forum`, { method: 'PUT' })).ok; } catch { return false; }
  });
  return { endpoint, stop: () => { child.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); } };
}

async function signInMember(site, member) {
  const { page } = member;
  await page.goto(site.url('/login'));
  const form = page.locator('[data-auth-form=login]');
  await form.locator('input[name=username]').fill(MEMBER.name);
  await form.locator('input[name=password]').fill(MEMBER.password);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.member-menu').waitFor();
}

// The upload API's three steps, as the editor takes them: init and merge from the page, the
// bytes straight to the store's presigned address.
async function uploadToStore(page) {
  const call = (pathName, body) => page.evaluate(async ([p, b]) => {
    const token = document.querySelector('meta[name="csrf-token"]').getAttribute('content');
    const res = await fetch(p, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': token },
      body: JSON.stringify(b),
    });
    return res.json();
  }, [pathName, body]);
  const started = await call('/api/v1/attach/init', { filename: NAME, size_bytes: PICTURE.length });
  assert.equal(started.success, true, JSON.stringify(started));
  const target = started.data.upload_urls[0];
  const put = await fetch(target.upload_url, { method: 'PUT', headers: target.headers, body: PICTURE });
  assert.equal(put.status, 200);
  const merged = await call('/api/v1/attach/merge', { task_id: started.data.task_id, filename: NAME });
  assert.equal(merged.success, true, JSON.stringify(merged));
  return merged.data;
}

async function objectStoreJourney(site, browser) {
  const store = await startStore();
  const settings = {
    attach_driver: 'r2', r2_access_key_id: 'S3RVER', r2_secret_access_key: 'S3RVER',
    r2_bucket: 'forum', r2_endpoint: store.endpoint, r2_region: 'us-east-1', r2_public_url: '',
  };
  for (const [k, v] of Object.entries(settings)) {
    site.sql(`REPLACE INTO nb_settings (k, v) VALUES ('${k}', '${v}')`);
  }
  await site.restart();  // settings read afresh; the sign-in limiter starts again
  const member = await Visitor.open(browser, 'store-member', { acceptDownloads: true });
  const { page } = member;
  try {
    await signInMember(site, member);
    const uploaded = await uploadToStore(page);

    // The picture shows from the store's own origin under the page's policy: its pixels arrive.
    const width = await page.evaluate((src) => new Promise((resolve) => {
      const img = document.createElement('img');
      img.alt = 'map';
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve(0);
      img.src = src;
      document.body.appendChild(img);
    }), uploaded.signed_url);
    assert.ok(uploaded.signed_url.startsWith(`${store.endpoint}/forum/`), uploaded.signed_url);
    assert.equal(width, 2);

    // The page's policy lets scripts reach the store's plain-http origin.
    member.expect('/forum');
    const reached = await page.evaluate(async (origin) => {
      try { await fetch(`${origin}/forum`, { mode: 'no-cors' }); return 'reached'; } catch (err) { return String(err); }
    }, store.endpoint);
    assert.equal(reached, 'reached');

    // The download is saved under the file's own name.
    const saving = page.waitForEvent('download');
    await page.evaluate((href) => { window.location.href = href; }, `/download/${uploaded.id}`);
    const download = await saving;
    assert.equal(download.suggestedFilename(), NAME);
    assert.deepEqual(fs.readFileSync(await download.path()), PICTURE);
    member.assertClean();
  } finally {
    await member.close();
    site.sql("UPDATE nb_settings SET v = 'local' WHERE k = 'attach_driver'");
    await site.restart();
    store.stop();
  }
}

module.exports = { objectStoreJourney };
