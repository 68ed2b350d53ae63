// The record console in a real browser: Debian's Chromium, driven by playwright-core. The app
// uploads saves with their screenshots (PNG, JPEG, the demo's PPM, and a save whose name is an
// HTML element), `cloudctl serve` serves the console, and the browser checks what a player or
// an admin sees and does: the thumbnails drawn, the hostile name shown as text, a restore from
// history that the next `GameShell download` brings back, a delete through the confirm dialog;
// requests without the token or with another Host header are refused.
//
//   node console-browser-test.mjs --build BUILD_DIR --store embedded|server [--screenshot PNG]
//
// --store server uses the test run's shared cloud server (its admin URL in
// $GAMESHELL_STORE_SERVER_STATE/admin.url): a fresh account is added, filled and removed again,
// and the console runs on the admin URL, so its start page lists every account.

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.error('playwright-core is not installed: run scripts/setup (npm ci in tests/console/browser)');
  process.exit(1);
}

const options = parseArguments(process.argv.slice(2));
const app = join(options.build, 'GameShell.app', 'GameShell');
const cloudctl = join(options.build, 'cloudctl');
const hostileName = '<img src=x onerror=alert(1)>';

const folder = mkdtempSync(join(tmpdir(), 'gameshell-console-browser-'));
const cleanups = [];
let passed = 0;
let failed = false;

function parseArguments(argv) {
  const parsed = { store: 'embedded', screenshot: '' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    parsed[key] = argv[i + 1];
  }
  if (!parsed.build || !['embedded', 'server'].includes(parsed.store)) {
    console.error('usage: console-browser-test.mjs --build DIR --store embedded|server [--screenshot PNG]');
    process.exit(2);
  }
  return parsed;
}

function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
  passed += 1;
  console.log(`ok - ${what}`);
}

// The environment of every process of this test: the store under test, nothing inherited.
function environmentFor(store) {
  const environment = { ...process.env };
  for (const name of ['GAMESHELL_CLOUD_URL', 'GAMESHELL_CLOUD_FAULTS', 'GAMESHELL_CLOUD_BANDWIDTH']) {
    delete environment[name];
  }
  return { ...environment, ...store };
}

async function runApp(environment, ...args) {
  try {
    const { stdout, stderr } = await run(app, args, { env: environment });
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

async function upload(environment, gameFolder, save, saveBytes, screenshot, screenshotBytes) {
  writeFileSync(join(gameFolder, save), saveBytes);
  writeFileSync(join(gameFolder, screenshot), screenshotBytes);
  const uploaded = await runApp(environment, 'upload', gameFolder, save, screenshot);
  if (uploaded.code !== 0) throw new Error(`upload of ${save} failed: ${uploaded.stderr}`);
}

// GameShell download into a fresh folder: the files that came, by name.
async function download(environment, save, screenshot) {
  const into = mkdtempSync(join(folder, 'download-'));
  await runApp(environment, 'download', into, save, screenshot);
  const files = {};
  for (const name of readdirSync(into)) files[name] = readFileSync(join(into, name));
  return files;
}

// cloudctl serve, until stopped: its link is the last line of its stdout.
function serve(environment, args) {
  const child = spawn(cloudctl, [...args, 'serve'], { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const link = new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const lines = stdout.split('\n').filter((line) => line.startsWith('http://'));
      if (lines.length > 0) resolve(lines[lines.length - 1]);
    });
    exited.then(({ code }) => reject(new Error(`cloudctl serve ended (${code}): ${stderr}`)));
  });
  return { child, link, exited, stderr: () => stderr };
}

// One request as no browser would send it: with any Host header, without the cookie.
function rawGet(port, path, host) {
  return new Promise((resolve, reject) => {
    const asked = request({ host: '127.0.0.1', port, path, headers: { Host: host } }, (answer) => {
      let body = '';
      answer.on('data', (chunk) => { body += chunk; });
      answer.on('end', () => resolve({ status: answer.statusCode, body }));
    });
    asked.on('error', reject);
    asked.end();
  });
}

// Pictures made by the browser itself: a PNG and a JPEG of a coloured scene, and a PPM as the
// demo writes it (plain text).
async function makePictures(page) {
  await page.setContent(`<div id="scene" style="width:96px;height:64px;
      background:linear-gradient(135deg,#2c7be5 0%,#00c49a 55%,#ffd166 100%)"></div>
    <div id="night" style="width:96px;height:64px;
      background:radial-gradient(circle at 70% 30%,#f5f3ce 0 12%,#1d3557 13% 100%)"></div>`);
  const png = await page.locator('#scene').screenshot({ type: 'png' });
  const jpeg = await page.locator('#night').screenshot({ type: 'jpeg', quality: 80 });
  return { png, jpeg, ppm: plainPpm(24, 16, (x, y) => [x * 10, 80 + y * 10, 200 - x * 5]),
           ppm2: plainPpm(24, 16, (x, y) => [250 - y * 12, 40 + x * 6, 90]) };
}

function plainPpm(width, height, colour) {
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = [];
    for (let x = 0; x < width; x += 1) row.push(colour(x, y).map((v) => Math.max(0, Math.min(255, v))).join(' '));
    rows.push(row.join('  '));
  }
  return Buffer.from(`P3\n${width} ${height}\n255\n${rows.join('\n')}\n`);
}

async function thumbnailsOf(page) {
  await page.waitForFunction(() => [...document.querySelectorAll('img.thumb')].every((image) => image.complete));
  return page.$$eval('tr[data-save]', (rows) => Object.fromEntries(rows.map((row) => {
    const image = row.querySelector('img.thumb');
    return [row.dataset.save, image ? image.naturalWidth : 0];
  })));
}

// The saves page of `account`, opened from the console's start page.
async function openSaves(page, link, account) {
  await page.goto(link);
  if (options.store === 'server') {
    check(await page.locator('h1').innerText() === 'Accounts', 'the admin console starts with the accounts');
    const row = page.locator('table.accounts tr', { hasText: account });
    check(await row.locator('td.count').innerText() === '4', 'the account shows its number of saves');
    await row.locator('a').click();
  }
  await page.waitForSelector('table.saves');
  check(new URL(page.url()).searchParams.get('token') === null, 'the token leaves the address bar');
}

async function main() {
  const store = await prepareStore();
  cleanups.push(store.remove);
  const gameFolder = join(folder, 'game');
  mkdirSync(gameFolder);

  const profile = mkdtempSync(join(folder, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 720 },
  });
  cleanups.unshift(() => context.close());
  const page = context.pages()[0] ?? await context.newPage();
  const pictures = await makePictures(page);

  const castleV1 = Buffer.from('castle, level 1');
  const castleV2 = Buffer.from('castle, level 2');
  await upload(store.app, gameFolder, 'castle.sav', castleV1, 'castle.png', pictures.png);
  await upload(store.app, gameFolder, 'castle.sav', castleV2, 'castle.png', pictures.jpeg);
  await upload(store.app, gameFolder, 'forest.sav', 'forest, chapter 3', 'forest.jpg', pictures.jpeg);
  await upload(store.app, gameFolder, 'demo.sav', 'the demo\'s save', 'demo.ppm', pictures.ppm);
  await upload(store.app, gameFolder, hostileName, 'a hostile name', 'hostile.ppm', pictures.ppm2);

  const console_ = serve(store.console, store.consoleArgs);
  cleanups.unshift(async () => {
    if (console_.child.exitCode === null) console_.child.kill('SIGKILL');
    if (failed) console.error(`cloudctl serve said:\n${console_.stderr()}`);
  });
  const link = await console_.link;
  const port = Number(new URL(link).port);
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(link), 'cloudctl serve prints the link last');

  const anonymous = await rawGet(port, '/', `127.0.0.1:${port}`);
  check(anonymous.status === 403 && !anonymous.body.includes('castle'), 'a request without the token is refused');
  const rebound = await rawGet(port, new URL(link).pathname + new URL(link).search, `attacker.example:${port}`);
  check(rebound.status === 421, 'a request naming another host is refused, token or not');

  const dialogs = [];
  let answer = 'accept';
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    await (answer === 'accept' && dialog.type() === 'confirm' ? dialog.accept() : dialog.dismiss());
  });

  await openSaves(page, link, store.account);
  const widths = await thumbnailsOf(page);
  for (const save of ['castle.sav', 'forest.sav', 'demo.sav', hostileName]) {
    check(widths[save] > 0, `the thumbnail of ${save} is drawn (naturalWidth ${widths[save]})`);
  }
  check(await page.locator('th.name', { hasText: hostileName }).count() === 1, 'the hostile name shows as text');
  check(await page.locator('img[src="x"]').count() === 0, 'the hostile name made no element');
  check(dialogs.length === 0, 'no script of the hostile name ran');
  if (options.screenshot) {
    await page.screenshot({ path: options.screenshot, fullPage: true });
    check(readFileSync(options.screenshot).subarray(1, 4).toString() === 'PNG', `the console's picture is ${options.screenshot}`);
  }

  await restoreFromHistory(page, store, castleV1, pictures.png);
  await deleteThroughTheDialog(page, store, dialogs, (value) => { answer = value; });

  console_.child.kill('SIGTERM');
  const ended = await console_.exited;
  check(ended.code === 0, 'cloudctl serve stops on SIGTERM with status 0');
}

async function restoreFromHistory(page, store, savedBytes, screenshotBytes) {
  await page.locator('tr[data-save="castle.sav"] a', { hasText: 'History' }).click();
  await page.waitForSelector('table.history');
  const past = page.locator('table.history tbody tr');
  check(await past.count() === 1, 'the history of castle.sav holds the replaced pair');
  const width = await past.locator('img.thumb').evaluate((image) => image.complete ? image.naturalWidth : new Promise((done) => { image.onload = () => done(image.naturalWidth); }));
  check(width > 0, `the replaced pair's thumbnail is drawn (naturalWidth ${width})`);
  await past.locator('button', { hasText: 'Restore' }).click();
  check((await page.locator('p.notice').innerText()).includes('restored'), 'the page says the pair was restored');
  const files = await download(store.app, 'castle.sav', 'castle.png');
  check(files['castle.sav']?.equals(savedBytes), 'GameShell download brings the restored save');
  check(files['castle.png']?.equals(screenshotBytes), 'GameShell download brings the restored screenshot');
}

async function deleteThroughTheDialog(page, store, dialogs, answerWith) {
  await page.goto(new URL(page.url()).origin + `/saves?account=${encodeURIComponent(store.account)}`);
  const row = page.locator('tr[data-save="forest.sav"]');
  answerWith('dismiss');
  const asked = dialogs.length;
  await row.locator('button', { hasText: 'Delete' }).click();
  check(dialogs.length === asked + 1 && dialogs[asked].type === 'confirm', 'Delete asks first');
  check(dialogs[asked].message.includes('forest.sav'), 'the question names the save');
  check(await row.count() === 1, 'a declined delete changes nothing');
  answerWith('accept');
  await Promise.all([page.waitForNavigation(), row.locator('button', { hasText: 'Delete' }).click()]);
  check((await page.locator('p.notice').innerText()).includes('forest.sav was deleted'), 'the page says what was deleted');
  check(await page.locator('tr[data-save="forest.sav"]').count() === 0, 'a confirmed delete takes the save off the page');
  const files = await download(store.app, 'forest.sav', 'forest.jpg');
  check(files['forest.sav'] === undefined, 'GameShell download finds the deleted save no more');
  check(await page.locator('tr[data-save="castle.sav"]').count() === 1, 'the other saves stay');
}

// The store under test, and how the app and the console reach it.
async function prepareStore() {
  if (options.store === 'embedded') {
    const cloud = join(folder, 'cloud');
    const account = 'player';
    const environment = environmentFor({ GAMESHELL_CLOUD_DIR: cloud, GAMESHELL_CLOUD_ACCOUNT: account });
    return { account, app: environment, console: environment, consoleArgs: [], remove: async () => {} };
  }
  const state = process.env.GAMESHELL_STORE_SERVER_STATE;
  if (!state) throw new Error('GAMESHELL_STORE_SERVER_STATE is not set: the shared test server is missing');
  const admin = readFileSync(join(state, 'admin.url'), 'utf8').trim();
  const account = `browser${process.pid}${Math.floor(Math.random() * 1e6)}`;
  const plain = environmentFor({});
  const added = await run(cloudctl, ['--url', admin, 'account', 'add', account, '--quota', '50000000'], { env: plain });
  const url = added.stdout.trim().split('\n').pop();
  return {
    account,
    app: environmentFor({ GAMESHELL_CLOUD_URL: url }),
    console: environmentFor({ GAMESHELL_CLOUD_URL: admin }),
    consoleArgs: [],
    remove: async () => { await run(cloudctl, ['--url', admin, 'account', 'remove', account], { env: plain }); },
  };
}

try {
  await main();
} catch (error) {
  failed = true;
  console.error(error.stack ?? String(error));
} finally {
  for (const cleanup of cleanups) {
    try { await cleanup(); } catch (error) { console.error(`cleanup: ${error}`); }
  }
  rmSync(folder, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
