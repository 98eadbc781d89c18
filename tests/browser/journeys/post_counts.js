'use strict';
// Figures and times as readers see them: a member publishes, trashes and restores his own post
// and the category page counts it on the very next view, one post reads "1 post", a thread's
// view is counted once, and every time on the public pages carries its moment in ISO 8601 with
// an offset.
const assert = require('node:assert/strict');
const { Visitor, inspect } = require('../lib/browser');
const { signInMember } = require('./moderation');
const { MEMBER } = require('./member');

const ISO_WITH_OFFSET = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$/;

// A category of one board; the board's id.
function seedCategory(site) {
  site.sql("INSERT INTO nb_categories (slug, name, status) VALUES ('estuary', 'Estuary', 1)");
  const category = site.value("SELECT id FROM nb_categories WHERE slug = 'estuary'");
  site.sql(`INSERT INTO nb_boards (category_id, slug, name, status) VALUES (${category}, 'reeds', 'Reeds', 1)`);
  return site.value("SELECT id FROM nb_boards WHERE slug = 'reeds'");
}

// The member publishes a post to the board through the site's API; its id.
async function publish(member, board) {
  const body = await member.page.evaluate((boardID) => window.NB.post('/api/v1/post', new URLSearchParams({
    title: 'Reed beds at dawn', body: 'Herons stand in the reeds at first light.', board_id: boardID, post_type: 'text',
  })), board);
  assert.equal(body.success, true, JSON.stringify(body));
  return String(body.data.id);
}

// The board's line on the category page, as the visitor sees it now.
async function boardLine(site, visitor) {
  await visitor.page.goto(site.url('/category/estuary'));
  return (await visitor.page.locator('.browse-card .muted').first().innerText()).trim();
}

// Clicks the My posts button of the post; the answer's message, and the page's reload after it.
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

async function countsFollowOwnWrites(site, visitor, member, board) {
  assert.equal(await boardLine(site, visitor), '0 posts · 0 subscribers');
  const post = await publish(member, board);
  assert.equal(await boardLine(site, visitor), '1 post · 0 subscribers', 'published');
  await inspect(visitor, 'category-one-post', 'en');
  member.page.on('dialog', (dialog) => dialog.accept());
  await ownAction(site, member, post, '', 'Deleted 1 post.');
  assert.equal(await boardLine(site, visitor), '0 posts · 0 subscribers', 'trashed by its author');
  await ownAction(site, member, post, '?status=hidden', 'Restored 1 post.');
  assert.equal(await boardLine(site, visitor), '1 post · 0 subscribers', 'restored by its author');
  return post;
}

async function timesAreMachineReadable(site, visitor, post) {
  const slug = site.value(`SELECT profile_slug FROM nb_users WHERE username = '${MEMBER.name}'`);
  site.sql("INSERT INTO nb_announcements (title, body, status, created_at) VALUES ('Spring tides', 'High water.', 1, UNIX_TIMESTAMP())");
  // The board's list shows the feed items of this journey only: other journeys' pictures stay away.
  const paths = ['/board/reeds', `/topic/${post}`, `/profile/${slug}`, '/announcements'];
  for (const path of paths) {
    await visitor.page.goto(site.url(path));
    const times = await visitor.page.locator('time').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('datetime')));
    assert.ok(times.length > 0, `${path} shows a time`);
    for (const datetime of times) {
      assert.match(datetime || '', ISO_WITH_OFFSET, `a time on ${path}`);
      assert.ok(Number.isFinite(Date.parse(datetime)), `${datetime} on ${path} parses`);
    }
  }
}

// The thread's views as its reader sees them.
async function threadViews(site, visitor, post) {
  await visitor.page.goto(site.url(`/topic/${post}`));
  const meta = await visitor.page.locator('.thread-meta').innerText();
  const views = /Views (\d+)/i.exec(meta);
  assert.ok(views, `the thread shows its views: ${meta}`);
  return Number(views[1]);
}

// A view is written moments after the page that took it, once: the count the reader saw first
// is what the thread keeps showing him, a second browser of his address, and the table.
async function viewsCountOnce(site, browser, visitor, post) {
  const stored = () => Number(site.value(`SELECT view_count FROM nb_posts WHERE id = ${post}`));
  const first = await threadViews(site, visitor, post);
  for (let tries = 0; tries < 50 && stored() !== first; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(stored(), first, 'the view the page showed is written');
  assert.equal(await threadViews(site, visitor, post), first, 'the same reader again');
  const other = await Visitor.open(browser, 'counts-other');
  try {
    assert.equal(await threadViews(site, other, post), first, 'a second browser of one address');
    other.assertClean();
  } finally {
    await other.close();
  }
  assert.equal(stored(), first, 'counted once');
}

async function postCountsJourney(site, browser) {
  const visitor = await Visitor.open(browser, 'counts-visitor');
  const member = await Visitor.open(browser, 'counts-member');
  try {
    const board = seedCategory(site);
    await signInMember(site, member);
    const post = await countsFollowOwnWrites(site, visitor, member, board);
    await viewsCountOnce(site, browser, visitor, post);
    await timesAreMachineReadable(site, visitor, post);
    visitor.assertClean();
    member.assertClean();
  } finally {
    await visitor.close();
    await member.close();
  }
}

module.exports = { postCountsJourney };
