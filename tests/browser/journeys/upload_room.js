'use strict';
// A member's uploads find room on a busy site and across a restart: while guests hold large
// half-sent forms, the member's picture is stored; after the site restarts, the member, still in
// the editor opened before, attaches a picture above 2 MiB without loading any page first.
const net = require('node:net');
const { once } = require('node:events');
const { Visitor } = require('../lib/browser');
const { registerThroughForm } = require('./member');
const { picture, attach, openEditor, publish, assertPicturesLoad } = require('./uploads');

const WRITER = { name: 'roomy_lena', email: 'lena@example.com', password: 'lena-pass-42' };
const MIB = 1024 * 1024;

async function register(site, member) {
  await registerThroughForm(site, member.page, WRITER);
}

// 64 connections from each of four forwarded clients, each a search form declared at 2 MiB of
// which only the first 4 KiB is sent; the closer of them all.
async function holdGuestForms(site) {
  const port = Number(new URL(site.base).port);
  const opening = '--g\r\nContent-Disposition: form-data; name="q"; filename="q.bin"\r\n\r\n';
  const sockets = [];
  const closeAll = () => sockets.forEach((socket) => socket.destroy());
  try {
    for (let client = 1; client <= 4; client++) {
      for (let i = 0; i < 64; i++) {
        const socket = net.connect(port, '127.0.0.1');
        socket.on('error', () => {});
        sockets.push(socket);
        await once(socket, 'connect');
        socket.write(`POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.${client}\r\n` +
          'Content-Type: multipart/form-data; boundary=g\r\nContent-Length: 2097152\r\n\r\n' +
          opening + 'g'.repeat(4096 - opening.length));
      }
    }
  } catch (err) {
    closeAll();
    throw err;
  }
  await new Promise((resolve) => setTimeout(resolve, 500));  // their heads are read
  return closeAll;
}

async function uploadRoomJourney(site, browser) {
  const member = await Visitor.open(browser, 'roomy');
  member.page.on('filechooser', () => {});
  let releaseGuests = () => {};
  try {
    await register(site, member);
    await openEditor(site, member);
    releaseGuests = await holdGuestForms(site);
    await attach(member.page, picture('harbour.png', 36, 120 * 1024));
    releaseGuests();
    await site.restart();
    await attach(member.page, picture('lighthouse.png', 52, 3 * MIB));
    await publish(member.page, 'Pictures across a restart');
    await assertPicturesLoad(member.page, [36, 52]);
  } finally {
    releaseGuests();
    await member.close();
  }
}

module.exports = { uploadRoomJourney };
