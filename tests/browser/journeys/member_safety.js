'use strict';
// What a member's content may do to other people's screens, and what a restore gives back: a
// comment dressed as the site's own cookie banner stays inside the post, and an image in a post
// the console hid and restored is seen again by a visitor.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { Visitor, inspect } = require('../lib/browser');
const { registerThroughForm } = require('./member');

const OVERLAY = '<div class="cookie-consent" style="top:0;bottom:0;left:0;right:0;max-width:none">' +
  '<a href="/login">Your session ended. Sign in again</a></div>';

// A small opaque PNG (w × h, one colour), so that a loaded picture has a natural width above 1.
function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; header[9] = 2;  // 8-bit RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 3, 0x40)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(h).fill(row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// The comment a visitor reads is laid out inside the thread: it is not fixed to the window and
// does not lie over the page's corners.
async function overlayStaysInItsPost(site, browser) {
  const author = site.value("SELECT id FROM nb_users ORDER BY id LIMIT 1");
  site.sql('INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, created_at, updated_at) ' +
    `VALUES (1, ${author}, 'text', 'Harbour cookies', 'harbour-cookies', 'Read below.', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())`);
  const id = String(site.value("SELECT id FROM nb_posts WHERE slug = 'harbour-cookies'"));
  site.sql(`INSERT INTO nb_comments (post_id, user_id, body, status, created_at) VALUES (${id}, ${author}, '${OVERLAY}', 1, UNIX_TIMESTAMP())`);
  site.sql(`UPDATE nb_posts SET comment_count = 1 WHERE id = ${id}`);

  const visitor = await Visitor.open(browser, 'overlay-visitor');
  try {
    const { page } = visitor;
    await page.goto(site.url(`/topic/${id}?lang=en`));
    const link = page.locator('a', { hasText: 'Your session ended. Sign in again' });
    await link.waitFor();
    const measured = await link.evaluate((a) => {
      const box = a.parentElement;
      const style = getComputedStyle(box);
      const corners = [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3]];
      return {
        position: style.position,
        className: box.className,
        coversCorner: corners.some(([x, y]) => box.contains(document.elementFromPoint(x, y))),
        coversWindow: box.getBoundingClientRect().width >= innerWidth && box.getBoundingClientRect().height >= innerHeight,
      };
    });
    assert.notEqual(measured.position, 'fixed');
    assert.equal(measured.className, '');
    assert.equal(measured.coversCorner, false, 'the comment lies over a corner of the window');
    assert.equal(measured.coversWindow, false);
    await inspect(visitor, 'thread-overlay-comment', 'en');
    visitor.assertClean();
  } finally {
    await visitor.close();
  }
}

async function registerWriter(site, member) {
  await registerThroughForm(site, member.page, {
    name: 'dora_s', email: 'dora@example.com', password: 'dora-pass-42',
  });
}

// Sends a picture and a post that shows it through the site's own endpoints; the post's id and
// the picture's address.
async function postWithPicture(member) {
  return member.page.evaluate(async (bytes) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const file = new FormData();
    file.append('file', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), 'pier.png');
    const uploaded = await (await fetch('/api/v1/attach/upload', {
      method: 'POST', body: file, headers: { 'X-CSRF-Token': token },
    })).json();
    if (!uploaded.success) throw new Error(JSON.stringify(uploaded));
    const url = uploaded.data.public_url;
    const form = new URLSearchParams({
      title: 'The old pier at low tide', board_id: '1', post_type: 'text', _csrf: token,
      body: `The pier, seen from the beach:\n\n![pier](${url})\n\nMore pictures to come.`,
    });
    const created = await (await fetch('/api/v1/post', { method: 'POST', body: form })).json();
    if (!created.success) throw new Error(JSON.stringify(created));
    return { id: String(created.data.id), url };
  }, [...png(24, 16)]);
}

// The visitor's browser loads the picture's pixels (or not).
async function pictureWidth(page, url) {
  return page.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(0);
    img.src = `${src}${src.includes('?') ? '&' : '?'}t=${Date.now()}`;
  }), url);
}

async function clickAndAnswer(page, button, apiPath) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === apiPath);
  await button.click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
}

async function restoredPictureIsSeenAgain(site, browser) {
  // Earlier journeys have used up this address's sign-ins and registrations for a while.
  await site.restart();
  const { signIn } = require('./console');
  const writer = await Visitor.open(browser, 'picture-writer');
  const operator = await Visitor.open(browser, 'restore-operator');
  const guest = await Visitor.open(browser, 'picture-guest');
  operator.page.on('dialog', (dialog) => dialog.accept());
  try {
    await registerWriter(site, writer);
    const { id, url } = await postWithPicture(writer);
    const path = new URL(url, site.url('/')).pathname;
    guest.expect(path);
    await guest.page.goto(site.url(`/topic/${id}?lang=en`));
    assert.ok(await pictureWidth(guest.page, url) > 1, 'the picture shows before the post is hidden');

    await signIn(site, operator);
    await operator.page.goto(site.url('/admin/posts'));
    const row = operator.page.locator(`tr[data-post-id="${id}"]`);
    await clickAndAnswer(operator.page, row.locator('button[data-op=hide]'), '/api/v1/admin/post');
    await row.locator('button[data-op=restore]').waitFor();
    assert.equal(await pictureWidth(guest.page, url), 0, 'a hidden post\'s picture is not served');

    await operator.page.goto(site.url('/admin/trash'));
    const trashed = operator.page.locator(`tr[data-post-id="${id}"]`);
    await clickAndAnswer(operator.page, trashed.locator('button[data-op=restore]'), '/api/v1/admin/trash');
    await trashed.waitFor({ state: 'detached' });

    await guest.page.goto(site.url(`/topic/${id}?lang=en`));
    assert.ok(await pictureWidth(guest.page, url) > 1, 'the restored post\'s picture shows again');
    assert.equal(String(site.value(`SELECT CONCAT(status, '/', trash_post_id) FROM nb_attachments WHERE filename = 'pier.png'`)), '1/0');
    operator.assertClean();
    writer.assertClean();
  } finally {
    await writer.close();
    await operator.close();
    await guest.close();
  }
}

async function memberSafetyJourney(site, browser) {
  await overlayStaysInItsPost(site, browser);
  await restoredPictureIsSeenAgain(site, browser);
}

module.exports = { memberSafetyJourney };
