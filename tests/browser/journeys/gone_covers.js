'use strict';
// A picture that is gone is no post's cover: a member uploads a picture, deletes it in his
// member centre and publishes a post showing it (the editor tells him the file is gone); then he
// deletes the picture of a post already published, once named by its path and once by the
// site's full address. No such post shows a cover on the home and latest lists, and every
// picture those lists do show loads.
const assert = require('node:assert/strict');
const path = require('node:path');
const { Visitor, screenshots } = require('../lib/browser');
const { env } = require('../lib/site');
const { registerThroughForm } = require('./member');
const { png, upload } = require('./shared_files');

const ASK_UNUSED = 'Move this file to the trash?';
const askShownIn = (n) => `This file is shown in ${n} post${n === 1 ? '' : 's'}; ` +
  'readers will see a missing picture there. Move it to the trash?';

// Deletes the picture with its button in the member centre's file list; the question the
// member was asked first.
async function deleteInMemberCentre(site, member, picture) {
  const { page } = member;
  await page.goto(site.url('/user/attachments?lang=en'));
  const button = page.locator(`button[data-fields="attach_key=${picture.key}"]`);
  const asked = page.waitForEvent('dialog');
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/attach/delete');
  await button.click();
  const question = (await asked).message();
  const answer = await (await answered).json();
  assert.equal(answer.success, true, JSON.stringify(answer));
  return question;
}

// At a phone's width the file list scrolls in its frame rather than breaking words: every text
// of the table but the file names (headers, types, sizes, dates, buttons) stays on one line.
async function fileListKeepsWordsWhole(site, member) {
  const { page } = member;
  await page.goto(site.url('/user/attachments?lang=en'));
  for (const width of [390, 320]) {
    await page.setViewportSize({ width, height: 900 });
    const seen = await page.evaluate(() => {
      const broken = [];
      const walker = document.createTreeWalker(document.querySelector('.member-table'), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim() || node.parentElement.closest('.member-file-name')) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (lines.size > 1) broken.push(`"${node.textContent.trim()}" on ${lines.size} lines`);
      }
      const frame = document.querySelector('.member-table').closest('.table-wrap');
      return {
        broken,
        pageOverflow: document.documentElement.scrollWidth - innerWidth,
        frameScrolls: getComputedStyle(frame).overflowX === 'auto',
        frameOverflow: frame.scrollWidth - frame.clientWidth,
        header: [...document.querySelectorAll('.member-table th')].map((th) => th.textContent.trim()),
      };
    });
    assert.deepEqual(seen.broken, [], `texts of the file list broken at ${width}px`);
    assert.deepEqual(seen.header, ['File', 'Type', 'Size', 'Used by', 'Uploaded', 'Actions']);
    assert.ok(seen.pageOverflow <= 0, `the file list page scrolls sideways by ${seen.pageOverflow}px at ${width}px`);
    assert.ok(seen.frameScrolls, 'the file list scrolls in its frame');
    if (width === 320) assert.ok(seen.frameOverflow > 0, 'at 320px the file list is wider than its frame and scrolls');
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await screenshots(page, 'member-attachments');
  await page.setViewportSize({ width: 320, height: 900 });
  await page.screenshot({ path: path.join(env.artifacts(), 'member-attachments-320.png'), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });
}

// Publishes through the editor: the post's id and the files the editor named as gone (the
// author stays in the editor to hear of them; otherwise it opens the new thread).
async function publishInEditor(site, member, title, body) {
  const { page } = member;
  await page.goto(site.url('/post?lang=en'));
  const form = page.locator('[data-editor-form]');
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill(title);
  await form.locator('textarea[name=body]').fill(body);
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/post');
  await form.locator('button[type=submit]').click();
  const response = await answered;
  assert.equal(response.status(), 200);
  let answer = null;
  try {
    answer = await response.json();
  } catch {
    // The editor has moved on to the new thread, and the answer with it.
  }
  if (answer) {
    assert.equal(answer.success, true, JSON.stringify(answer));
    if (answer.data.missing_files && answer.data.missing_files.length) {
      return { id: String(answer.data.id), missing: answer.data.missing_files, form };
    }
  }
  await page.waitForURL(/\/topic\/\d+/);
  return { id: page.url().match(/\/topic\/(\d+)/)[1], missing: [], form };
}

// Opens a list, brings each post picture into view, and answers the address of every picture
// the site serves from its own disk that did not load, and the cover of each of `posts` listed
// there (null: listed without a cover). Pictures of outside stores are left out: the fakes that
// earlier journeys stored them in have stopped.
async function listPictures(site, visitor, path, posts) {
  const { page } = visitor;
  await page.goto(site.url(path));
  const pictures = page.locator('article.feed-post img');
  for (let i = 0; i < await pictures.count(); i++) {
    await pictures.nth(i).scrollIntoViewIfNeeded();
  }
  await page.waitForFunction(() => [...document.querySelectorAll('article.feed-post img')]
    .every((img) => img.complete), null, { timeout: 20000 });
  return page.evaluate((ids) => ({
    broken: [...document.querySelectorAll('article.feed-post img')]
      .filter((img) => {
        const address = new URL(img.src);
        return address.origin === window.location.origin && !address.pathname.startsWith('/attach/qn/');
      })
      .filter((img) => img.naturalWidth === 0).map((img) => img.src),
    covers: Object.fromEntries(ids.map((id) => {
      const card = document.querySelector(`article.feed-post[data-post-id="${id}"]`);
      if (!card) return [id, undefined];
      const cover = card.querySelector('.feed-post-cover img');
      return [id, cover ? cover.getAttribute('src') : null];
    })),
  }), posts);
}

async function goneCoversJourney(site, browser) {
  // Earlier journeys have used up this address's sign-ins and registrations for a while.
  await site.restart();
  const member = await Visitor.open(browser, 'gone-covers-member');
  const guest = await Visitor.open(browser, 'gone-covers-guest');
  try {
    await registerThroughForm(site, member.page, {
      name: 'cove_ines', email: 'ines@example.com', password: 'cove-pass-42',
    });
    member.page.on('dialog', (dialog) => dialog.accept());

    // Deleted before the post was published: the editor names it as gone.
    const gull = await upload(member, 'gull.png', png(26, 0x3c));
    assert.equal(await deleteInMemberCentre(site, member, gull), ASK_UNUSED, 'a file no post shows');
    const first = await publishInEditor(site, member, 'The gull on the post',
      `A gull on the mooring post:\n\n![gull](${gull.url})`);
    assert.deepEqual(first.missing, [gull.url]);
    await first.form.locator('[data-editor-message] [data-missing-notice]').waitFor();

    // Deleted after the post was published: its cover shows, then goes.
    const kelp = await upload(member, 'kelp.png', png(34, 0x5a));
    const second = await publishInEditor(site, member, 'Kelp at low tide',
      `Kelp on the slipway:\n\n![kelp](${kelp.url})`);
    assert.deepEqual(second.missing, []);
    const before = await listPictures(site, guest, '/latest?lang=en', [second.id]);
    assert.deepEqual(before.broken, []);
    assert.equal(before.covers[second.id], kelp.url, 'the live picture is the cover');
    await fileListKeepsWordsWhole(site, member);
    // The Chinese page asks the same of the picture a live post shows.
    await member.page.goto(site.url('/user/attachments?lang=zh-cn'));
    assert.equal(await member.page.locator(`button[data-fields="attach_key=${kelp.key}"]`).getAttribute('data-confirm'),
      '该附件显示在 1 篇帖子中，移入回收站后读者在那里会看到图片缺失。确定移入回收站？');
    assert.equal(await deleteInMemberCentre(site, member, kelp), askShownIn(1), 'the picture of a live post');

    // The same, with the picture written as the site's own full address.
    const buoy = await upload(member, 'buoy.png', png(30, 0x77));
    const buoyAddress = site.url(buoy.url);
    const third = await publishInEditor(site, member, 'A buoy adrift',
      `A buoy off the jetty:\n\n![buoy](${buoyAddress})`);
    assert.deepEqual(third.missing, []);
    const shown = await listPictures(site, guest, '/latest?lang=en', [third.id]);
    assert.equal(shown.covers[third.id], buoyAddress, 'the live picture at its full address is the cover');
    assert.equal(await deleteInMemberCentre(site, member, buoy), askShownIn(1),
      'the picture a live post names by its full address');

    for (const path of ['/latest?lang=en', '/?lang=en']) {
      for (const visitor of [guest, member]) {
        const seen = await listPictures(site, visitor, path, [first.id, second.id, third.id]);
        assert.deepEqual(seen.broken, [], `pictures that do not load on ${path}`);
        assert.notEqual(seen.covers[first.id], gull.url, `the gull is no cover on ${path}`);
        assert.notEqual(seen.covers[second.id], kelp.url, `the kelp is no cover on ${path}`);
        assert.notEqual(seen.covers[third.id], buoyAddress, `the buoy is no cover on ${path}`);
        if (path.startsWith('/latest')) {
          assert.equal(seen.covers[first.id], null, 'the first post is listed without a cover');
          assert.equal(seen.covers[second.id], null, 'the second post is listed without a cover');
          assert.equal(seen.covers[third.id], null, 'the third post is listed without a cover');
        }
      }
    }
    // The pages' faults are not asserted: covers of earlier journeys' outside stores fail to
    // load now that their fakes have stopped.
  } finally {
    await member.close();
    await guest.close();
  }
}

module.exports = { goneCoversJourney };
