'use strict';
// Two members put the same picture in their posts while another session of the database holds
// their rows of the picture: the first upload gives up with an error, the second is stored once the row
// is free and its post shows the picture; the first member tries again and hers shows it too.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawn } = require('node:child_process');
const { Visitor, inspect } = require('../lib/browser');
const { env, waitFor } = require('../lib/site');
const { registerThroughForm } = require('./member');

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A 36 × 8 picture in a colour no other journey uses.
function picture() {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(36, 0);
  header.writeUInt32BE(8, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(36 * 3, 0x3c)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(8).fill(row)));
  const buffer = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', pixels), pngChunk('IEND', Buffer.alloc(0))]);
  return { name: 'lighthouse.png', mimeType: 'image/png', buffer };
}

// The key of a member's row of the picture: its own, keyed with the site's secret.
function rowKeyOf(site, file, userId) {
  const secret = JSON.parse(fs.readFileSync(path.join(site.dir, 'config.json'), 'utf8')).app.secret;
  const content = `local_${crypto.createHash('sha256').update(file.buffer).digest('hex').slice(0, 16)}`;
  const digest = crypto.createHmac('sha256', secret)
    .update(`attach-row-key\n${content}\n${userId}`).digest('hex');
  return `local_${digest.slice(0, 16)}`;
}

// Another session of the site's database that writes a row under each key and keeps its
// transaction open until released.
async function holdRowKeys(site, keys) {
  const db = env.db();
  const child = spawn('mariadb', ['--no-defaults', '-h', db.host, '-P', String(db.port), '-u', db.user,
    '--batch', site.database], { stdio: ['pipe', 'ignore', 'inherit'], env: { ...process.env, MYSQL_PWD: db.password } });
  child.stdin.write('START TRANSACTION;\n' +
    `INSERT INTO nb_attachments (user_id, attach_key) VALUES ${keys.map((key) => `(999, '${key}')`).join(', ')};\n`);
  await waitFor('the other session to hold the key', () => Number(site.value(
    "SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_rows_modified > 0 AND trx_query IS NULL")) > 0);
  return () => {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.end('ROLLBACK;\n');
    return ended;
  };
}

async function register(site, member, name) {
  await registerThroughForm(site, member.page, { name, email: `${name}@example.com`, password: 'lighthouse-42' });
}

async function openEditor(site, page) {
  await page.goto(site.url('/post'));
  await page.locator('[data-attach-pick]').waitFor();
  await page.locator('[data-editor-form] select[name=board_id]').selectOption({ index: 1 });
}

// Gives the picker the file; the upload runs on while the caller goes on.
async function startUpload(page, file) {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('[data-attach-pick]').click();
  await (await chooser).setFiles(file);
}

async function uploaded(page, file) {
  await page.waitForFunction((name) => document.querySelector('textarea[name=body]').value.includes(`![${name}](`),
    file.name, { timeout: 20000 });
  assert.match(await page.locator('[data-attach-status]').textContent(), /Uploaded/);
}

// Publishes the post and waits until its picture has loaded with the width it was given.
async function publishAndSee(page, title) {
  const form = page.locator('[data-editor-form]');
  await form.locator('input[name=title]').fill(title);
  await form.locator('button[type=submit]').click();
  await page.waitForURL(/\/topic\/\d+/);
  await page.locator('.thread-body img').first().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => [...document.querySelectorAll('.thread-body img')]
    .every((img) => img.complete && img.naturalWidth === 36), null, { timeout: 20000 });
}

async function uploadRaceJourney(site, browser) {
  const lena = await Visitor.open(browser, 'lena');
  const omar = await Visitor.open(browser, 'omar');
  let release = null;
  try {
    lena.page.on('filechooser', () => {});
    omar.page.on('filechooser', () => {});
    await register(site, lena, 'race_lena');
    await register(site, omar, 'race_omar');
    await openEditor(site, lena.page);
    await openEditor(site, omar.page);

    const file = picture();
    const idOf = (name) => site.value(`SELECT id FROM nb_users WHERE username = '${name}'`);
    release = await holdRowKeys(site, [rowKeyOf(site, file, idOf('race_lena')),
      rowKeyOf(site, file, idOf('race_omar'))]);
    const lenaAnswered = lena.page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/attach/upload',
      { timeout: 30000 });
    await startUpload(lena.page, file);
    await new Promise((resolve) => setTimeout(resolve, 1700));
    await startUpload(omar.page, file);

    // Lena's upload waits longer than the server does and is refused; the key comes free as
    // soon as the server has answered her (Omar's upload, 1.7 s behind, still waits), whatever
    // her page takes to show it on a loaded machine.
    await lenaAnswered;
    await release();
    release = null;
    await lena.page.locator('[data-attach-pick]:not([disabled])').waitFor({ timeout: 20000 });
    const refused = await lena.page.locator('[data-attach-status]').textContent();
    assert.doesNotMatch(refused, /Uploaded/, 'the first upload is refused');
    assert.equal(await lena.page.locator('textarea[name=body]').inputValue(), '');

    await uploaded(omar.page, file);
    await publishAndSee(omar.page, 'The lighthouse at dusk');
    await inspect(omar, 'upload-race-post', 'en');

    await startUpload(lena.page, file);
    await uploaded(lena.page, file);
    await publishAndSee(lena.page, 'The same lighthouse');
    await inspect(lena, 'upload-race-retry', 'en');
  } finally {
    if (release) await release();
    await lena.close();
    await omar.close();
  }
}

module.exports = { uploadRaceJourney };
