'use strict';
// A picture two posts show, and a picture that is gone before its post is saved: a member trashes
// both posts in his member centre and restores the first, and its picture loads for him and for a
// visitor, also once another member who held the same file has deleted his copy; a member
// publishes a post whose picture was collected meanwhile and is told which file to upload again.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { Visitor, inspect } = require('../lib/browser');
const { registerThroughForm } = require('./member');

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A w × 8 picture in one colour no other journey uses.
function png(w, shade) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(8, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 3, shade)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(8).fill(row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', pixels), pngChunk('IEND', Buffer.alloc(0))]);
}

// Uploads the picture through the site's endpoint, as the editor does; its row id, key and address.
async function upload(member, name, bytes) {
  return member.page.evaluate(async ([fileName, data]) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(data)], { type: 'image/png' }), fileName);
    const answer = await (await fetch('/api/v1/attach/upload', {
      method: 'POST', body: form, headers: { 'X-CSRF-Token': token },
    })).json();
    if (!answer.success) throw new Error(JSON.stringify(answer));
    return { id: String(answer.data.id), key: answer.data.attach_key, url: answer.data.public_url };
  }, [name, [...bytes]]);
}

async function publish(member, title, body) {
  const answer = await member.page.evaluate(([t, b]) => window.NB.post('/api/v1/post', new URLSearchParams({
    title: t, body: b, board_id: '1', post_type: 'text',
  })), [title, body]);
  assert.equal(answer.success, true, JSON.stringify(answer));
  return String(answer.data.id);
}

// Clicks the member centre's button of the post (delete, or restore in the trash view) and waits
// for the answer and the reload after it.
async function ownAction(site, member, post, filter, expected) {
  const { page } = member;
  await page.goto(site.url(`/user/posts${filter}`));
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/post/batch');
  const reloaded = page.waitForEvent('framenavigated', (frame) => frame === page.mainFrame());
  await page.locator(`li[data-post-id="${post}"] button[data-member-action]`).click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
  assert.equal(body.message, expected);
  await reloaded;
  await page.waitForLoadState('load');
}

// Opens the thread and waits until its picture has loaded with the width it was given.
async function pictureLoads(site, visitor, post, width) {
  await visitor.page.goto(site.url(`/topic/${post}?lang=en`));
  const img = visitor.page.locator('.thread-body img').first();
  await img.scrollIntoViewIfNeeded();
  await visitor.page.waitForFunction((w) => {
    const shown = document.querySelector('.thread-body img');
    return shown && shown.complete && shown.naturalWidth === w;
  }, width, { timeout: 20000 });
}

async function restoredPostShowsSharedPicture(site, member, guest) {
  const picture = await upload(member, 'quay.png', png(28, 0x4b));
  const body = `The quay at low water:\n\n![quay](${picture.url})`;
  const first = await publish(member, 'The quay at dawn', body);
  const second = await publish(member, 'The quay at dusk', body);

  member.page.on('dialog', (dialog) => dialog.accept());
  await ownAction(site, member, first, '', 'Deleted 1 post.');
  await ownAction(site, member, second, '', 'Deleted 1 post.');
  await ownAction(site, member, first, '?status=hidden', 'Restored 1 post.');

  await pictureLoads(site, member, first, 28);
  await pictureLoads(site, guest, first, 28);
  await inspect(guest, 'restored-shared-picture', 'en');
}

// Another member holds a row of the same stored file (as second uploads of the same bytes were
// once kept) while the member trashes his post and restores it; then the other member's row is
// deleted and purged: the restored post's picture still loads for a visitor.
async function pictureOutlivesOtherHolder(site, member, guest) {
  const picture = await upload(member, 'beacon.png', png(26, 0x6e));
  site.sql("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, created_at) " +
    "VALUES ('beacon_ole', '', 'x', 'Ole', 'beacon_ole', 1, 1)");
  site.sql('INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, public_url, ' +
    'thumb_url, mime, ext, bytes, sha256, status, created_at, updated_at) SELECT u.id, a.driver, ' +
    "'local_beacon_ole', a.filename, a.storage_path, a.public_url, a.thumb_url, a.mime, a.ext, a.bytes, " +
    "a.sha256, 1, a.created_at, a.updated_at FROM nb_attachments a JOIN nb_users u ON u.username = 'beacon_ole' " +
    `WHERE a.id = ${picture.id}`);
  const post = await publish(member, 'The harbour beacon', `The beacon at dusk:\n\n![beacon](${picture.url})`);
  await ownAction(site, member, post, '', 'Deleted 1 post.');
  await ownAction(site, member, post, '?status=hidden', 'Restored 1 post.');
  site.sql("DELETE FROM nb_attachments WHERE attach_key = 'local_beacon_ole'");
  await pictureLoads(site, guest, post, 26);
}

async function editorNamesGoneFile(site, member) {
  const picture = await upload(member, 'buoy.png', png(30, 0x2d));
  // The collector took it between the upload and the save.
  site.sql(`DELETE FROM nb_attachments WHERE id = ${picture.id}`);
  const { page } = member;
  await page.goto(site.url('/post'));
  const form = page.locator('[data-editor-form]');
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill('The red buoy');
  await form.locator('textarea[name=body]').fill(`The buoy off the harbour wall:\n\n![buoy](${picture.url})`);
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/post');
  await form.locator('button[type=submit]').click();
  const answer = await (await answered).json();
  assert.equal(answer.success, true, JSON.stringify(answer));
  assert.deepEqual(answer.data.missing_files, [picture.url]);

  const notice = form.locator('[data-editor-message] [data-missing-notice]');
  await notice.waitFor();
  assert.equal((await notice.innerText()).trim(), 'Saved, but these files no longer exist; upload them again');
  assert.ok((await form.locator('[data-editor-message]').innerText()).includes(picture.url),
    'the notice names the file');
  assert.match(page.url(), /\/post$/, 'the author stays in the editor');
  // A second save edits the post just made instead of making another.
  assert.equal(await form.getAttribute('action'), '/api/v1/post/update');
  await inspect(member, 'editor-missing-file', 'en');
}

async function sharedFilesJourney(site, browser) {
  // Earlier journeys have used up this address's sign-ins and registrations for a while.
  await site.restart();
  const member = await Visitor.open(browser, 'shared-files-member');
  const guest = await Visitor.open(browser, 'shared-files-guest');
  try {
    await registerThroughForm(site, member.page, {
      name: 'quay_nils', email: 'nils@example.com', password: 'quay-pass-42',
    });
    await restoredPostShowsSharedPicture(site, member, guest);
    await pictureOutlivesOtherHolder(site, member, guest);
    await editorNamesGoneFile(site, member);
    guest.assertClean();
  } finally {
    await member.close();
    await guest.close();
  }
}

module.exports = { sharedFilesJourney, png, upload };
