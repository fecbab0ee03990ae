// Starts the real server with a fresh data folder, drives Debian's Chromium
// through playwright-core, and records every request and console error.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = path.join(here, 'artifacts');
const BUILD_DIR = path.resolve(process.env.QUILLMERE_BUILD_DIR || path.join(here, '..', '..', 'build'));
const SERVER_BIN = path.join(BUILD_DIR, 'quillmere');

// A port nothing listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function healthy(base) {
  try {
    const r = await fetch(`${base}/api/health`, { signal: AbortSignal.timeout(2000) });
    return r.ok && (await r.json()).ok === true;
  } catch {
    return false;
  }
}

// The real server on a free port with its own data folder.
export async function startServer() {
  if (!existsSync(SERVER_BIN)) throw new Error(`No server binary at ${SERVER_BIN}; build it first.`);
  const home = mkdtempSync(path.join(tmpdir(), 'quillmere-e2e-home-'));
  const port = await freePort();
  const child = spawn(SERVER_BIN, ['--no-window', '--port', String(port)], {
    // The cloud is a closed local port unless a test says otherwise: nothing leaves this computer.
    env: { QUILLMERE_CLOUD_URL: 'http://127.0.0.1:9', ...process.env, QUILLMERE_HOME: home, QUILLMERE_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const take = (d) => (output += d);
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  let exited = null;
  child.on('exit', (code, signal) => (exited = { code, signal }));

  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      await new Promise((r) => {
        const t = setTimeout(() => (child.kill('SIGKILL'), r()), 5000);
        child.once('exit', () => (clearTimeout(t), r()));
      });
    }
    rmSync(home, { recursive: true, force: true });
  };

  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (exited) break;
    if (await healthy(base)) return { base, home, stop, output: () => output };
    await new Promise((r) => setTimeout(r, 150));
  }
  await stop();
  throw new Error(`The server did not answer /api/health (exit ${JSON.stringify(exited)}):\n${output}`);
}

// Chromium from Debian, headless, with a fresh profile; nothing downloaded.
export async function openBrowser({ width = 1200, height = 900, colorScheme = 'light' } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'quillmere-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width, height },
    colorScheme,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const external = [];
  const requests = [];
  // Anything not bound for this computer is refused and remembered.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    const u = new URL(url);
    if (u.protocol === 'data:' || u.protocol === 'blob:' || u.hostname === '127.0.0.1') return route.continue();
    external.push(url);
    return route.abort();
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    problems.push(`console error: ${m.text()} ${m.location()?.url ?? ''}`);
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, external, requests, problems, close };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true });
}

// One test's world: a fresh server and browser; afterwards every request
// must have stayed on this computer and the page must have logged no error.
export async function withApp(fn, browserOptions) {
  const server = await startServer();
  let browser;
  try {
    browser = await openBrowser(browserOptions);
    await fn({ ...browser, base: server.base, server });
    if (browser.external.length) throw new Error(`Requests left the computer:\n${browser.external.join('\n')}`);
    if (browser.problems.length) throw new Error(browser.problems.join('\n'));
  } finally {
    await browser?.close();
    await server.stop();
  }
}
