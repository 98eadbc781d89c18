'use strict';
// What members write cannot make a page wider than a phone's window: a comment built to be
// enormous stays inside its own box and the thread around it reads as before, and a member's
// long unbroken name, tag and title wrap in every list, card and header, the console's tables
// included.
const assert = require('node:assert/strict');
const { Visitor, screenshots } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { signIn } = require('./console');

const PHONE_WIDTHS = [390, 320];

// Comment bodies each built to blow the thread up: oversized size attributes, a paragraph that
// may not wrap, and font sizes that multiply at every level of nesting.
const WIDE_BODIES = {
  'a table 99999 wide': '<table width="99999" border="99999"><tr><td>Tide table</td></tr></table>',
  'a rule 99999 wide': '<p>Before the rule.</p><hr width=99999 size=99999><p>After the rule.</p>',
  'an unwrapping word': `<p style="white-space:nowrap">${'Lighthouse'.repeat(400)}</p>`,
  'nested 600% fonts': `${'<span style="font-size:600%">'.repeat(8)}Foghorn${'</span>'.repeat(8)}`,
  'nested headings and big text':
    `${'<h1><span>'.repeat(12)}Beacon${'</span></h1>'.repeat(12)}${'<big>'.repeat(60)}Buoy${'</big>'.repeat(60)}`,
};
const OP_TEXT = 'The harbour master asks every skipper to log their arrival before noon.';
// The sanitiser's own bound on a box's height, in CSS pixels.
const COLUMN_PX = 1152;

// Sends a form to the site's write API as the page's own scripts do; the answer's data.
async function send(member, path, fields) {
  return member.page.evaluate(async ([apiPath, formFields]) => {
    const token = document.querySelector('meta[name="csrf-token"]').content;
    const form = new URLSearchParams({ ...formFields, _csrf: token });
    const answer = await (await fetch(apiPath, { method: 'POST', body: form })).json();
    if (!answer.success) throw new Error(`${apiPath}: ${JSON.stringify(answer)}`);
    return answer.data;
  }, [path, fields]);
}

async function publish(member, fields) {
  const created = await send(member, '/api/v1/post', { board_id: '1', post_type: 'text', ...fields });
  return String(created.id);
}

// How far the page scrolls sideways, and the innermost elements that reach past the window's
// right edge (to tell what widened it).
async function sidewaysOverflow(page) {
  return page.evaluate(() => {
    const overflow = document.documentElement.scrollWidth - innerWidth;
    // Once a page is wider than the window, everything on its right lies beyond it too: the
    // elements wider than the window tell the cause first.
    const reaching = [...document.body.querySelectorAll('*')]
      .filter((el) => el.getBoundingClientRect().right > innerWidth + 0.5);
    const wide = reaching.filter((el) => el.getBoundingClientRect().width > innerWidth);
    const innermost = (list) => list.filter((el) => !list.some((other) => other !== el && el.contains(other)));
    const beyond = innermost(wide.length > 0 ? wide : reaching)
      .slice(0, 5)
      .map((el) => `${el.tagName.toLowerCase()}.${el.className} "${el.textContent.trim().slice(0, 40)}"`);
    return { overflow, beyond };
  });
}

async function assertNoSidewaysScroll(page, what, width) {
  const { overflow, beyond } = await sidewaysOverflow(page);
  assert.ok(overflow <= 0, `${what} scrolls sideways by ${overflow}px at ${width}px: ${beyond.join('; ')}`);
}

async function commentStaysInItsBox(site, reader, id, payload) {
  const { page } = reader;
  await page.goto(site.url(`/topic/${id}?lang=en`));
  for (const width of [320, 390, 800]) {
    await page.setViewportSize({ width, height: 900 });
    await assertNoSidewaysScroll(page, `a thread with ${payload} in a comment`, width);
    const seen = await page.evaluate(() => {
      const op = document.querySelector('.thread-body p').getBoundingClientRect();
      const comment = document.querySelector('.comment-body').getBoundingClientRect();
      return { opLeft: op.left, opRight: op.right, opHeight: op.height, commentHeight: comment.height };
    });
    assert.ok(seen.opLeft >= 0 && seen.opRight <= width,
      `the original post's text runs from ${seen.opLeft} to ${seen.opRight}px at ${width}px (${payload})`);
    assert.ok(seen.opHeight < 200, `the original post's text is ${seen.opHeight}px tall (${payload})`);
    assert.ok(seen.commentHeight <= COLUMN_PX,
      `the comment with ${payload} is ${seen.commentHeight}px tall at ${width}px`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

async function wideCommentsJourney(site, browser) {
  // Earlier journeys have used up this address's registrations for a while.
  await site.restart();
  const author = await Visitor.open(browser, 'harbour-author');
  const commenter = await Visitor.open(browser, 'wide-commenter');
  const reader = await Visitor.open(browser, 'phone-reader');
  try {
    await registerThroughForm(site, author.page, {
      name: 'hana_op', email: 'hana@example.com', password: 'hana-pass-42',
    });
    await registerThroughForm(site, commenter.page, {
      name: 'wide_w', email: 'wide@example.com', password: 'wide-pass-42',
    });
    for (const [n, [payload, body]] of Object.entries(WIDE_BODIES).entries()) {
      const id = await publish(author, { title: `Arrivals log, day ${n + 1}`, body: OP_TEXT });
      await send(commenter, '/api/v1/comment', { post_id: id, parent_id: '0', body });
      await commentStaysInItsBox(site, reader, id, payload);
      await screenshots(reader.page, `thread-wide-comment-${n + 1}`);
    }
    for (const visitor of [author, commenter, reader]) visitor.assertClean();
  } finally {
    await author.close();
    await commenter.close();
    await reader.close();
  }
}

const LONG_NAME = `Captain${'Q'.repeat(50)}Harbour`.slice(0, 64);
const LONG_TAG = `tidal${'w'.repeat(50)}tables`.slice(0, 60);
const LONG_TITLE = `Anchorage${'z'.repeat(80)}Report`;

function isEarlierPicture(problem) {
  return /Content Security Policy directive: "img-src|^request failed: GET .* csp$/.test(problem) ||
    /(answer 404: GET|status of 404 \(Not Found\)) .*\/attach\//.test(problem);
}

async function setDisplayName(site, page, name) {
  await page.goto(site.url('/user/settings'));
  await page.locator('input[name=display_name]').fill(name);
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/profile');
  await page.locator('form[action="/api/v1/profile"] button[type=submit]').click();
  const body = await (await answered).json();
  assert.equal(body.success, true, JSON.stringify(body));
}

// Every page that lists, names or heads member text: the feeds, the taxonomy pages, the thread,
// the profile, search and the member centre.
async function pagesToCheck(site, page, threadID) {
  await page.goto(site.url(`/topic/${threadID}?lang=en`));
  const board = await page.locator('.thread-crumbs a').nth(1).getAttribute('href');
  const tag = await page.locator('.thread-tags a').first().getAttribute('href');
  const profile = await page.locator('.thread-meta a').first().getAttribute('href');
  const category = `/category/${site.value('SELECT c.slug FROM nb_categories c JOIN nb_boards b ON b.category_id = c.id WHERE b.id = 1')}`;
  const centre = ['', '/posts', '/comments', '/favorites', '/subscriptions', '/notices', '/reports',
    '/settings', '/password', '/attachments'].map((tab) => `/user${tab}`);
  return ['/', '/popular', '/latest', '/discover', category, board, tag, `/topic/${threadID}`,
    profile, `/search?q=${LONG_TITLE.slice(0, 12)}`, ...centre];
}

// The console's lists that name the member or the post: at the desktop width each table fits
// its frame; on a phone the cell of the long name is no wider than the window, so a row's
// actions lie a short scroll away.
async function consoleTablesWrap(site, operator) {
  const { page } = operator;
  for (const path of ['/admin/posts', '/admin/users']) {
    await page.goto(site.url(path));
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const seen = await page.evaluate((texts) => {
        const cells = [...document.querySelectorAll('.admin-table td')]
          .filter((td) => texts.some((t) => td.textContent.includes(t)));
        const tables = [...document.querySelectorAll('.table-wrap')]
          .map((wrap) => ({ table: wrap.scrollWidth, frame: wrap.clientWidth }));
        return { cells: cells.map((td) => Math.round(td.getBoundingClientRect().width)), tables };
      }, [LONG_NAME, LONG_TITLE]);
      assert.ok(seen.cells.length > 0, `${path} lists the long name or title`);
      if (width === 1280) {
        for (const { table, frame } of seen.tables) {
          assert.ok(table <= frame + 1, `a table of ${path} is ${table}px wide in its ${frame}px frame`);
        }
      }
      for (const cell of seen.cells) {
        assert.ok(cell <= width, `a cell of ${path} holding a long name is ${cell}px wide at ${width}px`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  await screenshots(page, 'console-posts-long-names');
}

async function longNamesJourney(site, browser) {
  await site.restart();
  const member = await Visitor.open(browser, 'long-name-member');
  const replier = await Visitor.open(browser, 'long-name-replier');
  const operator = await Visitor.open(browser, 'long-name-operator');
  try {
    const { page } = member;
    await registerThroughForm(site, page, {
      name: 'quill_q', email: 'quill@example.com', password: 'quill-pass-42',
    });
    await setDisplayName(site, page, LONG_NAME);
    const id = await publish(member, {
      title: LONG_TITLE, tags: LONG_TAG, body: `${LONG_TITLE} ${'Harbourmaster'.repeat(12)}`,
    });
    await send(member, '/api/v1/comment', { post_id: id, parent_id: '0', body: 'Noted by the long name.' });
    // Another member answers, so the long-named member has a notice naming the thread.
    await registerThroughForm(site, replier.page, {
      name: 'reply_r', email: 'reply@example.com', password: 'reply-pass-42',
    });
    await setDisplayName(site, replier.page, `Deckhand${'x'.repeat(56)}`);
    await send(replier, '/api/v1/comment', { post_id: id, parent_id: '0', body: 'Seen from the quay.' });
    await send(member, '/api/v1/favorite', { post_id: id });

    const paths = await pagesToCheck(site, page, id);
    for (const path of paths) {
      await page.goto(site.url(path));
      // The site keeps the first characters of a long tag name.
      const shown = await page.evaluate((texts) => texts.some((t) => document.body.innerText.includes(t)),
        [LONG_NAME, LONG_TAG.slice(0, 24), LONG_TITLE]);
      assert.ok(shown, `${path} shows the long name, tag or title`);
      for (const width of PHONE_WIDTHS) {
        await page.setViewportSize({ width, height: 900 });
        await assertNoSidewaysScroll(page, path, width);
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    }
    await page.goto(site.url(`/topic/${id}`));
    await screenshots(page, 'thread-long-names');
    // The lists also show earlier journeys' posts, whose pictures may be gone or on a store
    // since replaced: this journey judges the layout, not those.
    member.problems = member.problems.filter((problem) => !isEarlierPicture(problem));
    member.assertClean();
    replier.assertClean();

    await signIn(site, operator);
    await consoleTablesWrap(site, operator);
    operator.problems = operator.problems.filter((problem) => !isEarlierPicture(problem));
    operator.assertClean();
  } finally {
    await member.close();
    await replier.close();
    await operator.close();
  }
}

module.exports = { wideCommentsJourney, longNamesJourney };
