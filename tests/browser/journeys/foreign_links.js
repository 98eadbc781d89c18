'use strict';
// A member's link does not open another member's unpublished file: a visitor following Ben's
// link to Ada's draft gets the not-found page, and the thread names nothing of it, until Ada
// publishes the draft herself; then the same link shows the file's card and downloads it.
const assert = require('node:assert/strict');
const { Visitor } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { png, assertPicturesLoad } = require('./uploads');

async function registerAs(site, member, name) {
  await registerThroughForm(site, member.page, { name, email: `${name}@example.com`, password: `${name}-pass-42` });
}

// A member stores a document through the site's own upload endpoint; its id.
async function uploadDraft(member, name = 'quay-plan.pdf', text = '%PDF-1.4 quay repair plan') {
  return member.page.evaluate(async ({ name, text }) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const file = new FormData();
    file.append('file', new Blob([text], { type: 'application/pdf' }), name);
    const uploaded = await (await fetch('/api/v1/attach/upload', {
      method: 'POST', body: file, headers: { 'X-CSRF-Token': token },
    })).json();
    if (!uploaded.success) throw new Error(JSON.stringify(uploaded));
    return String(uploaded.data.id);
  }, { name, text });
}

// A post written in the editor and published; the thread's address. A body that links files
// the author may not fetch is saved with the notice naming them, as for files that are gone: the
// author then opens his post from the notice.
async function publishPost(site, member, title, body, { unavailable = [] } = {}) {
  const { page } = member;
  await page.goto(site.url('/post'));
  const form = page.locator('[data-editor-form]');
  await form.locator('select[name=board_id]').selectOption({ index: 1 });
  await form.locator('input[name=title]').fill(title);
  await form.locator('textarea[name=body]').fill(body);
  await form.locator('button[type=submit]').click();
  if (unavailable.length) {
    const message = form.locator('[data-editor-message]');
    await message.locator('[data-missing-notice]').waitFor();
    const told = await message.innerText();
    for (const address of unavailable) assert.ok(told.includes(address), told);
    await message.locator('a', { hasText: 'Open the post' }).click();
  }
  await page.waitForURL(/\/topic\/\d+/);
  return page.url();
}

// The visitor opens Ben's thread and follows the link to the draft.
async function followLink(guest, thread, id) {
  await guest.page.goto(`${thread}${thread.includes('?') ? '&' : '?'}lang=en`);
  return guest.page.locator(`.thread-body a[href^="/download/${id}"]`).first();
}

async function foreignLinksJourney(site, browser) {
  // Earlier journeys have used up this address's registrations for a while.
  await site.restart();
  const ada = await Visitor.open(browser, 'draft-owner');
  const ben = await Visitor.open(browser, 'draft-linker');
  const guest = await Visitor.open(browser, 'draft-guest');
  try {
    await registerAs(site, ada, 'ada_files');
    await registerAs(site, ben, 'ben_links');
    const id = await uploadDraft(ada);
    // To Ben, Ada's draft is a file he cannot have: his post and comment are saved, and he is told.
    const thread = await publishPost(site, ben, 'Plans for the quay',
      `Someone left this plan here: [the quay plan](/download/${id})`, { unavailable: [`/download/${id}`] });
    const comment = ben.page.locator('[data-comment-form]');
    await comment.locator('textarea').fill(`Same plan again: [plan](/download/${id})`);
    await comment.locator('button[type=submit]').click();
    await ben.page.locator('.action-note', { hasText: 'upload them again' }).waitFor();
    await ben.page.reload();
    await ben.page.locator('.comment', { hasText: 'Same plan again' }).waitFor();

    guest.expect(`/download/${id}`, 404);
    guest.expect(`/download/${id}/quay-plan.pdf`, 404);
    const plainLink = await followLink(guest, thread, id);
    // The visitor's page names nothing of the draft: the links stay as Ben wrote them, no card.
    const seenBefore = await guest.page.locator('body').innerText();
    assert.ok(!seenBefore.includes('quay-plan'), seenBefore);
    assert.equal(await guest.page.locator('.nb-file-card').count(), 0);
    assert.equal(await plainLink.innerText(), 'the quay plan');
    // A plain link of a body opens in a new tab.
    const [opened] = await Promise.all([guest.context.waitForEvent('page'), plainLink.click()]);
    guest.watch(opened);
    await opened.locator('body', { hasText: '404 page not found' }).waitFor();
    assert.match(new URL(opened.url()).pathname, new RegExp(`^/download/${id}`));
    await opened.close();

    await publishPost(site, ada, 'The quay repair plan', `The plan for the repairs: [quay plan](/download/${id})`);
    const link = await followLink(guest, thread, id);
    // Now Ben's links show the file's card, with its name, to the visitor too.
    await guest.page.locator('.thread-body .nb-file-card-name', { hasText: 'quay-plan.pdf' }).first().waitFor();
    const [download] = await Promise.all([guest.page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'quay-plan.pdf');
    ada.assertClean();
    ben.assertClean();
    guest.assertClean();
  } finally {
    await ada.close();
    await ben.close();
    await guest.close();
  }
}

// A picture uploaded through the site's endpoint: its id, its address and the status the member
// gets fetching that address himself.
async function uploadPicture(member, bytes, name) {
  return member.page.evaluate(async ({ bytes, name }) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const file = new FormData();
    file.append('file', new Blob([new Uint8Array(bytes)], { type: 'image/png' }), name);
    const uploaded = await (await fetch('/api/v1/attach/upload', {
      method: 'POST', body: file, headers: { 'X-CSRF-Token': token },
    })).json();
    if (!uploaded.success) throw new Error(JSON.stringify(uploaded));
    const own = await fetch(uploaded.data.public_url, { cache: 'no-store' });
    return {
      id: String(uploaded.data.id), key: uploaded.data.attach_key, url: uploaded.data.public_url,
      ownStatus: own.status,
    };
  }, { bytes: [...bytes], name });
}

// Ada uploads a picture, then Ben the same bytes: he is answered with an address of his own (a
// file of his own), opens it himself at once, and the picture loads for him and for a visitor in
// the post where he shows it, while Ada's own picture still loads for her.
async function sharedBytesJourney(site, browser) {
  await site.restart();
  const ada = await Visitor.open(browser, 'bytes-first');
  const ben = await Visitor.open(browser, 'bytes-second');
  const guest = await Visitor.open(browser, 'bytes-guest');
  try {
    await registerAs(site, ada, 'ada_bytes');
    await registerAs(site, ben, 'ben_bytes');
    const bytes = png(56, 0, 24);
    const adas = await uploadPicture(ada, bytes, 'harbour.png');
    const bens = await uploadPicture(ben, bytes, 'my-harbour.png');
    assert.notEqual(bens.url, adas.url);
    assert.notEqual(bens.id, adas.id);
    assert.equal(bens.ownStatus, 200, 'Ben fetches the address he was answered with');
    // His row has a key of its own, of the usual form, with nothing of Ada's in it; his list of
    // uploads shows his copy under his name, and its delete control names his row alone.
    assert.match(bens.key, /^local_[0-9a-f]{16}$/);
    assert.ok(!bens.key.includes(adas.key.slice(6)), `${bens.key} ${adas.key}`);
    await ben.page.goto(site.url('/user/attachments'));
    await ben.page.locator('a', { hasText: 'my-harbour.png' }).waitFor();
    const centre = await ben.page.content();
    assert.ok(centre.includes(`attach_key=${bens.key}`), 'the delete control names his own row');
    assert.ok(!centre.includes(adas.key) && !centre.includes('>harbour.png<'), 'nothing of Ada\'s row');

    const thread = await publishPost(site, ben, 'Our harbour at dawn', `The harbour this morning:\n\n![harbour](${bens.url})`);
    for (const reader of [ben, guest]) {
      await reader.page.goto(thread);
      await assertPicturesLoad(reader.page, [56]);
      assert.equal(await reader.page.locator('.thread-body img').getAttribute('title'), 'my-harbour.png');
    }
    const adasWidth = await ada.page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      return img.naturalWidth;
    }, adas.url);
    assert.equal(adasWidth, 56, 'Ada\'s own picture loads for her');
    ada.assertClean();
    ben.assertClean();
    guest.assertClean();
  } finally {
    await ada.close();
    await ben.close();
    await guest.close();
  }
}

// Ada keeps a letter to herself; Ben uploads the same bytes as his notes and shows his copy. A
// visitor following Ben's link saves the file under Ben's name, and Ada's row, asked for by its
// id, is the not-found page to him, as it is to Ben.
async function sharedDocumentJourney(site, browser) {
  await site.restart();
  const ada = await Visitor.open(browser, 'letter-owner');
  const ben = await Visitor.open(browser, 'letter-sharer');
  const guest = await Visitor.open(browser, 'letter-guest');
  try {
    await registerAs(site, ada, 'ada_letter');
    await registerAs(site, ben, 'ben_notes');
    const text = '%PDF-1.4 I resign from the harbour office as of Friday';
    const adasId = await uploadDraft(ada, 'resignation-letter.pdf', text);
    const bensId = await uploadDraft(ben, 'notes.pdf', text);
    assert.notEqual(bensId, adasId);
    const thread = await publishPost(site, ben, 'My notes from the office',
      `My notes: [notes](/download/${bensId})`);

    const link = await followLink(guest, thread, bensId);
    await guest.page.locator('.thread-body .nb-file-card-name', { hasText: 'notes.pdf' }).waitFor();
    const seen = await guest.page.locator('body').innerText();
    assert.ok(!seen.includes('resignation'), seen);
    const [download] = await Promise.all([guest.page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'notes.pdf');

    for (const reader of [guest, ben]) {
      reader.expect(`/download/${adasId}`, 404);
      await reader.page.goto(site.url(`/download/${adasId}`));
      await reader.page.locator('body', { hasText: '404 page not found' }).waitFor();
      const shown = await reader.page.locator('body').innerText();
      assert.ok(!shown.includes('resign'), shown);
    }
    ada.assertClean();
    ben.assertClean();
    guest.assertClean();
  } finally {
    await ada.close();
    await ben.close();
    await guest.close();
  }
}

// Writes a comment under the thread open on the member's page and waits for it to show.
async function addComment(member, body, shows) {
  const form = member.page.locator('[data-comment-form]').first();
  await form.locator('textarea').fill(body);
  await form.locator('button[type=submit]').click();
  await member.page.locator('.comment', { hasText: shows }).waitFor();
}

// A comment cannot take over the page's own anchors: Ben's comment that names itself after the
// comment to come still leaves the link to that comment going to the real one, and a link
// within a body to a heading of that body still goes to the heading.
async function ownAnchorsJourney(site, browser) {
  await site.restart();
  const ben = await Visitor.open(browser, 'anchor-writer');
  const guest = await Visitor.open(browser, 'anchor-reader');
  try {
    await registerAs(site, ben, 'ben_anchors');
    const thread = await publishPost(site, ben, 'Anchors in the harbour',
      '[Down to the notes](#notes)\n\nSome words about anchors.\n\n## Notes\n\nHold fast.');
    await addComment(ben, 'The first word on anchors.', 'The first word on anchors.');
    const first = await ben.page.locator('.comment', { hasText: 'The first word on anchors.' }).getAttribute('id');
    const next = `comment-${Number(first.replace('comment-', '')) + 2}`;
    await addComment(ben, `<p id="${next}">A decoy that names itself ${next}.</p>`, 'A decoy');
    await addComment(ben, 'The real reply.', 'The real reply.');
    assert.equal(await ben.page.locator('.comment', { hasText: 'The real reply.' }).getAttribute('id'), next);

    await guest.page.goto(`${thread}#${next}`);
    const target = guest.page.locator(':target');
    assert.equal(await target.count(), 1);
    assert.match(await target.innerText(), /The real reply\./);
    assert.doesNotMatch(await target.innerText(), /decoy/);

    await guest.page.locator('.thread-body a', { hasText: 'Down to the notes' }).click();
    await guest.page.waitForFunction(() => window.location.hash === '#user-content-notes');
    assert.equal(guest.page.context().pages().length, 1, 'the link stays in the page');
    assert.equal((await guest.page.locator(':target').innerText()).trim(), 'Notes');
    ben.assertClean();
    guest.assertClean();
  } finally {
    await ben.close();
    await guest.close();
  }
}

module.exports = {
  foreignLinksJourney, ownAnchorsJourney, sharedBytesJourney, sharedDocumentJourney, publishPost, addComment,
};
