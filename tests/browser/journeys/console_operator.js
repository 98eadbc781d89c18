'use strict';
// The operator's everyday console work: a logo and a site icon uploaded on the appearance page
// and seen on the public home page, two posts hidden at once from the posts page, an ad
// scheduled with the date-time inputs and seen on its board, and every console page read on a
// phone without sideways scrolling.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { Visitor, inspect } = require('../lib/browser');
const { signIn } = require('./console');

// A PNG file of one colour, made here so that the test knows every pixel.
function solidPNG(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits per channel, RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const LOGO = solidPNG(120, 40, [200, 30, 40]);
const ICON = solidPNG(32, 32, [20, 140, 60]);

// The JSON answer of the next request to `apiPath`, taken as it passes (a page that reloads
// right after the answer would leave nothing to read later). Await the call before the action.
async function answerOf(page, apiPath) {
  const matches = (url) => url.pathname === apiPath;
  let resolve;
  const body = new Promise((done) => { resolve = done; });
  const handler = async (route) => {
    const res = await route.fetch();
    const json = await res.json();
    await route.fulfill({ response: res, json });
    resolve(json);
  };
  await page.route(matches, handler);
  return { body: body.finally(() => page.unroute(matches, handler).catch(() => {})) };
}

async function uploadBranding(site, operator) {
  const { page } = operator;
  await page.locator('.admin-nav a[href="/admin/appearance"]').click();
  await page.waitForURL(site.url('/admin/appearance'));
  const site_surface = page.locator('[data-logo-form] fieldset[data-logo-surface=site]');
  // A text mark first: the preview follows the fields before anything is saved.
  await site_surface.locator('[data-logo-text]').fill('Harbour');
  await site_surface.locator('[data-logo-field=icon]').fill('bx-anchor');
  await site_surface.locator('[data-logo-field=shape]').selectOption('circle');
  const preview = site_surface.locator('[data-logo-preview]');
  assert.equal((await preview.locator('.logo-text').textContent()).trim(), 'Harbour');
  assert.equal(await preview.locator('.logo-icon.logo-circle').isVisible(), true);

  const uploaded = await answerOf(page, '/api/v1/admin/logo-upload');
  await site_surface.locator('[data-logo-file]').setInputFiles({ name: 'harbour.PNG', mimeType: 'image/png', buffer: LOGO });
  const upload = await uploaded.body;
  assert.equal(upload.success, true, JSON.stringify(upload));
  assert.equal(upload.data.url, '/cache/logo/site_logo.png');
  assert.equal(await site_surface.locator('input[value=image]').isChecked(), true);
  await preview.locator('img').waitFor();
  await inspect(operator, 'console-logo', 'en');

  const saved = await answerOf(page, '/api/v1/admin/logo');
  const reloaded = page.waitForEvent('load');
  await page.locator('[data-logo-form] button[type=submit]').click();
  const body = await saved.body;
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;
  assert.equal(await page.locator('[data-logo-surface=site] [data-logo-image]').inputValue(), '/cache/logo/site_logo.png');

  const favicon = page.locator('form[data-favicon-form]');
  await favicon.locator('[data-favicon-file]').setInputFiles({ name: 'icon.png', mimeType: 'image/png', buffer: ICON });
  const iconAnswer = await answerOf(page, '/api/v1/admin/favicon');
  await favicon.locator('button[type=submit]').click();
  const icon = await iconAnswer.body;
  assert.equal(icon.success, true, JSON.stringify(icon));
  assert.equal(icon.data.custom, true);
  await favicon.locator('[data-favicon-clear]').waitFor();
  assert.equal(await favicon.locator('[data-favicon-preview]').getAttribute('src'), icon.data.href);
  operator.assertClean();
}

// The colour of the middle pixel of a loaded image of the page.
function middlePixel(page, selector) {
  return page.locator(selector).evaluate((img) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    return Array.from(context.getImageData(img.naturalWidth >> 1, img.naturalHeight >> 1, 1, 1).data);
  });
}

async function seeBranding(site, visitor) {
  const { page } = visitor;
  await page.goto(site.url('/'));
  const logo = page.locator('.site-header .site-logo img');
  await logo.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('.site-header .site-logo img');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.deepEqual(await logo.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [120, 40]);
  assert.deepEqual(await middlePixel(page, '.site-header .site-logo img'), [200, 30, 40, 255]);
  // The page links the icon with its revision; that address serves the uploaded bytes.
  const href = await page.locator('link[rel=icon]').getAttribute('href');
  assert.match(href, /^\/favicon\.ico\?v=\d+$/);
  assert.equal(await page.locator('link[rel=icon]').getAttribute('type'), 'image/png');
  const served = await fetch(site.url(href));
  assert.equal(served.headers.get('content-type'), 'image/png');
  assert.ok(Buffer.from(await served.arrayBuffer()).equals(ICON), 'the favicon serves the uploaded file');
  visitor.assertClean();
}

async function batchHide(site, operator) {
  const { page } = operator;
  const ids = ['seeded-post-7', 'seeded-post-8']
    .map((slug) => String(site.value(`SELECT id FROM nb_posts WHERE slug = '${slug}'`)));
  await page.locator('.admin-nav a[href="/admin/posts"]').click();
  await page.waitForURL(site.url('/admin/posts'));
  const bar = page.locator('form[data-post-batch]');
  for (const id of ids) await page.locator(`input[data-batch-id="${id}"]`).check();
  assert.match(await bar.locator('[data-batch-count]').textContent(), /2/);
  await bar.locator('select[name=op]').selectOption('hide');
  const answered = await answerOf(page, '/api/v1/admin/post/batch');
  const reloaded = page.waitForEvent('load');
  reloaded.catch(() => {});  // a failed answer below is the error to report
  await bar.locator('button[type=submit]').click();
  const body = await answered.body;
  assert.equal(body.success, true, JSON.stringify(body));
  assert.equal(body.data.count, 2);
  await reloaded;
  const outcomes = page.locator('[data-batch-outcomes] li');
  await outcomes.first().waitFor();
  const shown = await outcomes.evaluateAll((items) => items.map((li) => [li.dataset.outcomeId, li.className]));
  assert.deepEqual(shown.sort(), ids.map((id) => [id, 'done']).sort());
  for (const id of ids) {
    assert.equal(String(site.value(`SELECT status FROM nb_posts WHERE id = ${id}`)), '0');
    assert.equal(await page.locator(`tr[data-post-id="${id}"]`).getAttribute('data-status'), '0');
  }
  await inspect(operator, 'console-posts-batch', 'en');

  // Select-all, then a restore: the two hidden posts come back, the others stay as they were.
  await page.locator('input[data-batch-all]').check();
  await bar.locator('select[name=op]').selectOption('restore');
  const restored = await answerOf(page, '/api/v1/admin/post/batch');
  const again = page.waitForEvent('load');
  again.catch(() => {});
  await bar.locator('button[type=submit]').click();
  // Earlier journeys may have left other hidden posts on the page: at least our two come back.
  const restoredBody = await restored.body;
  assert.ok(restoredBody.data.count >= 2, JSON.stringify(restoredBody));
  await again;
  for (const id of ids) {
    assert.equal(String(site.value(`SELECT status FROM nb_posts WHERE id = ${id}`)), '1');
  }
  assert.ok(await page.locator('[data-batch-outcomes] li.unchanged').count() > 0);
  operator.assertClean();
}

// "2026-03-05T14:07" for the Unix time t in the zone this machine (and so the site) runs in.
function siteWallClock(t) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-US', {
    hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
  }).formatToParts(new Date(t * 1000)).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}T${parts.hour}:${parts.minute}`;
}

async function scheduleAd(site, operator, visitor) {
  const { page } = operator;
  const minute = Math.floor(Date.now() / 60000) * 60;
  const start = minute - 3600;
  const end = minute + 2 * 86400;
  await page.locator('.admin-nav a[href="/admin/ads"]').click();
  await page.waitForURL(site.url('/admin/ads'));
  const form = page.locator('form[data-ad-create]');
  await form.locator('input[name=title]').fill('Lounge lanterns');
  await form.locator('select[name=slot_key]').selectOption('board_aside_card');
  await form.locator('select[name=media_type]').selectOption('text');
  // Only the fields of a text creative are offered.
  assert.equal(await form.locator('input[name=image_url]').isVisible(), false);
  assert.equal(await form.locator('textarea[name=html_body]').isVisible(), false);
  await form.locator('input[name=text_body]').fill('Lanterns for the lounge');
  await form.locator('input[name=link_url]').fill('https://lanterns.example.com/');
  await form.locator('select[name=board_id]').selectOption('1');
  await form.locator('input[data-ad-time=start_at]').fill(siteWallClock(start));
  await form.locator('input[data-ad-time=end_at]').fill(siteWallClock(end));
  const answered = await answerOf(page, '/api/v1/admin/ads');
  const reloaded = page.waitForEvent('load');
  await form.locator('button[type=submit]').click();
  const body = await answered.body;
  assert.equal(body.success, true, JSON.stringify(body));
  await reloaded;
  const [stored] = site.sql("SELECT CONCAT(start_at, ' ', end_at) FROM nb_ad_creatives WHERE title = 'Lounge lanterns'");
  assert.equal(stored, `${start} ${end}`);
  // The edit form shows the stored window in the same zone.
  const row = page.locator('tr[data-creative]', { hasText: 'Lounge lanterns' });
  assert.equal(await row.locator('input[data-ad-time=start_at]').inputValue(), siteWallClock(start));
  operator.assertClean();

  await visitor.page.goto(site.url('/board/lounge'));
  await visitor.page.locator('.ad-slot[data-slot="board_aside_card"] a', { hasText: 'Lanterns for the lounge' }).waitFor();
  visitor.assertClean();
}

// "Check now" and "Pause" answer on the page; the install steps come in the order they are done.
async function upgradeScreen(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin/software-upgrade'));
  await page.locator('[data-ota-status]').waitFor({ state: 'attached' });
  const message = page.locator('[data-admin-message]');
  await page.locator('[data-ota-check]').click();
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-admin-message]');
    return box.textContent.trim() !== '' && !/…$/.test(box.textContent.trim());
  });
  assert.equal((await message.textContent()).trim(), (await page.locator('[data-ota-version-note]').textContent()).trim());
  await page.locator('[data-ota-cancel]').click();
  await page.locator('[data-admin-message].error', { hasText: /nothing/i }).waitFor();
  const steps = await page.locator('.ota-page ol li').allTextContents();
  assert.match(steps[2], /unpack/);
  assert.match(steps[3], /migrations/);
  operator.assertClean();
}

// The distribution registry's icons are shipped as SVG images.
async function distributionIcons(site) {
  for (const id of ['juejin', 'cnblogs', 'csdn', '51cto', 'segmentfault', 'oschina']) {
    const res = await fetch(site.url(`/static/dist/${id}.svg`));
    assert.equal(res.status, 200, id);
    assert.match(res.headers.get('content-type'), /^image\/svg\+xml/, id);
    assert.match(await res.text(), /^<svg [^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/, id);
  }
}

async function everyPageOnAPhone(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin'));
  const paths = await page.locator('.admin-nav a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
  await page.setViewportSize({ width: 390, height: 900 });
  const wide = [];
  for (const path of paths) {
    await page.goto(site.url(path));
    await page.waitForLoadState('networkidle');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    if (overflow > 0) wide.push(`${path} by ${overflow}px`);
  }
  assert.deepEqual(wide, [], 'console pages that scroll sideways at 390 px');
  // The attachment lists show files that earlier journeys kept in stores they have since stopped;
  // those pictures cannot load, which says nothing about the console's pages.
  const goneStore = /\/(forum\/attachments|attach\/qn)\//;
  operator.problems = operator.problems.filter((problem) => !goneStore.test(problem));
  operator.assertClean();
}

async function consoleOperatorJourney(site, browser) {
  // The operator's browser runs in another zone than the site: times are still the site's.
  const operator = await Visitor.open(browser, 'operator', { timezoneId: 'Pacific/Honolulu' });
  const visitor = await Visitor.open(browser, 'visitor');
  operator.page.on('dialog', (dialog) => dialog.accept());
  try {
    await signIn(site, operator);
    await uploadBranding(site, operator);
    await seeBranding(site, visitor);
    await batchHide(site, operator);
    await scheduleAd(site, operator, visitor);
    await upgradeScreen(site, operator);
    await distributionIcons(site);
    await everyPageOnAPhone(site, operator);
  } finally {
    await operator.close();
    await visitor.close();
  }
}

module.exports = { consoleOperatorJourney };
