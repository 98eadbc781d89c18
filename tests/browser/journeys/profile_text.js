'use strict';
// A member's profile text and the form token: a bio pasted with a control character in it is
// refused with a message the member reads, and nothing is saved; a bio of two lines is saved.
// A display name that opens with a right-to-left override, so that it would read as another
// member's name, is refused the same way, and so is one padded with an invisible character, one
// that mixes scripts, one that mixes kinds of digits and one that looks like another member's
// (the refusal of an invisible character names it in words and says what to do); another
// member's name with its spaces
// doubled is refused as taken;
// look-alikes saved by an older release do not keep the member from his own name. Names with the
// joiners their script needs are saved; another member's name with other accents is refused as
// reading the same as his; inside his 30 days the member changes the letter case of his name and
// nothing else. A user name with a space is told so in words. The settings
// form sends the token its page carries, a different string on every load, also when the
// compressed page is served from memory.
const assert = require('node:assert/strict');
const path = require('node:path');
const { Visitor } = require('../lib/browser');
const { waitFor } = require('../lib/site');
const { registerThroughForm } = require('./member');

const languageRoot = path.join(__dirname, '..', '..', '..', 'language');
// A message key in either language the site may be showing.
function inEitherLanguage(file, key) {
  return ['en', 'zh-cn'].map((lang) => require(path.join(languageRoot, lang, file))[key]);
}

// A language pack's text with its placeholders filled in order, as the server fills it.
function filled(text, ...values) {
  let next = 0;
  return text.replace(/%[sd]/g, () => String(values[next++]));
}

// A text of the names' pack in each language, as `fill` makes it of that language's pack.
function nameWords(fill) {
  return ['en', 'zh-cn'].map((lang) => fill(require(path.join(languageRoot, lang, 'auth.json'))));
}

// The availability check names a space in a user name in words, not by its code.
async function usernameWithASpace(site, page) {
  await page.goto(site.url('/register'));
  const form = page.locator('[data-auth-form=register]');
  await form.locator('input[name=username]').fill('piet h');
  await form.locator('input[name=email]').focus();
  const hint = form.locator('[data-check-result="username"]');
  await hint.filter({ hasText: /\S/ }).waitFor();
  const text = (await hint.textContent()).trim();
  const expected = ['en', 'zh-cn'].map((lang) => {
    const auth = require(path.join(languageRoot, lang, 'auth.json'));
    return filled(auth['names.username_bad_char'], auth['names.char_space']);
  });
  assert.ok(expected.includes(text), text);
  assert.ok(!text.includes('U+0020'), text);
}

async function registerPilot(site, member) {
  await registerThroughForm(site, member.page, {
    name: 'piet_h', email: 'piet@example.com', password: 'piet-pass-42',
  });
}

// Saves the settings form with this bio (and display name); the message the page then shows and
// whether it is an error.
async function saveBio(page, bio, name) {
  await page.locator('textarea[name=bio]').fill(bio);
  if (name !== undefined) await page.locator('input[name=display_name]').fill(name);
  const message = page.locator('[data-member-message]');
  await message.evaluate((el) => { el.textContent = ''; });
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/v1/profile');
  await page.locator('form[action="/api/v1/profile"] button[type=submit]').click();
  await answered;
  await page.waitForFunction((el) => el.textContent.trim() !== '', await message.elementHandle());
  return {
    text: (await message.textContent()).trim(),
    failed: await message.evaluate((el) => el.classList.contains('error')),
  };
}

// Two members saved look-alikes of the pilot's name before look-alikes were refused (as an older
// release let them): after the start that keys them, the pilot leaves his name and takes it back,
// and they keep theirs.
async function renameAndBackPastOlderLookalikes(site, page, name) {
  const lookalikes = [['piet_ru', name.replace('e', '\u0435')], ['piet_ua', name.replace('i', '\u0456')]];
  for (const [username, displayName] of lookalikes) {
    site.sql('SET NAMES utf8mb4; INSERT INTO nb_users (username, email, password, display_name, '
      + `profile_slug, status, created_at) VALUES ('${username}', '', 'x', '${displayName}', `
      + `'${username}', 1, UNIX_TIMESTAMP() + 60)`);
  }
  site.sql("DELETE FROM nb_settings WHERE k = 'name_lookalike_claims_v1'");
  await site.restart();
  // Bounded in time, not in looks: each look starts a database client, slow on a loaded machine.
  await waitFor('the start to key the members',
    () => site.value("SELECT v FROM nb_settings WHERE k = 'name_lookalike_claims_v1'") === '1', 60000);
  for (const wanted of [`${name} 2`, name]) {
    // As if the weeks a member waits between two changes of his name had passed.
    site.sql("UPDATE nb_users SET display_name_changed_at = 0 WHERE username = 'piet_h'");
    await page.goto(site.url('/user/settings'));
    const answer = await saveBio(page, 'Harbour pilot', wanted);
    assert.equal(answer.failed, false, `${wanted}: ${answer.text}`);
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), wanted);
  }
  for (const [username, displayName] of lookalikes) {
    assert.equal(site.value(`SET NAMES utf8mb4; SELECT display_name FROM nb_users WHERE username = '${username}'`),
      displayName);
  }
}

// Names written with the joiner their script or their emoji need, or with a flag's tags, are
// saved as written, and so is a name that differs from another member's only in its emoji; another
// member's name written with other accents is refused as reading the same as his, and written
// in full-width letters as reading the same without a word of accents; with a keycap, or with
// "ß" for "ss", as differing in just that.
async function joinersAndAccents(site, page) {
  const joined = ['\u0639\u0644\u06CC\u200C\u0631\u0636\u0627', '\u0DC1\u0DCA\u200D\u0DBB\u0DD3',
    'Mira \u{1F469}\u200D\u{1F4BB}', '\u{1F3F3}\uFE0F\u200D\u{1F308}',
    // Malayalam's old chillu, Bengali's ra-phala, a Persian non-joiner after a dal, the flag of Wales
    '\u0D37\u0D3E\u0D28\u0D4D\u200D \u0D15\u0D41\u0D2E\u0D3E\u0D30\u0D4D\u200D',
    '\u09B0\u200D\u09CD\u09AF\u09BE\u09AC', '\u0645\u062D\u0645\u062F\u200C\u062D\u0633\u06CC\u0646',
    'Cymru \u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}',
    // beside members whose names differ only in their emoji, or in an ideograph beyond U+FFFF
    'Zoe \u{1F3CA}', '\u{211FD}\u7530 \u592A\u90CE'];
  site.sql("SET NAMES utf8mb4; INSERT INTO nb_users (username, email, password, display_name, profile_slug, "
    + "status, created_at) VALUES ('zoe_r', '', 'x', 'Zo\u00EB \u{1F6A3}', 'zoe_r', 1, 1), "
    + "('taro_y', '', 'x', '\u{20BB7}\u7530 \u592A\u90CE', 'taro_y', 1, 1)");
  for (const name of joined) {
    site.sql("UPDATE nb_users SET display_name_changed_at = 0 WHERE username = 'piet_h'");
    await page.goto(site.url('/user/settings'));
    const answer = await saveBio(page, 'Harbour pilot', name);
    assert.equal(answer.failed, false, `${name}: ${answer.text}`);
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), name);
  }
  site.sql("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, created_at) "
    + "VALUES ('an_ng', '', 'x', 'Nguyen Van An', 'an_ng', 1, 1)");
  site.sql("SET NAMES utf8mb4; INSERT INTO nb_users (username, email, password, display_name, "
    + "profile_slug, status, created_at) VALUES ('team_one', '', 'x', 'Team 1', 'team_one', 1, 1), "
    + "('strasse_s', '', 'x', 'Strasse', 'strasse_s', 1, 1)");
  site.sql("UPDATE nb_users SET display_name_changed_at = 0 WHERE username = 'piet_h'");
  await page.goto(site.url('/user/settings'));
  // Told what differs from the other member's name: accents, a keycap, a letter written as two.
  const readsSame = [
    ['Nguy\u1EC5n V\u0103n An', (auth) => auth['names.differs.accents']],
    ['Team 1\uFE0F\u20E3', (auth) => auth['names.differs.emoji_style']],
    ['Stra\u00DFe', (auth) => filled(auth['names.differs.letter_form'], '\u201C\u00DF\u201D / \u201Css\u201D')],
  ];
  for (const [name, cause] of readsSame) {
    const answer = await saveBio(page, 'Harbour pilot', name);
    assert.equal(answer.failed, true, `${name}: ${answer.text}`);
    const expected = nameWords((auth) => filled(auth['names.display_name_differs_only'], cause(auth)));
    assert.ok(expected.includes(answer.text), answer.text);
  }
  const wide = await saveBio(page, 'Harbour pilot', '\uFF2E\uFF47\uFF55\uFF59\uFF45\uFF4E Van An');
  assert.equal(wide.failed, true, wide.text);
  assert.ok(inEitherLanguage('auth.json', 'names.display_name_looks_same').includes(wide.text), wide.text);
  assert.doesNotMatch(wide.text, /accent|重音/);
}

// Inside the 30 days after a change the name field stays open, the page says until when only
// the letter case can change, a change of case is saved and any other change refused.
async function caseOnlyInsideTheWait(site, page) {
  site.sql("UPDATE nb_users SET display_name_changed_at = 0 WHERE username = 'piet_h'");
  await page.goto(site.url('/user/settings'));
  const renamed = await saveBio(page, 'Harbour pilot', 'Piet Harbour');
  assert.equal(renamed.failed, false, renamed.text);
  await page.reload();
  const field = page.locator('input[name=display_name]');
  assert.equal(await field.getAttribute('readonly'), null, 'the name field stays open');
  const note = (await page.locator('#nick-cooldown').textContent()).trim();
  const notes = inEitherLanguage('member.json', 'member.nick_case_only')
    .map((text) => new RegExp(`^${text.replace('%s', '\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}')}$`));
  assert.ok(notes.some((re) => re.test(note)), note);

  const recased = await saveBio(page, 'Harbour pilot', 'PIET HARBOUR');
  assert.equal(recased.failed, false, recased.text);
  assert.ok(inEitherLanguage('posts_write.json', 'api.t213').includes(recased.text), recased.text);
  await page.reload();
  assert.equal(await field.inputValue(), 'PIET HARBOUR');

  const other = await saveBio(page, 'Harbour pilot', 'Piet Pilot');
  assert.equal(other.failed, true, other.text);
  const waits = inEitherLanguage('profile.json', 'api.display_name_cooldown').map((text) => filled(text, 30));
  assert.ok(waits.includes(other.text), other.text);
  await page.reload();
  assert.equal(await field.inputValue(), 'PIET HARBOUR');
}

async function profileTextJourney(site, browser) {
  // Earlier journeys have used up this address's registrations for a while.
  await site.restart();
  const member = await Visitor.open(browser, 'profile-text');
  try {
    const { page } = member;
    await usernameWithASpace(site, page);
    await registerPilot(site, member);
    await page.goto(site.url('/user/settings'));
    const token = () => page.locator('meta[name="csrf-token"]').getAttribute('content');
    const first = await token();
    assert.ok(first, 'the page carries a token');
    // From the third load on the compressed page comes from the server's memory, with the
    // token masked afresh in between its kept pieces.
    const tokens = new Set([first]);
    for (let load = 0; load < 4; load++) {
      const answer = await page.reload();
      assert.equal(answer.headers()['content-encoding'], 'gzip', 'the page comes compressed');
      tokens.add(await token());
    }
    assert.equal(tokens.size, 5, 'each load of the page carries the token differently');

    const refused = await saveBio(page, 'Harbour pilot\u0007');
    assert.equal(refused.failed, true, refused.text);
    assert.ok(inEitherLanguage('input.json', 'api.bad_text').includes(refused.text), refused.text);

    const nameBefore = await page.locator('input[name=display_name]').inputValue();
    const lookalike = await saveBio(page, 'Harbour pilot', '\u202Eatram_kcod');
    assert.equal(lookalike.failed, true, lookalike.text);
    assert.ok(inEitherLanguage('server_messages.json', 'js.said.昵称不能包含控制字符')
      .includes(lookalike.text), lookalike.text);
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), nameBefore);

    // Invisible characters give names that look like another member's: refused in the page's
    // words, and the name stays.
    // The refusal says in words which character the member cannot see, and what to do: take it
    // out, or put a space where a Khmer keyboard typed a zero-width space between two words.
    const invisibles = [
      ['Mira\u3164', 'names.invisible.hangul_filler', 'U+3164', 'names.invisible_remove'],
      ['Mi\u00ADra', 'names.invisible.soft_hyphen', 'U+00AD', 'names.invisible_remove'],
      ['\u179F\u17BB\u1781\u200B\u178A\u17B6\u179A\u17B6', 'names.invisible.zero_width_space', 'U+200B',
        'names.invisible_khmer_space'],
    ];
    for (const [name, kind, code, advice] of invisibles) {
      const invisible = await saveBio(page, 'Harbour pilot', name);
      assert.equal(invisible.failed, true, invisible.text);
      const expected = nameWords((auth) =>
        filled(auth['names.display_name_invisible'], filled(auth[kind], code), auth[advice]));
      assert.ok(expected.includes(invisible.text), invisible.text);
    }
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), nameBefore);

    // A name that slips a Cyrillic letter in among Latin ones, or that reads as another
    // member's, is refused in words that name the display name; the name stays.
    site.sql("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, created_at) "
      + "VALUES ('papa_b', '', 'x', 'papa', 'papa_b', 1, 1)");
    const lookalikes = [
      ['Pi\u0435t', 'names.display_name_mixed_scripts'],
      ['\u0440\u0430\u0440\u0430', 'names.display_name_lookalike'],
      ['小明２０24', 'names.display_name_mixed_digits'],
    ];
    for (const [name, key] of lookalikes) {
      const answer = await saveBio(page, 'Harbour pilot', name);
      assert.equal(answer.failed, true, answer.text);
      assert.ok(inEitherLanguage('auth.json', key).includes(answer.text), answer.text);
    }
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), nameBefore);

    // Every page shows runs of spaces as one, so another member's name with two or three
    // spaces, or wider ones, is his name: refused as taken.
    site.sql("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, created_at) "
      + "VALUES ('ada_w', '', 'x', 'Alice Walker', 'ada_w', 1, 1)");
    for (const name of ['Alice  Walker', 'Alice   Walker', 'Alice\u00A0\u2002Walker']) {
      const answer = await saveBio(page, 'Harbour pilot', name);
      assert.equal(answer.failed, true, `${JSON.stringify(name)}: ${answer.text}`);
      assert.ok(inEitherLanguage('profile.json', 'api.s456').includes(answer.text), answer.text);
    }
    await page.reload();
    assert.equal(await page.locator('input[name=display_name]').inputValue(), nameBefore);

    await renameAndBackPastOlderLookalikes(site, page, nameBefore);
    await joinersAndAccents(site, page);
    await caseOnlyInsideTheWait(site, page);

    const saved = await saveBio(page, 'Harbour pilot\nsince 2019');
    assert.equal(saved.failed, false, saved.text);
    assert.ok(inEitherLanguage('posts_write.json', 'api.t213').includes(saved.text), saved.text);
    await page.reload();
    assert.equal(await page.locator('textarea[name=bio]').inputValue(), 'Harbour pilot\nsince 2019');
    member.assertClean();
  } finally {
    await member.close();
  }
}

module.exports = { profileTextJourney };
