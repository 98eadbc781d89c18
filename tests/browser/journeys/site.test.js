'use strict';
// One site, installed through the wizard, then walked through by a visitor and by members.
const { test, before, after } = require('node:test');
const { Site } = require('../lib/site');
const { launchBrowser } = require('../lib/browser');
const { installThroughWizard } = require('./install');
const { seedContent, browse, serverAnswers } = require('./visitor');
const { journey } = require('./member');
const { consoleJourney } = require('./console');
const { groupsAndAdsJourney } = require('./console_groups_ads');
const { memberSanctionJourney } = require('./members_console');
const { taxonomyJourney } = require('./taxonomy');
const { appearanceJourney } = require('./appearance');
const { postsJourney } = require('./console_posts');
const { moderationJourney } = require('./moderation');
const { softwareUpgradeJourney, startFakeHub } = require('./software_upgrade');
const { storageJourney } = require('./storage_console');
const { attachmentsJourney } = require('./console_attachments');
const { feedPoolJourney } = require('./console_feed_pool');
const { distributionJourney } = require('./distribution');
const { ipgeoJourney } = require('./ipgeo_console');
const { uploadsJourney } = require('./uploads');
const { pageDetailsJourney } = require('./page_details');
const { threadActionsJourney } = require('./thread_actions');
const { objectStoreJourney } = require('./object_store');
const { memberSafetyJourney } = require('./member_safety');
const { coveringLinksJourney } = require('./covering_links');
const { registrationChecksHoldStill } = require('./register_checks');

let site;
let browser;
let hub;

before(async () => {
  // The console's hub calls go to a local fake, never out of the machine.
  hub = await startFakeHub();
  process.env.NIMBORA_TEST_HUB_URL = hub.url;
  site = new Site();
  await site.start();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.dispose();
  if (hub) hub.server.close();
});

test('an operator installs the site with the wizard and restarts it', async () => {
  await installThroughWizard(site, browser);
  // What the console would do: open registration and the language switch.
  site.sql("UPDATE nb_settings SET v = '1' WHERE k IN ('register_open', 'language_allow_switch')");
  site.sql("INSERT IGNORE INTO nb_settings (k, v) VALUES ('register_open', '1'), ('language_allow_switch', '1')");
  await site.restart();
  const home = await fetch(site.url('/'));
  if (home.status !== 200) throw new Error(`home answers ${home.status} after the restart:\n${site.logText()}`);
});

test('the start-up log has no duplicate-translation warnings', () => {
  const log = site.logText();
  if (/\[i18n\] duplicate key/.test(log)) throw new Error(`duplicate keys logged:\n${log}`);
});

test('a visitor browses the lists, a thread, search and the language switch', async () => {
  seedContent(site);
  await browse(site, browser);
});

test('the server builds addresses from the configured site address and serves the icon', async () => {
  await serverAnswers(site);
});

test('a member registers, posts, discusses, reacts and signs out and in', async () => {
  await journey(site, browser);
});

test('on a phone the registration checks answer without moving the boxes below', async () => {
  await registrationChecksHoldStill(site, browser);
});

test('an operator signs in to the console and renames the site', async () => {
  await consoleJourney(site, browser);
});

test('an operator takes a right from a group and puts an ad on the home page', async () => {
  await groupsAndAdsJourney(site, browser);
});

test('an operator finds a member in the console and bans them', async () => {
  await memberSanctionJourney(site, browser);
});

test('an operator creates a board in the console and opens it on the site', async () => {
  await taxonomyJourney(site, browser);
});

test('an operator adds a navigation entry and recolours the site', async () => {
  await appearanceJourney(site, browser);
});

test('an operator hides a post and restores it from the trash', async () => {
  await postsJourney(site, browser);
});

test('a moderator acts on two feed posts at once; an administrator removes a reported post', async () => {
  await moderationJourney(site, browser);
});

test('an operator reads the newest version and the notices on the software-upgrade screen', async () => {
  await softwareUpgradeJourney(site, browser);
});

test('an operator enters object-store settings and finds the secrets masked', async () => {
  await storageJourney(site, browser);
});

test('an operator moves two attachments to the trash at once and restores one to a member', async () => {
  await attachmentsJourney(site, browser);
});

test('an operator boosts a post in the feed pool and reads the site-fit report', async () => {
  await feedPoolJourney(site, browser);
});

test('an operator reads the distribution log and its statistics', async () => {
  await distributionJourney(site, browser);
});

test('an operator finds both IP databases listed on their page', async () => {
  await ipgeoJourney(site, browser);
});

test('a member attaches pictures with every storage driver and sees them load', async () => {
  await uploadsJourney(site, browser);
});

test('a member uploads while guests hold large forms, and again right after a restart', async () => {
  await require('./upload_room').uploadRoomJourney(site, browser);
});

test('profile cards link their author, search landmarks are named, the captcha comes with the page', async () => {
  await pageDetailsJourney(site, browser);
});

test('visitors and members act on a thread: sign-in note, captcha, report, block, pin, share', async () => {
  await threadActionsJourney(site, browser);
});

test('a member stores a picture and a file in an object store on plain http', async () => {
  await objectStoreJourney(site, browser);
});

test('a comment cannot cover the page; a restored post shows its picture again', async () => {
  await memberSafetyJourney(site, browser);
});

test('a link in a post cannot lie over the page outside the post', async () => {
  await coveringLinksJourney(site, browser);
});

test('a comment cannot widen another member\'s thread on a phone', async () => {
  await require('./narrow_screens').wideCommentsJourney(site, browser);
});

test('a long name, tag and title wrap on every page of a phone', async () => {
  await require('./narrow_screens').longNamesJourney(site, browser);
});

test('an operator brands the site, hides two posts at once, schedules an ad and reads every console page on a phone', async () => {
  await require('./console_operator').consoleOperatorJourney(site, browser);
});

test('an operator pins a post, deletes old trashed files for good and edits the privacy notices', async () => {
  await require('./console_controls').consoleControlsJourney(site, browser);
});

test('an English site shows English for the outcomes, cards and notices a page knows', async () => {
  await require('./english').englishJourney(site, browser);
});

test('server messages read in the page language; a Chinese site names its built-in entries in Chinese', async () => {
  await require('./messages').messagesJourney(site, browser);
});

test('password refusals and console answers read in the page language; a Chinese site shows Chinese subtitles', async () => {
  await require('./answers_language').answersLanguageJourney(site, browser);
});

test('the console answers in its operator\'s language on a site of the other language; stored values read as words; default privacy notices follow the page', async () => {
  await require('./console_language').consoleLanguageJourney(site, browser);
});

test('a member links another member\'s unpublished file: visitors get not found until its owner publishes it', async () => {
  await require('./foreign_links').foreignLinksJourney(site, browser);
});

test('a comment cannot take over the thread\'s anchors; a body\'s link to its own heading still goes there', async () => {
  await require('./foreign_links').ownAnchorsJourney(site, browser);
});

test('a second member uploads the same picture: he sees it at once, and his post shows it to visitors', async () => {
  await require('./foreign_links').sharedBytesJourney(site, browser);
});

test('a second member uploads a private letter\'s bytes and shares them: visitors save his copy under his name, the letter by its id is not found', async () => {
  await require('./foreign_links').sharedDocumentJourney(site, browser);
});

test('a reader is served while unfinished request heads fill the site; a visitor at a site busy with requests is told to come back, then served', async () => {
  await require('./connection_cap').connectionCapJourney(site, browser);
});

test('pages name the language switch by what it shows, date threads, count one download and drop a hidden post at once', async () => {
  await require('./page_accuracy').pageAccuracyJourney(site, browser);
});

test('axe finds no serious fault on any page, for visitors, members with notices and operators, at both widths', async () => {
  await require('./accessibility').accessibilityJourney(site, browser);
});

test('a member publishes, trashes and restores his post and the category counts each at once; one post reads "1 post"; times are machine-readable', async () => {
  await require('./post_counts').postCountsJourney(site, browser);
});

test('a member is told a pasted control character spoils a bio and a reversing mark, an invisible character (named in words, with what to do) or two kinds of digits a display name, and that another member\'s name with its spaces doubled is taken, takes his name back past look-alikes an older release saved, saves names written with the joiners their script needs, is told another member\'s name with other accents, a keycap or ß for ss reads as his and what differs, changes only the letter case of his name inside his 30 days, is told a user name holds a space, and saves one of two lines from a page served compressed', async () => {
  await require('./profile_text').profileTextJourney(site, browser);
});

test('two members upload the same picture while its row is held; each post shows the picture', async () => {
  await require('./upload_race').uploadRaceJourney(site, browser);
});

test('a member restores one of two posts sharing a picture and it loads; a post whose picture was collected says which file to upload again', async () => {
  await require('./shared_files').sharedFilesJourney(site, browser);
});

test('a comment and a post carrying the page\'s own hooks stop none of its controls; a link in a comment does not answer the cookie notice', async () => {
  await require('./page_hooks').pageHooksJourney(site, browser);
});

test('a member\'s links open tabs that cannot reach back into the thread, whatever rel or target he writes', async () => {
  await require('./opener_links').openerLinksJourney(site, browser);
});

test('a visitor who picks 简体中文 on the English site reads the set-up\'s site pages, board, category and home page description in Chinese; a page the operator writes reads as written in both languages', async () => {
  await require('./site_pages_language').sitePagesLanguageJourney(site, browser);
});

test('a member is told which field holds which character; structured data, console values and a console page\'s own answers read in the page\'s language', async () => {
  await require('./answer_words').answerWordsJourney(site, browser);
});

test('a member deletes a picture before and after publishing it; the lists show no broken cover', async () => {
  await require('./gone_covers').goneCoversJourney(site, browser);
});
