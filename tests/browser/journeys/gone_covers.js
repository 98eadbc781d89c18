'use strict';
// A picture that is gone is no post's cover: a member uploads a picture, deletes it in his
// member centre and publishes a post showing it (the editor tells him the file is gone); then he
// deletes the picture of a post already published, once named by its path and once by the
// site's full address. No such post shows a cover on the home and latest lists, and every
// picture those lists do show loads.
const assert = require('node:assert/strict');
const { Visitor } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { png, upload } = require('./shared_files');

// Deletes the picture with its button in the member centre's file list.
async function deleteInMemberCentre(site, member, picture) {
  const { page } = member;
  await page.goto(site.url('/user/attachments?lang=en'));
  const button = page.locator(`button[data-fields="attach_key=${picture.key}"]`);
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/attach/delete');
  await button.click();
  const answer = await (await answered).json();
  assert.equal(answer.success, true, JSON.stringify(answer));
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
    await deleteInMemberCentre(site, member, gull);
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
    await deleteInMemberCentre(site, member, kelp);

    // The same, with the picture written as the site's own full address.
    const buoy = await upload(member, 'buoy.png', png(30, 0x77));
    const buoyAddress = site.url(buoy.url);
    const third = await publishInEditor(site, member, 'A buoy adrift',
      `A buoy off the jetty:\n\n![buoy](${buoyAddress})`);
    assert.deepEqual(third.missing, []);
    const shown = await listPictures(site, guest, '/latest?lang=en', [third.id]);
    assert.equal(shown.covers[third.id], buoyAddress, 'the live picture at its full address is the cover');
    await deleteInMemberCentre(site, member, buoy);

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
