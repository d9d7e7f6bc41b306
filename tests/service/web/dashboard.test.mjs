// Dashboard of the reference service in headless Chromium: first-account setup, sign in
// and out, linking a device, managing its playlists, isolation between accounts, CSRF
// refusal and HTML escaping. The service runs as a real process on a loopback port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const serviceBin = process.env.ZENTAVO_SERVICE_BIN;
const api = '/wp-json/zentavo/v1';
const owner = { email: 'owner@example.test', password: 'correct horse battery' };
const guest = { email: 'guest@example.test', password: 'another long secret' };

let service;
let base;
let setupLink;
let context;
let page;
let userDataDir;
let dataDir;
let provider; // a playlist provider on 127.0.0.1
let providerBase;
const device = {};
const screenshotDir = process.env.ZENTAVO_SCREENSHOT_DIR;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts the service and waits (at most 30 s) for the line with the one-time setup link.
function startService(port) {
  return new Promise((resolve, reject) => {
    // Playlists come from a provider on this machine, which the service checks only when told.
    const child = spawn(serviceBin, ['--listen', `127.0.0.1:${port}`, '--data', dataDir, '--check-local-playlists'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`no setup link printed: ${output}`)), 30_000);
    child.once('exit', (code) => reject(new Error(`service exited with ${code}: ${output}`)));
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = output.match(/(http:\/\/\S+\/dashboard\/setup\?token=\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, link: match[1] });
      }
    });
  });
}

async function callApi(path, { token, body } = {}) {
  const headers = { Accept: 'application/json' };
  if (token) headers['X-Zentavo-Token'] = token;
  if (body) headers['Content-Type'] = 'application/json';
  const response = await fetch(base + api + path, {
    method: body ? 'POST' : 'GET',
    headers,
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(15_000),
  });
  return { status: response.status, json: await response.json() };
}

async function pairedDevice() {
  const registered = await callApi('/devices/register', { body: {} });
  assert.equal(registered.status, 200);
  const paired = await callApi('/devices/pair', {
    body: { device_id: registered.json.device_id, pairing_code: registered.json.pairing_code },
  });
  assert.equal(paired.status, 200);
  return { id: registered.json.device_id, token: paired.json.token };
}

async function playlistsOf(dev) {
  const reply = await callApi('/playlists', { token: dev.token });
  assert.equal(reply.status, 200);
  return reply.json.playlists;
}

// Clicks a button that submits a form and waits for the page that answers it, so the
// next step never runs against the page before.
async function submit(locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

function button(name, scope = page) {
  return scope.getByRole('button', { name, exact: true });
}

async function signIn(account, deviceId = '') {
  await page.goto(`${base}/dashboard/${deviceId ? `?device_id=${encodeURIComponent(deviceId)}` : ''}`);
  await page.fill('#email', account.email);
  await page.fill('#password', account.password);
  await submit(button('Sign in'));
}

async function signOut() {
  await submit(button('Sign out', page.locator('header')));
  await page.waitForURL(/notice=signedout/);
}

async function createAccount(link, account) {
  await page.goto(link);
  await page.fill('#email', account.email);
  await page.fill('#password', account.password);
  await page.fill('#password_repeat', account.password);
  await submit(button('Create account'));
  await page.waitForURL(/\/dashboard\/\?notice=created/);
}

async function addPlaylist(name, url, pin = false) {
  await page.fill('#playlist_name', name);
  await page.fill('#playlist_url', url);
  if (pin) await page.check('input[name=is_pin_protected]');
  await submit(button('Add playlist'));
}

// The address of a playlist the provider serves.
function served(path) {
  return `${providerBase}${path}`;
}

// Removes a playlist the way a person does: Remove, then confirm.
async function removePlaylist(name) {
  await submit(button('Remove', row(name)));
  await page.getByText(`Remove the playlist ${name}`).waitFor();
  await submit(button('Remove playlist'));
  await page.getByText('Playlist removed.').waitFor();
}

async function screenshot(name) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `dashboard-${name}.png`), fullPage: true });
}

// Every button, field and button-like link in sight is at least 44 CSS px high and at least
// 8 px from every other one, and nothing makes the page wider than the screen.
async function checkTouchTargets(where) {
  const problems = await page.evaluate(() => {
    const selector = 'button, input:not([type=hidden]):not([type=checkbox]), a.button, label.check, '
      + 'header a, footer a, ul.devices a';
    const targets = [...document.querySelectorAll(selector)]
      .filter((element) => element.offsetParent !== null)
      .map((element) => ({
        element,
        box: element.getBoundingClientRect(),
        name: (element.textContent || element.getAttribute('aria-label') || element.name || element.tagName).trim().slice(0, 40),
      }));
    const found = [];
    for (const target of targets) {
      if (target.box.height < 43.5) found.push(`${target.name}: ${target.box.height.toFixed(1)} px high`);
    }
    for (let i = 0; i < targets.length; ++i) {
      for (let j = i + 1; j < targets.length; ++j) {
        const a = targets[i];
        const b = targets[j];
        if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
        const apart = Math.max(b.box.left - a.box.right, a.box.left - b.box.right,
          b.box.top - a.box.bottom, a.box.top - b.box.bottom);
        if (apart < 8) found.push(`${a.name} and ${b.name}: ${apart.toFixed(1)} px apart`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1) {
      found.push(`the page is ${document.documentElement.scrollWidth} px wide on a ${window.innerWidth} px screen`);
    }
    return found;
  });
  assert.deepEqual(problems, [], where);
}

function row(name) {
  return page.locator('li.playlist', { has: page.locator('strong.name', { hasText: name }) });
}

before(async () => {
  assert.ok(serviceBin, 'ZENTAVO_SERVICE_BIN names the service executable');
  dataDir = mkdtempSync(join(tmpdir(), 'zentavo-dashboard-data-'));
  userDataDir = mkdtempSync(join(tmpdir(), 'zentavo-dashboard-profile-'));
  provider = createHttpServer((request, response) => {
    const path = request.url.split('?')[0];
    if (path.endsWith('.m3u')) {
      response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
      response.end('#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:1/news.ts\n');
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<html><body>Welcome</body></html>');
    }
  });
  await new Promise((resolve) => provider.listen(0, '127.0.0.1', resolve));
  providerBase = `http://127.0.0.1:${provider.address().port}`;
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  ({ child: service, link: setupLink } = await startService(port));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    timeout: 60_000,
  });
  context.setDefaultTimeout(15_000);
  page = context.pages()[0] ?? await context.newPage();
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (provider ? provider.close(resolve) : resolve()));
  if (service && service.exitCode === null) {
    const exited = new Promise((resolve) => service.once('exit', resolve));
    process.kill(service.pid, 'SIGTERM');
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 10_000))]);
    if (service.exitCode === null && service.signalCode === null) process.kill(service.pid, 'SIGKILL');
  }
  rmSync(userDataDir, { recursive: true, force: true });
  rmSync(dataDir, { recursive: true, force: true });
});

test('the first account is created through the one-time setup link', async () => {
  await page.goto(`${base}/dashboard/`);
  await assert.doesNotReject(page.getByText('one-time setup link').waitFor());

  await createAccount(setupLink, owner);
  await page.getByText('Your account is ready.').waitFor();
  await page.getByText(`Signed in as ${owner.email}`).waitFor();

  const cookies = await context.cookies(base);
  const session = cookies.find((cookie) => cookie.name === 'zentavo_session');
  assert.ok(session, 'a session cookie is set');
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, 'Lax');

  // The link works once only.
  const again = await page.goto(setupLink);
  assert.equal(again.status(), 410);
  await page.getByText('not valid any more').waitFor();
});

test('signing out and in again, with a wrong password refused', async () => {
  await signOut();
  await page.getByText('You are signed out.').waitFor();
  await signIn({ email: owner.email, password: 'not the password' });
  await page.getByText('The email address or the password is not right.').waitFor();
  await signIn(owner);
  await page.getByText(`Signed in as ${owner.email}`).waitFor();
});

test('a signed-in user links a device by its ID', async () => {
  Object.assign(device, await pairedDevice());
  await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
  await submit(button('Link this device to my account'));
  await page.getByText('The device is now linked to your account.').waitFor();
  await page.getByRole('heading', { name: `Device ${device.id}` }).waitFor();
  assert.deepEqual(await playlistsOf(device), []);
  await screenshot('desktop-device-linked');

  // The device reached through the sign-in form with ?device_id= opens straight away.
  await signOut();
  await signIn(owner, device.id);
  await page.waitForURL(new RegExp(`device_id=${device.id}`));
  await page.getByRole('heading', { name: `Device ${device.id}` }).waitFor();
});

test('playlists are added, checked, validated, reordered, PIN-marked, renamed, removed and restored', async () => {
  const news = served('/news.m3u');
  const movies = served('/movies.m3u?user=a&pass=b');
  await addPlaylist('News', news);
  await page.getByText('Playlist added.').waitFor();
  await addPlaylist('Movies', movies, true);
  await page.getByText('Playlist added.').waitFor();
  assert.deepEqual(await playlistsOf(device), [
    { name: 'News', playlist_url: news, is_pin_protected: false },
    { name: 'Movies', playlist_url: movies, is_pin_protected: true },
  ]);

  // An address that answers no playlist, or does not answer: a warning, and saving anyway.
  for (const [url, warning] of [
    [served('/welcome.html'), 'not with an M3U playlist'],
    ['http://127.0.0.1:1/gone.m3u', 'could not reach the address'],
  ]) {
    await addPlaylist('Doubtful', url);
    await page.getByText(warning).waitFor();
    assert.equal(await page.inputValue('#playlist_url'), url);
    assert.equal((await playlistsOf(device)).length, 2, 'nothing is saved before the user decides');
    await submit(button('Save anyway'));
    await page.getByText('Playlist added.').waitFor();
    await removePlaylist('Doubtful');
  }

  for (const [url, message] of [
    ['ftp://streams.example.test/list.m3u', 'must start with http:// or https://'],
    ['javascript:alert(1)', 'must start with http:// or https://'],
    ['http://', 'has no server name'],
    ['http://streams.example.test/my list.m3u', 'must not contain spaces'],
  ]) {
    await addPlaylist('Broken', url);
    await page.getByText(message).waitFor();
    assert.equal(await page.inputValue('#playlist_url'), url, 'the refused address stays in the form');
  }
  assert.equal((await playlistsOf(device)).length, 2, 'refused addresses are not stored');

  await submit(button('Move up', row('Movies')));
  await page.getByText('Playlist moved.').waitFor();
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['Movies', 'News']);

  await submit(button('Mark PIN protected', row('News')));
  await page.getByText('now marked PIN protected').waitFor();
  await submit(button('Remove PIN mark', row('Movies')));
  await page.getByText('no longer marked PIN protected').waitFor();
  assert.deepEqual((await playlistsOf(device)).map((p) => p.is_pin_protected), [false, true]);

  await row('News').locator('input[name=name]').fill('World News');
  await submit(button('Rename', row('News')));
  await page.getByText('Playlist renamed.').waitFor();
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['Movies', 'World News']);

  // Remove asks first ("Keep it" keeps it), then offers to undo.
  await submit(button('Remove', row('Movies')));
  await page.getByRole('link', { name: 'Keep it' }).click();
  await page.waitForURL(/device_id=/);
  assert.equal((await playlistsOf(device)).length, 2);
  await removePlaylist('Movies');
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['World News']);
  await submit(button('Undo'));
  await page.getByText('Playlist restored.').waitFor();
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['Movies', 'World News']);
  await removePlaylist('Movies');
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['World News']);
});

test('a device ID typed without its dash, in small letters, is found', async () => {
  const typed = ` ${device.id.replace('-', '').toLowerCase().slice(0, 4)} ${device.id.replace('-', '').toLowerCase().slice(4)} `;
  await page.goto(`${base}/dashboard/`);
  await page.fill('#open_device_id', typed);
  await submit(button('Open'));
  await page.getByText(`Device ID ${device.id}`).waitFor();
});

test('a device gets a name and shows when it was last seen', async () => {
  await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
  await page.getByText(/Last seen/).waitFor(); // the device has read its playlists
  await page.fill('#nickname', 'Living room TV');
  await submit(button('Save name'));
  await page.getByText('Device name saved.').waitFor();
  await page.getByRole('heading', { name: 'Living room TV' }).waitFor();
  await page.goto(`${base}/dashboard/`);
  await page.locator('ul.devices a', { hasText: 'Living room TV' }).waitFor();
  await page.locator('ul.devices').getByText(/Last seen just now/).waitFor();
});

test('a playlist name with HTML in it is shown as text', async () => {
  const name = '<img src=x id=injected><b id=bold>Kids</b> & "family"';
  await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
  await addPlaylist(name, served('/kids.m3u'));
  await page.getByText('Playlist added.').waitFor();
  assert.equal(await row('Kids').locator('strong.name').textContent(), name);
  assert.equal(await page.locator('#injected').count(), 0);
  assert.equal(await page.locator('#bold').count(), 0);
  assert.equal(await row('Kids').locator('input[name=name]').inputValue(), name);
  assert.ok((await playlistsOf(device)).some((p) => p.name === name));
});

test('a form without the right CSRF token is refused', async () => {
  const before = await playlistsOf(device);
  for (const token of [undefined, '', 'f'.repeat(64)]) {
    const form = { device_id: device.id, name: 'Forged', playlist_url: 'http://evil.example.test/x.m3u' };
    if (token !== undefined) form.csrf_token = token;
    const response = await page.request.post(`${base}/dashboard/playlists/add`, { form, maxRedirects: 0 });
    assert.equal(response.status(), 403);
    assert.match(await response.text(), /form has expired/);
  }
  // A cross-site page posting the same form is refused as well.
  const response = await page.request.post(`${base}/dashboard/playlists/remove`, {
    form: { device_id: device.id, playlist_id: '1' },
    headers: { Origin: 'http://attacker.example.test' },
    maxRedirects: 0,
  });
  assert.equal(response.status(), 403);
  assert.deepEqual(await playlistsOf(device), before);
});

test('a second account can neither see nor change the first account\'s device', async () => {
  await page.goto(`${base}/dashboard/`);
  await submit(button('Create invitation link'));
  const invite = (await page.locator('#invite-link').textContent()).trim();
  assert.match(invite, /\/dashboard\/invite\?token=/);
  await signOut();
  await createAccount(invite, guest);
  await page.getByText(`Signed in as ${guest.email}`).waitFor();

  const reply = await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
  assert.equal(reply.status(), 403);
  await page.getByText('is linked to another account').waitFor();
  assert.equal(await page.getByText('World News').count(), 0);
  assert.equal(await page.locator('#playlist_name').count(), 0);

  // Forms with a valid token of this session still cannot touch the device.
  await page.goto(`${base}/dashboard/`);
  const csrf = await page.locator('input[name=csrf_token]').first().inputValue();
  const before = await playlistsOf(device);
  for (const [action, form] of [
    ['devices/link', { device_id: device.id }],
    ['playlists/add', { device_id: device.id, name: 'Intruder', playlist_url: 'http://evil.example.test/x.m3u' }],
    ['playlists/remove', { device_id: device.id, playlist_id: '1' }],
    ['playlists/rename', { device_id: device.id, playlist_id: '1', name: 'Renamed' }],
  ]) {
    const response = await page.request.post(`${base}/dashboard/${action}`, {
      form: { ...form, csrf_token: csrf },
      maxRedirects: 0,
    });
    assert.equal(response.status(), 403, action);
  }
  assert.deepEqual(await playlistsOf(device), before);

  // The guest's own device list stays empty.
  await page.goto(`${base}/dashboard/`);
  await page.getByText('No device is linked yet.').waitFor();
});

test('on a phone and on a desktop every control is large enough and apart', async () => {
  // Back to the owner, whose device has playlists.
  await signOut();
  for (const [size, viewport] of [['phone', { width: 390, height: 844 }], ['desktop', { width: 1280, height: 800 }]]) {
    await page.setViewportSize(viewport);
    await page.goto(`${base}/dashboard/`);
    await checkTouchTargets(`${size}: sign in`);
    await screenshot(`${size}-sign-in`);
    await signIn(owner);
    await checkTouchTargets(`${size}: devices`);
    await screenshot(`${size}-devices`);
    await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
    await checkTouchTargets(`${size}: device`);
    await screenshot(`${size}-device`);
    await addPlaylist('Somewhere', served('/welcome.html'));
    await page.getByText('Save anyway').waitFor();
    await checkTouchTargets(`${size}: address warning`);
    await screenshot(`${size}-address-warning`);
    await page.goto(`${base}/dashboard/?device_id=${encodeURIComponent(device.id)}`);
    await submit(button('Remove', row('World News')));
    await checkTouchTargets(`${size}: removal`);
    await screenshot(`${size}-remove-confirm`);
    await submit(button('Remove playlist'));
    await checkTouchTargets(`${size}: undo`);
    await screenshot(`${size}-removed-undo`);
    await submit(button('Undo'));
    await page.getByText('Playlist restored.').waitFor();
    await signOut();
  }
});
