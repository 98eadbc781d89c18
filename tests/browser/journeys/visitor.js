'use strict';
// A visitor without an account: home with its endless list, a board, a tag, a thread, search,
// the language switch, the 404 page, and what the server answers around the pages.
const assert = require('node:assert/strict');
const http = require('node:http');
const { Visitor, inspect } = require('../lib/browser');

const SEEDED_POSTS = 25;

// Posts for the lists: more than one page of 20 in the board "lounge", some tagged "guides", the
// first one with a Markdown heading of its own.
function seedContent(site) {
  const author = site.value("SELECT id FROM nb_users ORDER BY id LIMIT 1");
  site.sql("INSERT INTO nb_tags (slug, name, status) VALUES ('guides', 'Guides', 1)");
  const rows = [];
  for (let i = 1; i <= SEEDED_POSTS; i++) {
    const body = i === 1 ? '# A heading inside the body\\n\\nSeeded body text number one.' : `Seeded body text number ${i}.`;
    rows.push(`(1, ${author}, 'text', 'Seeded post ${i}', 'seeded-post-${i}', '${body}', 1, ${i}, ` +
      `UNIX_TIMESTAMP() - ${i * 60}, UNIX_TIMESTAMP() - ${i * 60}, ${100 - i})`);
  }
  site.sql('INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, score, ' +
    `created_at, updated_at, hot_score) VALUES ${rows.join(', ')}`);
  site.sql('INSERT INTO nb_post_tags (post_id, tag_id, status, score, hot_score, created_at) ' +
    'SELECT p.id, t.id, p.status, p.score, p.hot_score, p.created_at FROM nb_posts p, nb_tags t ' +
    "WHERE t.slug = 'guides' AND p.slug IN ('seeded-post-1', 'seeded-post-2', 'seeded-post-3')");
}

// A GET with a Host header of the client's choosing.
function getWithHost(site, path, host) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: site.port, path, headers: { Host: host } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
  });
}

async function cardCount(page) { return page.locator('[data-feed-list] .feed-post').count(); }

// The first page of a long list: 20 cards and a visible "Load more".
async function firstPage(page) {
  assert.equal(await cardCount(page), 20);
  assert.equal(await page.locator('[data-feed-more]').isVisible(), true, 'the list offers more');
}

// Scrolling to "Load more" appends the rest of the list in the server's card format; the button
// then hides itself.
async function loadTheRest(page, expected) {
  const more = page.locator('[data-feed-more]');
  const scoreLabel = await more.getAttribute('data-label-score');
  if (await more.isVisible()) await more.scrollIntoViewIfNeeded();
  await page.waitForFunction((n) => document.querySelectorAll('[data-feed-list] .feed-post').length >= n, expected);
  assert.equal(await cardCount(page), expected);
  await more.waitFor({ state: 'hidden' });
  const last = page.locator('[data-feed-list] .feed-post').last();
  const meta = await last.locator('.feed-post-meta').textContent();
  assert.match(meta, new RegExp(`${scoreLabel} -?\\d+`), `appended cards label their counts: ${meta}`);
  assert.equal(await last.locator('.feed-post-title a').count(), 1);
}

async function browse(site, browser) {
  const visitor = await Visitor.open(browser, 'visitor');
  const { page } = visitor;
  try {
    await page.goto(site.url('/'));
    await firstPage(page);
    assert.equal(await page.locator('[data-sign-out]').count(), 0);
    await inspect(visitor, 'home', 'en');
    await loadTheRest(page, SEEDED_POSTS);
    visitor.assertClean();

    await page.goto(site.url('/board/lounge'));
    await firstPage(page);
    await inspect(visitor, 'board', 'en');
    await loadTheRest(page, SEEDED_POSTS);

    await page.goto(site.url('/tag/guides'));
    assert.equal(await cardCount(page), 3);
    assert.equal(await page.locator('[data-feed-more]').isVisible(), false, 'no "Load more" after the last page');
    await inspect(visitor, 'tag', 'en');

    // The thread: the body's own heading sits under the title, the only h1.
    await page.locator('.feed-post-title a', { hasText: /^Seeded post 1$/ }).click();
    await page.waitForURL(/\/topic\/\d+\/seeded-post-1$/);
    assert.equal(await page.locator('.thread-body h2').textContent(), 'A heading inside the body');
    assert.equal(await page.locator('[data-vote]').first().isVisible(), true);
    assert.equal(await page.locator('[data-share-qr] svg').count(), 1, 'the QR code button has a drawn code to open');
    await inspect(visitor, 'thread', 'en');
    const threadPath = new URL(page.url()).pathname;

    // Search from the header box.
    await page.locator('.header-search input').fill('Seeded post 7');
    await page.locator('.header-search input').press('Enter');
    await page.waitForURL(/\/search\?q=/);
    assert.ok(await page.locator('.feed-post-title a', { hasText: 'Seeded post 7' }).count() >= 1);
    await inspect(visitor, 'search', 'en');

    // The language switch: the choice sticks for the following pages through its cookie.
    await page.goto(site.url('/'));
    await page.locator('.lang-switch summary').click();
    await page.locator('.lang-switch a[hreflang="zh-cn"]').click();
    await page.waitForURL(/lang=zh-cn/);
    await inspect(visitor, 'home-zh', 'zh-CN');
    await page.locator('.feed-aside a[href="/board/lounge"]').first().click();
    await page.waitForURL(/\/board\/lounge$/);
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN', 'the language stays without the query');
    // The thread's canonical redirect drops the query; the language cookie set with it keeps
    // the choice.
    const id = threadPath.split('/')[2];
    await page.goto(site.url(`/topic/${id}?lang=en`));
    assert.equal(new URL(page.url()).pathname, threadPath);
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    visitor.assertClean();

    // The 404 page.
    visitor.expect('/no-such-page', 404);
    const missing = await page.goto(site.url('/no-such-page'));
    assert.equal(missing.status(), 404);
    await inspect(visitor, 'not-found', 'en');
  } finally {
    await visitor.close();
  }
}

// Answers around the pages: the icon, and addresses built from the configured site address
// whatever Host the request names.
async function serverAnswers(site) {
  const icon = await fetch(site.url('/favicon.ico'));
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get('content-type'), 'image/x-icon');

  const forged = 'forged.example';
  const home = await getWithHost(site, '/', forged);
  assert.equal(home.status, 200);
  assert.match(home.body, new RegExp(`<link rel="canonical" href="${site.base}/">`));
  assert.doesNotMatch(home.body, /forged\.example/);
  const robots = await getWithHost(site, '/robots.txt', forged);
  assert.match(robots.body, new RegExp(`Sitemap: ${site.base}/sitemap.xml`));
  const sitemap = await getWithHost(site, '/sitemap.xml', forged);
  assert.match(sitemap.body, new RegExp(`<loc>${site.base}/board/lounge</loc>`));
  assert.doesNotMatch(sitemap.body, /forged\.example/);
}

module.exports = { seedContent, browse, serverAnswers };
