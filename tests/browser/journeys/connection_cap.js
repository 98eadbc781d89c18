'use strict';
// A visitor who comes while every connection the site can hold is taken by requests the site is
// in the middle of, from as many addresses as it holds connections, is told that the site is
// busy, with a page rather than a browser error; once there is room the site is back.
// Connections that began a request and send no more of it never keep the visitor out: the site
// closes them to make room.
// The journey fills the site until it says so (a loaded machine may need more connections, or
// more time, than a quiet one), and before it returns, whatever happened, it ends its own
// connections, waits until they are closed and the site answers normally, and restarts the site
// with its usual open files and settings: the next journey meets none of it.
// The site trusts no proxy meanwhile, so each loopback address is a client network of its own as
// a visitor's address on the open network is: the browser comes from 127.0.0.1, the floods from
// addresses of their own.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { env, waitFor } = require('../lib/site');
const { Visitor, screenshots } = require('../lib/browser');

const OPEN_FILES = 256;
// More than a site allowed that many open files holds at once.
const HELD_CONNECTIONS = 260;
// Bounds of a flood: far more connections than a site allowed that many open files holds, and
// time enough to open them on a loaded machine.
const MAX_CONNECTIONS = 1200;
const FILL_MS = 90000;
const BATCH = 20;
// A connection the site closed is opened again after this pause, so that the flood holds the
// site full without spinning.
const REOPEN_PAUSE_MS = 250;
// Visitors sent to the full site until one meets it full: a held request the site gave up on
// frees a place until the flood takes it again.
const BUSY_TRIES = 5;
// The floods' addresses, 127.0.1.1 and on, taken in turn: far fewer connections on each than a
// site lets one client hold.
const FLOOD_ADDRESSES = 16;
// A flood of work spreads over more addresses than the site has places: no address then holds
// more than its share, and a visitor's share is none.
const WORK_ADDRESSES = 250;
const floodAddress = (n, addresses) => `127.0.1.${1 + (n % addresses)}`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether the API answers 200, on a connection of its own that is closed after: a kept-alive
// connection would be one more for the site to hold.
function apiAnswers(site) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: site.port, path: '/api/v1/session', agent: false },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode === 200));
      });
    req.on('error', () => resolve(false));
  });
}

const configOf = (site) => path.join(site.dir, 'config.json');

// The site again, now allowed only a few open files and trusting no proxy.
async function startWithFewFiles(site) {
  await site.stop();
  const settings = JSON.parse(fs.readFileSync(configOf(site), 'utf8'));
  settings.server = { ...settings.server, trusted_proxies: [] };
  fs.writeFileSync(configOf(site), JSON.stringify(settings, null, 2));
  const log = fs.openSync(path.join(site.dir, 'server.log'), 'a');
  site.process = spawn('prlimit', [`--nofile=${OPEN_FILES}:${OPEN_FILES}`, env.binary()],
    { cwd: site.dir, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  await waitFor('the site with few open files', () => apiAnswers(site));
}

// A request head that never ends.
const UNFINISHED_HEAD = 'GET /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\n';
// A whole head whose body comes at 1,280 bytes a second, just above what the site asks of a
// body: a request the site is in the middle of.
const BODY_COMING = 'POST /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
  'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400000\r\n\r\n';
const BODY_PIECE = 'x'.repeat(128);
const BODY_PIECE_EVERY_MS = 100;

// Connections that each send `opening`, from `addresses` addresses, and then, with `trickle`,
// a piece of body every tenth of a second. One the site closes without telling it busy (a head
// it closed to make room or that stopped, a body it gave up waiting for) is opened again, so the
// flood holds its share of the site for as long as it runs.
class Flood {
  constructor(site, opening, { addresses = FLOOD_ADDRESSES, trickle = false } = {}) {
    this.site = site;
    this.opening = opening;
    this.addresses = addresses;
    this.trickle = trickle;
    this.sockets = new Set();
    this.opened = 0;
    this.busy = 0;     // told the site is busy (503)
    this.closed = 0;   // closed by the site otherwise
    this.refused = 0;  // never connected
    this.ended = false;
  }

  async open() {
    if (this.ended) return;
    const socket = net.connect({ host: '127.0.0.1', port: this.site.port,
      localAddress: floodAddress(this.opened, this.addresses) });
    this.opened++;
    this.sockets.add(socket);
    let answer = '';
    let connected = false;
    socket.on('error', () => {});
    socket.on('data', (chunk) => { answer += chunk.toString('latin1'); });
    let pieces = null;
    socket.once('close', () => {
      if (pieces) clearInterval(pieces);
      this.sockets.delete(socket);
      if (this.ended) return;
      if (!connected) {
        this.refused++;
        return;
      }
      if (answer.startsWith('HTTP/1.1 503')) {
        this.busy++;
        return;
      }
      this.closed++;
      setTimeout(() => this.open(), REOPEN_PAUSE_MS);
    });
    await new Promise((resolve) => socket.once('connect', resolve).once('close', resolve));
    if (socket.destroyed) return;
    connected = true;
    socket.write(this.opening);
    if (this.trickle) pieces = setInterval(() => socket.write(BODY_PIECE), BODY_PIECE_EVERY_MS);
  }

  // Opens connections, a batch at a time, until `full()` holds; fails when it does not within
  // the flood's bounds.
  async fill(what, full) {
    const deadline = Date.now() + FILL_MS;
    while (!full()) {
      if (this.opened >= MAX_CONNECTIONS || Date.now() > deadline) {
        throw new Error(`${what} never filled the site: ${this.opened} connections opened, ` +
          `${this.busy} told busy, ${this.closed} closed, ${this.refused} refused`);
      }
      for (let i = 0; i < BATCH; i++) await this.open();
      await pause(200);  // the site reads what they sent
    }
  }

  // Closes every connection of the flood and waits until each is closed.
  async end() {
    this.ended = true;
    const closing = [...this.sockets].map((socket) => new Promise((resolve) => socket.once('close', resolve)));
    for (const socket of this.sockets) socket.destroy();
    await Promise.all(closing);
  }
}

// A reader opens the home page while unfinished heads fill the site: it is served in full.
async function readerAmongUnfinishedHeads(site, browser, floods) {
  const reader = await Visitor.open(browser, 'a reader while unfinished heads fill the site');
  try {
    const heads = new Flood(site, UNFINISHED_HEAD);
    floods.push(heads);
    // Held again as the site closes them, more than it holds fill it: a newcomer of the flood
    // has a head closed to make room, or is told busy.
    await heads.fill('unfinished heads',
      () => heads.opened >= HELD_CONNECTIONS && heads.closed + heads.busy > 0);
    const served = await reader.page.goto(site.url('/'));
    assert.equal(served.status(), 200);
    await reader.page.locator('[data-feed-list]').waitFor({ state: 'attached' });
    reader.assertClean();
    await heads.end();
  } finally {
    await reader.close();
  }
}

// The first visitor whose home page comes while the flood holds every place: told busy.
async function visitorAtAFullSite(site, browser, options = {}) {
  for (let tries = 1; ; tries++) {
    const visitor = await Visitor.open(browser, 'a visitor at a full site', options);
    visitor.expect('/', 503);
    visitor.expect('/favicon.ico', 503);
    const answer = await visitor.page.goto(site.url('/'));
    if (answer.status() === 503 || tries === BUSY_TRIES) return { visitor, answer };
    await visitor.close();
  }
}

// A browser that asks for Chinese is told in Chinese.
async function chineseReaderToldBusy(site, browser) {
  const { visitor, answer } = await visitorAtAFullSite(site, browser, { locale: 'zh-CN' });
  try {
    assert.equal(answer.status(), 503);
    assert.match(await visitor.page.locator('body').innerText(), /503 服务暂不可用：服务器繁忙，请稍后重试。/);
    await screenshots(visitor.page, 'connection-cap-busy-zh');
  } finally {
    await visitor.close();
  }
}

async function visitorToldBusyThenServed(site, browser, floods) {
  const held = new Flood(site, BODY_COMING, { addresses: WORK_ADDRESSES, trickle: true });
  floods.push(held);
  await held.fill('requests sending their bodies', () => held.busy > 0);
  const { visitor, answer } = await visitorAtAFullSite(site, browser);
  try {
    assert.equal(answer.status(), 503);
    assert.equal(answer.headers()['retry-after'], '5');
    assert.match(await visitor.page.locator('body').innerText(),
      /503 Service unavailable: the server is busy, please try again in a moment\./);
    await screenshots(visitor.page, 'connection-cap-busy');
    await chineseReaderToldBusy(site, browser);

    await held.end();
    await waitFor('room for the visitor', () => apiAnswers(site));
    const back = await visitor.page.goto(site.url('/'));
    assert.equal(back.status(), 200);
    await visitor.page.locator('[data-feed-list]').waitFor();
    visitor.assertClean();
  } finally {
    await visitor.close();
  }
}

async function connectionCapJourney(site, browser) {
  const floods = [];
  const usualSettings = fs.readFileSync(configOf(site), 'utf8');
  try {
    await startWithFewFiles(site);
    await readerAmongUnfinishedHeads(site, browser, floods);
    await visitorToldBusyThenServed(site, browser, floods);
  } finally {
    await Promise.all(floods.map((flood) => flood.end()));
    try {
      await waitFor('the site to answer after the floods', () => apiAnswers(site));
    } finally {
      fs.writeFileSync(configOf(site), usualSettings);
      await site.restart();
    }
  }
}

module.exports = { connectionCapJourney };
