'use strict';
// Debian's Chromium through playwright-core, and the checks every journey makes on every page:
// no console error, no failed request, no unexpected error status, basic accessibility, no
// sideways scrolling on a phone, and screenshots at desktop and phone width.
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { env } = require('./site');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const WIDTHS = [1280, 390];

async function launchBrowser() {
  // playwright gives every launch a fresh temporary --user-data-dir of its own.
  return chromium.launch({
    executablePath: process.env.NB_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// One person's browser: its own cookies, with every page watched for faults. `expected` lists
// answers that are part of the journey, as {path, status}.
class Visitor {
  constructor(context, name) {
    this.context = context;
    this.name = name;
    this.problems = [];
    this.expected = [];
  }

  static async open(browser, name, options = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
    context.setDefaultTimeout(20000);
    const visitor = new Visitor(context, name);
    visitor.page = await context.newPage();
    visitor.watch(visitor.page);
    return visitor;
  }

  isExpected(url, status) {
    const { pathname } = new URL(url);
    return this.expected.some((e) => e.path === pathname &&
      (status === undefined || e.status === undefined || e.status === status));
  }

  watch(page) {
    page.on('pageerror', (err) => this.problems.push(`script error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      const where = (msg.location() && msg.location().url) || page.url();
      if (/Failed to load resource/.test(msg.text()) && this.isExpected(where)) return;
      this.problems.push(`console error: ${msg.text()} (${where})`);
    });
    page.on('requestfailed', (req) => {
      const reason = req.failure() ? req.failure().errorText : '';
      // A request cut short because the page moved on is not a fault of the page.
      if (reason === 'net::ERR_ABORTED') return;
      this.problems.push(`request failed: ${req.method()} ${req.url()} ${reason}`);
    });
    page.on('response', (res) => {
      if (res.status() >= 400 && !this.isExpected(res.url(), res.status())) {
        this.problems.push(`answer ${res.status()}: ${res.request().method()} ${res.url()}`);
      }
    });
  }

  expect(pathname, status) { this.expected.push({ path: pathname, status }); }

  // Fails the running test with every fault seen since the last call.
  assertClean() {
    const seen = this.problems.splice(0);
    assert.deepEqual(seen, [], `${this.name} met faults in the page`);
  }

  async close() { await this.context.close(); }
}

// The page's accessibility basics: labelled fields, images with alt text, one h1 and the
// document language.
async function checkAccessibility(page, lang) {
  const report = await page.evaluate(() => {
    const unlabelled = [];
    for (const field of document.querySelectorAll('input, select, textarea')) {
      if (field.type === 'hidden') continue;
      const named = (field.labels && field.labels.length > 0) || field.getAttribute('aria-label') ||
        field.getAttribute('aria-labelledby') || field.getAttribute('title');
      if (!named) unlabelled.push(field.outerHTML.slice(0, 120));
    }
    const noAlt = [...document.images].filter((img) => !img.hasAttribute('alt'))
      .map((img) => img.outerHTML.slice(0, 120));
    return {
      unlabelled, noAlt, h1: document.querySelectorAll('h1').length,
      lang: document.documentElement.getAttribute('lang'),
    };
  });
  const where = page.url();
  assert.deepEqual(report.unlabelled, [], `fields without a label on ${where}`);
  assert.deepEqual(report.noAlt, [], `images without alt text on ${where}`);
  assert.equal(report.h1, 1, `number of h1 elements on ${where}`);
  if (lang) assert.equal(report.lang, lang, `document language of ${where}`);
}

// Screenshots at desktop and phone width into the build folder; at phone width the page must
// not scroll sideways.
async function screenshots(page, name) {
  const dir = env.artifacts();
  fs.mkdirSync(dir, { recursive: true });
  const original = page.viewportSize();
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name} scrolls sideways by ${overflow}px at ${width}px`);
    await page.screenshot({ path: path.join(dir, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize(original);
}

// Language switchers name each language in its own tongue.
const LANGUAGE_NAMES = ['简体中文'];

// An English page shows no Han characters. Member content and names are the members' own words:
// the texts listed in `allowed` are left out of the check.
async function assertNoHanText(page, allowed = []) {
  const runs = await page.evaluate((allowedTexts) => {
    let text = `${document.title}\n${document.body.innerText}`;
    for (const t of allowedTexts) text = text.split(t).join(' ');
    return text.split('\n').filter((line) => /\p{Script=Han}/u.test(line)).map((line) => line.trim());
  }, [...LANGUAGE_NAMES, ...allowed]);
  assert.deepEqual(runs, [], `Han text on the English page ${page.url()}`);
}

// The usual look at a page: accessibility, screenshots, then no faults so far. An English page
// also must show no Chinese of the system's own.
async function inspect(visitor, name, lang, allowed = []) {
  await checkAccessibility(visitor.page, lang);
  if (lang === 'en') await assertNoHanText(visitor.page, allowed);
  await screenshots(visitor.page, name);
  visitor.assertClean();
}

module.exports = { launchBrowser, Visitor, checkAccessibility, screenshots, inspect, assertNoHanText };
