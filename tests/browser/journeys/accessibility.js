'use strict';
// axe-core on every page the server routes: each public page as a visitor and as a signed-in
// member with unread notices, each member-centre page and each console page, at desktop and
// phone width. No serious or critical violation may remain.
//
// The page list is read from the server's own route tables, so a page added there is checked
// here without further work; a path prefix with no known sample fails the journey.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Visitor } = require('../lib/browser');
const { env } = require('../lib/site');
const { ADMIN } = require('./install');
const { solveCaptcha, MEMBER } = require('./member');
const { signInMember } = require('./moderation');

const AXE_SOURCE = require.resolve('axe-core/axe.min.js');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice', 'experimental'];
const WIDTHS = [1280, 390];

function source(file) {
  return fs.readFileSync(path.join(env.source(), file), 'utf8');
}

function matchesOf(text, pattern) {
  return [...text.matchAll(pattern)].map((m) => m[1]);
}

// The router's exact public paths and the prefixes that need a sample address.
function publicRoutes() {
  const router = source('src/server/pages.cpp');
  const exact = matchesOf(router, /path == "([^"]+)"\) return page\w+/g)
    .filter((p) => p !== '/user' && p !== '/admin' && !(p.length > 1 && p.endsWith('/')));
  const prefixes = matchesOf(router, /startsWith\(path, "([^"]+)"\)\) return page\w+/g)
    .filter((p) => p !== '/user/' && p !== '/admin/');
  const stems = matchesOf(source('src/site/pages/public_pages.h'),
    /kBuiltinPublicPageStems = \{([^}]+)\}/g)[0].match(/"[^"]+"/g).map((s) => `/${s.slice(1, -1)}`);
  return { exact, prefixes, stems };
}

function memberRoutes() {
  const tabs = matchesOf(source('src/community/member/member_page.cpp'), /\{"(\/user\/[^"]+)"/g);
  const insights = matchesOf(source('src/community/member/member_page.cpp'), /== "(\/user\/[^"]+)"/g);
  // The notices page marks every notice read: it comes last.
  const all = ['/user', ...tabs, ...insights];
  return [...all.filter((p) => p !== '/user/notices'), '/user/notices'];
}

function consoleRoutes() {
  return matchesOf(source('src/admin/console/page_router.cpp'), /\{"(\/admin[^"]*)", pageAdmin\w+\}/g);
}

// A sample address for each routed prefix, taken from the links the site itself shows.
async function samplesFor(site, page, prefixes) {
  const carol = site.value(`SELECT id FROM nb_users WHERE username = '${MEMBER.name}'`);
  const thread = site.value(`SELECT id FROM nb_posts WHERE user_id = ${carol} AND status = 1 ORDER BY id LIMIT 1`);
  // An announcement, shown in the strip above every page and on its own page.
  site.sql('INSERT INTO nb_announcements (title, body, status, created_at, sticky) VALUES ' +
    "('Harbour closed on Sunday', '<p>The quay is resurfaced.</p>', 1, UNIX_TIMESTAMP(), 1)");
  const sources = ['/', '/category', '/announcements', `/topic/${thread}`];
  const links = [];
  for (const where of sources) {
    await page.goto(site.url(where));
    links.push(...await page.locator('a[href^="/"]').evaluateAll((as) => as.map((a) => a.getAttribute('href'))));
  }
  const samples = [];
  for (const prefix of prefixes) {
    const candidates = prefix === '/topic/' ? [`/topic/${thread}`] :
      links.filter((href) => href.startsWith(prefix) && href.length > prefix.length);
    let sample;
    for (const href of candidates) {
      if ((await fetch(site.url(href))).status === 200) { sample = href.split('#')[0]; break; }
    }
    assert.ok(sample, `no page of the site links a page under ${prefix}`);
    samples.push(sample);
  }
  // Footer links to the operator's own site pages are single-segment paths as well.
  const custom = links.filter((href) => /^\/[a-z0-9-]+$/.test(href));
  return { samples, custom };
}

// axe's serious and critical findings, its empty table headers whatever their weight, and a
// page outline that does not have exactly one h1.
async function violations(page) {
  await page.waitForLoadState('load');
  return page.evaluate(async (tags) => {
    // Contrast findings name the colours axe measured.
    const detail = (node) => {
      const data = node.any.concat(node.all).map((check) => check.data).find((d) => d && d.contrastRatio);
      return data ? ` [${data.fgColor} on ${data.bgColor}: ${data.contrastRatio}]` : '';
    };
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
    });
    const found = result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical' || v.id === 'empty-table-header')
      .map((v) => `${v.id} (${v.impact}) at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ') + detail(n)).join(', ')}` +
        `${v.nodes.length > 3 ? ` and ${v.nodes.length - 3} more` : ''}`);
    const h1 = document.querySelectorAll('h1').length;
    if (h1 !== 1) found.push(`${h1} h1 elements`);
    return found;
  }, AXE_TAGS);
}

// Visits each address and adds what axe reports to `found`, under the address and the width.
async function audit(site, visitor, paths, width, found) {
  for (const p of paths) {
    await visitor.page.goto(site.url(p));
    for (const violation of await violations(visitor.page)) found.push(`${width}px ${p}: ${violation}`);
  }
  // Lists show pictures that earlier journeys kept in stores they have since stopped; those
  // cannot load, which says nothing about the pages' accessibility.
  const goneStore = /\/(forum\/attachments|attach\/qn)\//;
  visitor.problems = visitor.problems.filter((problem) => !goneStore.test(problem));
}

async function signInConsole(site, operator) {
  const { page } = operator;
  await page.goto(site.url('/admin'));
  const form = page.locator('form[data-auth-form=login][action="/api/v1/admin/login"]');
  await form.locator('input[name=username]').fill(ADMIN.name);
  await form.locator('input[name=password]').fill(ADMIN.password);
  await solveCaptcha(form);
  await form.locator('button[type=submit]').click();
  await page.locator('.admin-title').waitFor();
}

function giveUnreadNotice(site) {
  const id = site.value(`SELECT id FROM nb_users WHERE username = '${MEMBER.name}'`);
  site.sql('INSERT INTO nb_notices (user_id, kind, title, body, created_at) ' +
    `VALUES (${id}, 'comment', '收到新评论', 'dora_s: nicely put', UNIX_TIMESTAMP())`);
}

// The account button is named by what it shows, the member's name and the unread count, with
// what it is for around them.
async function accountButtonName(site, member) {
  const { page } = member;
  await page.goto(site.url('/'));
  const button = page.locator('.member-menu summary');
  const count = (await button.locator('.badge').innerText()).trim().split(/\s/)[0];
  assert.match(count, /^[1-9]\d*$/, 'the account button shows unread notices');
  const name = await button.evaluate((el) => {
    window.axe.setup(document);
    try { return window.axe.commons.text.accessibleText(el); } finally { window.axe.teardown(); }
  });
  assert.equal(name.replace(/\s+/g, ' ').trim(), `Your account: ${MEMBER.name} ${count} unread`);
}

// On a phone the console's audit log scrolls inside its frame, and the keyboard can reach the
// frame and scroll it.
async function wideTableTakesFocus(site, operator, where) {
  const { page } = operator;
  await page.goto(site.url(where));
  const frame = page.locator('.table-wrap').first();
  const sizes = await frame.evaluate((el) => ({ scroll: el.scrollWidth, shown: el.clientWidth }));
  assert.ok(sizes.scroll > sizes.shown, `the table of ${where} is wider than its frame: ${JSON.stringify(sizes)}`);
  // In every browser, not only in those that let the keyboard into any scrolling box.
  assert.equal(await frame.getAttribute('tabindex'), '0', 'the table frame is in the tab order');
  await frame.focus();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((el) => el.scrollLeft > 0, await frame.elementHandle());
}

// One browser at the given width: the public pages as a visitor, then as the member, then the
// console. The first width signs in through the forms and hands its cookies on to the next, so
// the journey spends few of the sign-in attempts the site allows an address.
async function auditAtWidth(site, browser, width, pages, sessions, found) {
  const person = await Visitor.open(browser, `reader at ${width}px`, { viewport: { width, height: 900 } });
  await person.context.addInitScript({ path: AXE_SOURCE });
  person.expect('/no-such-page', 404);
  try {
    await audit(site, person, [...pages.public, '/admin', '/no-such-page'], width, found);

    if (sessions.member) await person.context.addCookies(sessions.member);
    else await signInMember(site, person);
    sessions.member = await person.context.cookies();
    giveUnreadNotice(site);
    await accountButtonName(site, person);
    await audit(site, person, [...pages.public, ...pages.member], width, found);

    if (sessions.console) await person.context.addCookies(sessions.console);
    else await signInConsole(site, person);
    sessions.console = await person.context.cookies();
    await audit(site, person, pages.console, width, found);
    if (width < 400) await wideTableTakesFocus(site, person, '/admin/logs');
    person.assertClean();
  } finally {
    await person.close();
  }
}

// An earlier journey gave the site a pale accent of the operator's choosing, which no text can
// stand on; the operator's Reset brings back the colours of the site's theme.
async function resetThemeColours(site, operator) {
  const theme = site.value("SELECT v FROM nb_settings WHERE k = 'ui_theme'") || 'ink_teal';
  const answer = await operator.page.evaluate(async (uiTheme) => {
    const token = document.querySelector('meta[name="csrf-token"]').getAttribute('content');
    const res = await fetch('/api/v1/admin/appearance', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-CSRF-Token': token },
      body: new URLSearchParams({ op: 'reset', ui_theme: uiTheme }),
    });
    return res.json();
  }, theme);
  assert.equal(answer.success, true, JSON.stringify(answer));
}

async function accessibilityJourney(site, browser) {
  const routes = publicRoutes();
  const scout = await Visitor.open(browser, 'scout');
  const sessions = {};
  let samples;
  try {
    await signInConsole(site, scout);
    await resetThemeColours(site, scout);
    sessions.console = await scout.context.cookies();
    await scout.context.clearCookies();
    samples = await samplesFor(site, scout.page, routes.prefixes);
  } finally {
    await scout.close();
  }
  const pages = {
    public: [...new Set([...routes.exact, '/search?q=workshop', ...samples.samples, ...routes.stems, ...samples.custom])],
    member: memberRoutes(),
    console: consoleRoutes(),
  };
  assert.ok(pages.member.length > 8 && pages.console.length > 20, JSON.stringify(pages));
  const found = [];
  for (const width of WIDTHS) await auditAtWidth(site, browser, width, pages, sessions, found);
  assert.equal(found.length, 0, `accessibility faults:\n${found.join('\n')}`);
}

module.exports = { accessibilityJourney };
