'use strict';
// A member attaches pictures from the editor with each storage driver (the local disk, an S3
// store on moto, the image host's fake), reaching the upload button by keyboard, watching the
// progress bar and cancelling one upload; every picture of the thread then loads as it is
// scrolled into view.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const { once } = require('node:events');
const zlib = require('node:zlib');
const { spawn } = require('node:child_process');
const { Visitor, inspect } = require('../lib/browser');
const { waitFor } = require('../lib/site');
const { registerThroughForm } = require('./member');

const UPLOADER = { name: 'uploader_dana', email: 'dana@example.com', password: 'dana-pass-42' };
const MIB = 1024 * 1024;

// ---- Pictures --------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A width × height RGB picture in one colour; `padding` bytes of a private ancillary chunk
// (which every decoder skips) make it as large as a test needs.
function png(width, padding = 0, height = 8) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x5a)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(height).fill(row)));
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', header)];
  if (padding > 0) parts.push(pngChunk('nbPd', Buffer.alloc(padding, 0x61)));
  parts.push(pngChunk('IDAT', pixels), pngChunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

function picture(name, width, padding) {
  return { name, mimeType: 'image/png', buffer: png(width, padding) };
}

// ---- Outside stores on loopback --------------------------------------------------------------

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

// moto in server mode, with the bucket "forum".
async function startObjectStore() {
  const port = await freePort();
  const child = spawn('python3', ['-m', 'moto.server', '-H', '127.0.0.1', '-p', String(port)],
    { stdio: 'ignore' });
  const endpoint = `http://127.0.0.1:${port}`;
  await waitFor('the object store', async () => {
    try { return (await fetch(endpoint + '/')).status > 0; } catch { return false; }
  }, 30000);
  const bucket = await fetch(endpoint + '/forum', { method: 'PUT' });
  assert.equal(bucket.status, 200, 'the bucket is created');
  return { endpoint, stop: () => child.kill() };
}

// The image host's fake (a C++ tool of the test build); it prints its port first.
async function startImageHost() {
  const binary = process.env.NB_FAKE_IMAGE_HOST;
  assert.ok(binary, 'NB_FAKE_IMAGE_HOST is set by the test build');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await Promise.race([
    once(readline.createInterface({ input: child.stdout }), 'line'),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the image host fake did not start')), 20000)),
  ]);
  return { base: `http://127.0.0.1:${line.trim()}`, stop: () => child.stdin.end() };
}

function setSettings(site, values) {
  const rows = Object.entries(values).map(([k, v]) => `('${k}', '${v}')`).join(', ');
  site.sql(`REPLACE INTO nb_settings (k, v) VALUES ${rows}`);
}

// The image host is reached on loopback only when config.json allows it.
function allowLoopbackImageHost(site) {
  const file = path.join(site.dir, 'config.json');
  const config = JSON.parse(fs.readFileSync(file, 'utf8'));
  config.upload = { ...(config.upload || {}), private_hosts_allowed: ['127.0.0.1'] };
  fs.writeFileSync(file, JSON.stringify(config, null, 2), { mode: 0o600 });
}

// ---- The member's side -----------------------------------------------------------------------

async function registerUploader(site, member) {
  await registerThroughForm(site, member.page, UPLOADER);
}

// Records every value the upload's progress bar shows while it is visible.
async function recordProgress(page) {
  await page.evaluate(() => {
    const bar = document.querySelector('[data-attach-progress]');
    window.nbProgressSeen = [];
    new MutationObserver(() => { if (!bar.hidden) window.nbProgressSeen.push(bar.value); })
      .observe(bar, { attributes: true, attributeFilter: ['value'] });
  });
}

// Opens the file picker from the upload button (by keyboard when asked), gives it the file and
// waits for the Markdown of the stored file in the body.
async function attach(page, file, { keyboard = false } = {}) {
  const pick = page.locator('[data-attach-pick]');
  await pick.waitFor();
  const chooser = page.waitForEvent('filechooser');
  if (keyboard) await page.keyboard.press('Enter');
  else await pick.click();
  await (await chooser).setFiles(file);
  await page.waitForFunction((name) => document.querySelector('textarea[name=body]').value.includes(`![${name}](`),
    file.name);
  const status = await page.locator('[data-attach-status]').textContent();
  assert.match(status, /Uploaded/, `the upload of ${file.name} answers success`);
}

async function openEditor(site, member) {
  const { page } = member;
  await page.goto(site.url('/post'));
  await page.locator('[data-attach-pick]').waitFor();
  await page.locator('[data-editor-form] select[name=board_id]').selectOption({ index: 1 });
}

async function publish(page, title) {
  const form = page.locator('[data-editor-form]');
  await form.locator('input[name=title]').fill(title);
  await form.locator('button[type=submit]').click();
  await page.waitForURL(/\/topic\/\d+/);
}

// Scrolls through the thread and waits until every picture has loaded; the body's own pictures
// must have the widths that were uploaded.
async function assertPicturesLoad(page, widths) {
  await page.evaluate(async () => {
    for (let y = 0; y <= document.documentElement.scrollHeight; y += 300) {
      window.scrollTo(0, y);
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
  });
  await page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 1),
    null, { timeout: 20000 }).catch(async () => {
    const broken = await page.evaluate(() => [...document.images]
      .filter((img) => !(img.complete && img.naturalWidth > 1)).map((img) => img.outerHTML.slice(0, 200)));
    throw new Error(`pictures that never loaded on ${page.url()}:\n${broken.join('\n')}`);
  });
  const loaded = await page.locator('.thread-body img').evaluateAll((imgs) => imgs.map((img) => img.naturalWidth));
  assert.deepEqual(loaded, widths, 'the pictures of the post body');
}

// Keyboard: Tab from the body reaches the upload button, and Enter opens the picker.
async function localUploads(site, member) {
  const { page } = member;
  await openEditor(site, member);
  await page.locator('textarea[name=body]').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-attach-pick')), true,
    'Tab from the body reaches the upload button');
  await attach(page, picture('desk.png', 40), { keyboard: true });
  await inspect(member, 'editor-upload', 'en');
  await publish(page, 'Pictures on the local disk');

  // A comment that shows the same picture is added by script and loads as well.
  const src = await page.locator('.thread-body img').first().getAttribute('data-src');
  const form = page.locator('[data-comment-form]');
  await form.locator('textarea').fill(`Here it is again: ![desk.png](${src})`);
  await form.locator('button[type=submit]').click();
  await page.locator('.comment img').first().waitFor({ state: 'attached' });
  await assertPicturesLoad(page, [40]);
  assert.equal(await page.locator('.comment img').evaluate((img) => img.naturalWidth), 40,
    'the picture in the comment');
  await inspect(member, 'thread-pictures-local', 'en');
}

// A cancel while a chunk is under way stops the upload and leaves the body as it was.
async function cancelledUpload(page) {
  let held = null;
  await page.route('**/api/v1/attach/chunk', (route) => { held = route; });
  const chooser = page.waitForEvent('filechooser');
  await page.locator('[data-attach-pick]').click();
  await (await chooser).setFiles(picture('never.png', 30));
  await waitFor('the chunk to be sent', () => held !== null);
  assert.equal(await page.locator('[data-attach-progress]').isVisible(), true, 'the progress bar shows');
  await page.locator('[data-attach-cancel]').click();
  await page.locator('[data-attach-status]', { hasText: 'Upload cancelled.' }).waitFor();
  await page.unroute('**/api/v1/attach/chunk');
  await held.abort('aborted').catch(() => {});
  assert.equal(await page.locator('[data-attach-cancel]').isVisible(), false);
  assert.equal(await page.locator('textarea[name=body]').inputValue(), '', 'nothing was inserted');
}

async function objectStoreUploads(site, member, store) {
  setSettings(site, {
    attach_driver: 'r2', r2_access_key_id: 'test', r2_secret_access_key: 'testsecret',
    r2_bucket: 'forum', r2_endpoint: store.endpoint, r2_region: 'us-east-1',
  });
  await site.restart();
  const { page } = member;
  await openEditor(site, member);
  await cancelledUpload(page);
  await attach(page, picture('small.png', 24));
  // Over one chunk of 5 MiB: two chunks, and the bar shows the first one done.
  await recordProgress(page);
  await attach(page, picture('large.png', 64, 7 * MIB));
  const seen = await page.evaluate(() => window.nbProgressSeen);
  assert.ok(seen.some((v) => v > 50 && v < 100), `a value between the chunks (${seen.join(', ')})`);
  assert.equal(seen[seen.length - 1], 100);
  await publish(page, 'Pictures in the object store');
  await assertPicturesLoad(page, [24, 64]);
  await inspect(member, 'thread-pictures-s3', 'en');
}

async function imageHostUploads(site, member, host) {
  allowLoopbackImageHost(site);
  setSettings(site, {
    attach_driver: 'quarnel', quarnel_api_base: host.base, quarnel_api_token: 'image-host-token',
    quarnel_bucket: 'pics', quarnel_verified: '1',
  });
  await site.restart();
  const { page } = member;
  await openEditor(site, member);
  // Larger than the configuration's chunk hint of 2 MiB: the host takes it as one piece.
  await attach(page, picture('remote.png', 48, 3 * MIB));
  await publish(page, 'Pictures on the image host');
  await assertPicturesLoad(page, [48]);
  await inspect(member, 'thread-pictures-image-host', 'en');
}

async function uploadsJourney(site, browser) {
  // The test stores listen on plain http; whether the site's content policy admits such a store
  // is not this journey's question, so the browser does not apply the policy.
  const member = await Visitor.open(browser, 'uploader', { bypassCSP: true });
  // Turns on the browser's file-chooser interception before any key opens a picker: switched on
  // by the first listener, it would otherwise race the keyboard.
  member.page.on('filechooser', () => {});
  let store = null;
  let host = null;
  try {
    await registerUploader(site, member);
    await localUploads(site, member);
    store = await startObjectStore();
    await objectStoreUploads(site, member, store);
    host = await startImageHost();
    await imageHostUploads(site, member, host);
  } finally {
    await member.close();
    if (store) store.stop();
    if (host) host.stop();
    site.sql("REPLACE INTO nb_settings (k, v) VALUES ('attach_driver', 'local')");
    await site.restart();
  }
}

module.exports = { uploadsJourney, png, picture, attach, openEditor, publish, assertPicturesLoad };
