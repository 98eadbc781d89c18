'use strict';
// A member's links cannot reach back into the reader's forum tab: whatever rel or target he
// writes, the tab a link opens has no opener, and the thread stays where it is. Nor can a
// comment dress itself in the data attributes the thread page's own dialogs are found by.
const assert = require('node:assert/strict');
const { Visitor } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { publishPost, addComment } = require('./foreign_links');

// The reader clicks the link; the new tab has no opener, and even when it tries to move the
// forum tab through one, the forum tab stays on the thread.
async function followOutward(reader, link, thread) {
  const name = await link.innerText();
  const [opened] = await Promise.all([reader.context.waitForEvent('page'), link.click()]);
  await opened.waitForURL(/^http:\/\/localhost:/);
  await opened.waitForLoadState('load');
  const opener = await opened.evaluate(() => {
    const had = window.opener !== null;
    try { if (window.opener) window.opener.location = 'about:blank#taken'; } catch (e) { /* cut off */ }
    return had;
  });
  assert.equal(opener, false, `the tab opened by "${name}" holds the forum tab`);
  await reader.page.waitForTimeout(300);
  assert.equal(reader.page.url(), thread, 'the forum tab stays on the thread');
  await opened.close();
}

async function openerLinksJourney(site, browser) {
  const writer = await Visitor.open(browser, 'link-writer');
  const reader = await Visitor.open(browser, 'link-reader');
  try {
    await registerThroughForm(site, writer.page,
      { name: 'rel_writer', email: 'rel_writer@example.com', password: 'rel_writer-pass-42' });
    // Another origin, served by the same local server.
    const away = site.url('/').replace('127.0.0.1', 'localhost');
    const thread = await publishPost(site, writer, 'Links that open tabs',
      `<p><a href="${away}" rel="opener" target="_blank">Opener link</a></p>` +
      `<p><a title="rel=" href="${away}" target="_blank">Titled link</a></p>` +
      `<p><a data-note="rel=me href=#top" href="${away}" target="_blank">Noted link</a></p>`);
    await addComment(writer,
      `<div data-report-dialog data-thread-message><A HREF="${away}" REL="OPENER" TARGET="_BLANK">Loud link</A></div>`,
      'Loud link');

    await reader.page.goto(thread);
    for (const text of ['Opener link', 'Titled link', 'Noted link']) {
      await followOutward(reader, reader.page.locator('.thread-body a', { hasText: text }), thread);
    }
    const comment = reader.page.locator('.comment', { hasText: 'Loud link' });
    await followOutward(reader, comment.locator('a', { hasText: 'Loud link' }), thread);
    assert.equal(await comment.locator('[data-report-dialog], [data-thread-message]').count(), 0,
      'the comment carries none of the page\'s hooks');
    writer.assertClean();
    reader.assertClean();
  } finally {
    await writer.close();
    await reader.close();
  }
}

module.exports = { openerLinksJourney };
