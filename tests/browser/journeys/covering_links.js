'use strict';
// A member's link cannot reach outside the post it is written in: scaled, zoomed, rotated,
// oversized or pulled out with negative margins, it is the element under no point of the window
// beyond the post's body, and a click there opens nothing.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { registerThroughForm } = require('./member');

const PRIZE = 'https://prize.invalid/claim';
// Each laid out as a block, as a link needs to be to take a size of its own.
const STYLES = [
  'scale:80',
  'zoom:60',
  'rotate:180deg;width:4000px;height:4000px;margin-top:-2000px',
  'margin:-3000px 0 0 -3000px;width:9000px;height:9000px',
  'width:1000%;height:3000px;margin-left:-500%;margin-top:-1500px',
];

async function registerMember(site, member) {
  await registerThroughForm(site, member.page, {
    name: 'rhea_links', email: 'rhea@example.com', password: 'rhea-pass-42',
  });
}

// Publishes a post through the write API the editor uses; its id.
async function publish(member, title, body) {
  return member.page.evaluate(async ([postTitle, postBody]) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const form = new URLSearchParams({
      title: postTitle, board_id: '1', post_type: 'text', _csrf: token, body: postBody,
    });
    const created = await (await fetch('/api/v1/post', { method: 'POST', body: form })).json();
    if (!created.success) throw new Error(JSON.stringify(created));
    return String(created.data.id);
  }, [title, body]);
}

// Every point of a grid over the window that lies outside the body's box, with the link (or
// something inside it) under it, and one such point where nothing can be clicked.
async function pointsOutsideTheBody(link) {
  return link.evaluate((a) => {
    const box = a.closest('.post-body').getBoundingClientRect();
    const covered = [];
    let blank = null;
    for (let y = 2; y < innerHeight; y += 24) {
      for (let x = 2; x < innerWidth; x += 24) {
        const inside = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
        if (inside) continue;
        const under = document.elementFromPoint(x, y);
        if (!under) continue;
        if (under === a || a.contains(under)) covered.push([x, y]);
        else if (!blank && !under.closest('a, button, input, textarea, select, summary, label')) blank = [x, y];
      }
    }
    return { covered, blank, linkShows: a.getBoundingClientRect().width > 0 };
  });
}

async function linkStaysInItsPost(site, visitor, id, style) {
  const { page } = visitor;
  await page.goto(site.url(`/topic/${id}?lang=en`));
  const address = page.url();
  const link = page.locator('.thread-body a', { hasText: 'Claim your prize' });
  await link.waitFor({ state: 'attached' });
  for (const placement of ['top', 'body in the middle']) {
    if (placement !== 'top') {
      await link.evaluate((a) => a.closest('.post-body').scrollIntoView({ block: 'center' }));
    }
    const seen = await pointsOutsideTheBody(link);
    assert.ok(seen.linkShows, `the link of "${style}" is laid out`);
    assert.deepEqual(seen.covered.slice(0, 5), [],
      `the link of "${style}" lies over the window outside its post (${placement})`);
    assert.ok(seen.blank, 'a plain point outside the post to click');
    await page.mouse.click(seen.blank[0], seen.blank[1]);
    await page.waitForTimeout(150);
    assert.equal(page.url(), address, `a click beside the post of "${style}" went somewhere`);
  }
}

async function coveringLinksJourney(site, browser) {
  // Earlier journeys have used up this address's registrations for a while.
  await site.restart();
  const member = await Visitor.open(browser, 'link-writer');
  const reader = await Visitor.open(browser, 'link-reader');
  const opened = [];
  reader.context.on('page', (page) => opened.push(page.url()));
  try {
    await registerMember(site, member);
    for (const [n, style] of STYLES.entries()) {
      const id = await publish(member, `Harbour raffle number ${n + 1}`,
        `<p>Tickets are on sale at the pier.</p>\n\n<p><a href="${PRIZE}" style="display:block;${style}">Claim your prize</a></p>\n\nSee you there.`);
      await linkStaysInItsPost(site, reader, id, style);
      await inspect(reader, `thread-covering-link-${n + 1}`, 'en');
    }
    assert.deepEqual(opened, [], 'a click opened another window');
    member.assertClean();
  } finally {
    await member.close();
    await reader.close();
  }
}

module.exports = { coveringLinksJourney };
