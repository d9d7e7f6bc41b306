// Dashboard of the reference service in headless Chromium: first-account setup, sign in
// and out, linking a device, managing its playlists, isolation between accounts, CSRF
// refusal and HTML escaping. The service runs as a real process on a loopback port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
const device = {};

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
    const child = spawn(serviceBin, ['--listen', `127.0.0.1:${port}`, '--data', dataDir], {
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

function row(name) {
  return page.locator('li.playlist', { has: page.locator('strong.name', { hasText: name }) });
}

before(async () => {
  assert.ok(serviceBin, 'ZENTAVO_SERVICE_BIN names the service executable');
  dataDir = mkdtempSync(join(tmpdir(), 'zentavo-dashboard-data-'));
  userDataDir = mkdtempSync(join(tmpdir(), 'zentavo-dashboard-profile-'));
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

  // The device reached through the sign-in form with ?device_id= opens straight away.
  await signOut();
  await signIn(owner, device.id);
  await page.waitForURL(new RegExp(`device_id=${device.id}`));
  await page.getByRole('heading', { name: `Device ${device.id}` }).waitFor();
});

test('playlists are added, validated, reordered, PIN-marked, renamed and removed', async () => {
  await addPlaylist('News', 'http://streams.example.test/news.m3u');
  await page.getByText('Playlist added.').waitFor();
  await addPlaylist('Movies', 'https://streams.example.test/movies.m3u?user=a&pass=b', true);
  await page.getByText('Playlist added.').waitFor();
  assert.deepEqual(await playlistsOf(device), [
    { name: 'News', playlist_url: 'http://streams.example.test/news.m3u', is_pin_protected: false },
    { name: 'Movies', playlist_url: 'https://streams.example.test/movies.m3u?user=a&pass=b', is_pin_protected: true },
  ]);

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

  await submit(button('Remove', row('Movies')));
  await page.getByText('Playlist removed.').waitFor();
  assert.deepEqual((await playlistsOf(device)).map((p) => p.name), ['World News']);
});

test('a playlist name with HTML in it is shown as text', async () => {
  const name = '<img src=x id=injected><b id=bold>Kids</b> & "family"';
  await addPlaylist(name, 'http://streams.example.test/kids.m3u');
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
