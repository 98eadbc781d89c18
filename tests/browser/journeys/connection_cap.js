'use strict';
// A visitor who comes while every connection the site can hold is taken by requests the site is
// in the middle of is told that the site is busy, with a page rather than a browser error; once
// there is room the site is back. Connections that began a request and send no more of it never
// keep the visitor out: the site closes them to make room.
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

// The site again, now allowed only a few open files.
async function startWithFewFiles(site) {
  await site.stop();
  const log = fs.openSync(path.join(site.dir, 'server.log'), 'a');
  site.process = spawn('prlimit', [`--nofile=${OPEN_FILES}:${OPEN_FILES}`, env.binary()],
    { cwd: site.dir, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  await waitFor('the site with few open files', () => apiAnswers(site));
}

// A request head that never ends.
const UNFINISHED_HEAD = 'GET /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\n';
// A whole head whose body never comes: a request the site is in the middle of.
const BODY_AWAITED = 'POST /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
  'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4096\r\n\r\n';

// Connections that each send `opening` and no more.
async function holdConnections(site, count, opening) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect({ host: '127.0.0.1', port: site.port });
    socket.on('error', () => {});
    await new Promise((resolve) => socket.once('connect', resolve).once('close', resolve));
    socket.write(opening);
    sockets.push(socket);
  }
  return sockets;
}

async function connectionCapJourney(site, browser) {
  await startWithFewFiles(site);
  const reader = await Visitor.open(browser, 'a reader while unfinished heads fill the site');
  const heads = await holdConnections(site, HELD_CONNECTIONS, UNFINISHED_HEAD);
  const served = await reader.page.goto(site.url('/'));
  assert.equal(served.status(), 200);
  await reader.page.locator('[data-feed-list]').waitFor({ state: 'attached' });
  reader.assertClean();
  await reader.close();
  for (const socket of heads) socket.destroy();

  const held = await holdConnections(site, HELD_CONNECTIONS, BODY_AWAITED);
  // The ones beyond the cap are answered and gone within a few seconds.
  await new Promise((resolve) => setTimeout(resolve, 4000));
  const visitor = await Visitor.open(browser, 'a visitor at a full site');
  visitor.expect('/', 503);
  visitor.expect('/favicon.ico', 503);
  const busy = await visitor.page.goto(site.url('/'));
  assert.equal(busy.status(), 503);
  assert.equal(busy.headers()['retry-after'], '5');
  assert.match(await visitor.page.locator('body').innerText(), /503 service unavailable/);
  await screenshots(visitor.page, 'connection-cap-busy');

  for (const socket of held) socket.destroy();
  await waitFor('room for the visitor', () => apiAnswers(site));
  const back = await visitor.page.goto(site.url('/'));
  assert.equal(back.status(), 200);
  await visitor.page.locator('[data-feed-list]').waitFor();
  visitor.assertClean();
  await visitor.close();
  await site.restart();
}

module.exports = { connectionCapJourney };
