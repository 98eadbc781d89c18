'use strict';
// The real nimbora executable in a temporary working folder, with its own database on the
// throwaway MariaDB server that scripts/test.sh starts (NB_TEST_MYSQL_*).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through scripts/test.sh`);
  return value;
}

const env = {
  binary: () => required('NB_NIMBORA_BINARY'),
  source: () => required('NB_SOURCE_DIR'),
  reader: () => required('NB_CAPTCHA_READER'),
  artifacts: () => process.env.NB_BROWSER_ARTIFACTS || path.join(os.tmpdir(), 'nimbora-browser'),
  db: () => ({
    host: required('NB_TEST_MYSQL_HOST'),
    port: required('NB_TEST_MYSQL_PORT'),
    user: required('NB_TEST_MYSQL_USER'),
    password: process.env.NB_TEST_MYSQL_PASSWORD || '',
  }),
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once `check` returns a truthy value; rejects after `ms` with `what` in the message.
async function waitFor(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

class Site {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nb-browser-'));
    fs.mkdirSync(path.join(this.dir, 'cache'));
    for (const name of ['install', 'language', 'static', 'template', 'migrations']) {
      const source = path.join(env.source(), name);
      if (fs.existsSync(source)) fs.symlinkSync(source, path.join(this.dir, name));
    }
    this.db = env.db();
    this.database = `nb_browser_${process.pid}`;
    this.mysql(`DROP DATABASE IF EXISTS ${this.database}; CREATE DATABASE ${this.database} ` +
      'CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci');
    this.process = null;
  }

  get base() { return `http://127.0.0.1:${this.port}`; }
  url(p) { return this.base + p; }
  logText() {
    const file = path.join(this.dir, 'server.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  // Starts the server; before installation it listens where config.json says, or the port is
  // written into a config.json of its own.
  async start() {
    if (!this.port) this.port = await freePort();
    const config = path.join(this.dir, 'config.json');
    if (!fs.existsSync(config)) {
      fs.writeFileSync(config, JSON.stringify({ server: { host: '127.0.0.1', port: this.port } }));
    }
    const log = fs.openSync(path.join(this.dir, 'server.log'), 'a');
    this.process = spawn(env.binary(), [], { cwd: this.dir, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    let exited = false;
    this.process.once('exit', () => { exited = true; });
    await waitFor('the server to answer', async () => {
      if (exited) throw new Error(`the server exited early:\n${this.logText()}`);
      try {
        const res = await fetch(this.url('/api/v1/session'), { redirect: 'manual' });
        return res.status > 0;
      } catch {
        return false;
      }
    });
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const done = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await done;
    this.process = null;
  }

  async restart() {
    await this.stop();
    await this.start();
  }

  setupToken() {
    return fs.readFileSync(path.join(this.dir, 'cache', 'install.token'), 'utf8').trim();
  }

  // Runs SQL on the site's database; returns the rows as tab-separated lines.
  mysql(sql, database = '') {
    const args = ['--no-defaults', '-h', this.db.host, '-P', String(this.db.port), '-u', this.db.user,
      '--batch', '--skip-column-names', '-e', sql];
    if (database) args.push(database);
    const out = execFileSync('mariadb', args, {
      encoding: 'utf8', env: { ...process.env, MYSQL_PWD: this.db.password },
    });
    return out.split('\n').filter((line) => line !== '');
  }
  sql(statement) { return this.mysql(statement, this.database); }
  // Runs SQL on the site's database in a session of its own while the journey goes on (another
  // writer holding a lock); resolves once the session has ended.
  sqlInBackground(statement) {
    const args = ['--no-defaults', '-h', this.db.host, '-P', String(this.db.port), '-u', this.db.user,
      '--batch', '--skip-column-names', '-e', statement, this.database];
    const session = spawn('mariadb', args, { env: { ...process.env, MYSQL_PWD: this.db.password }, stdio: 'ignore' });
    return new Promise((resolve, reject) => {
      session.on('error', reject);
      session.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`mariadb exited with ${code}`))));
    });
  }
  value(query) { return this.sql(query)[0]; }

  async dispose() {
    await this.stop();
    try { this.mysql(`DROP DATABASE IF EXISTS ${this.database}`); } catch { /* server gone */ }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The characters of a captcha picture address, read from the picture by the site's glyph table.
function readCaptcha(dataURI) {
  return execFileSync(env.reader(), [], { input: dataURI, encoding: 'utf8' }).trim();
}

module.exports = { Site, env, readCaptcha, waitFor };
