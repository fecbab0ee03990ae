// Long jobs on the page: a sync that keeps running while the student is on
// another screen, is shown again on coming back and can be cancelled; a job's
// error shown once, beside what failed, with the button that mends it.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { screenshot, withApp } from './harness.mjs';

// Events due one and two days from now, in the feed's UTC form.
function calendar(name) {
  const stamp = (d) => d.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
  const events = [1, 2].map(
    (i) => `BEGIN:VEVENT\r\nUID:${name}-${i}\r\nSUMMARY:${name} task ${i}\r\nDTSTART:${stamp(new Date(Date.now() + i * 86_400_000))}\r\nEND:VEVENT\r\n`,
  );
  return `BEGIN:VCALENDAR\r\nX-WR-CALNAME:${name}\r\n${events.join('')}END:VCALENDAR\r\n`;
}

// /bio.ics answers; /slow.ics takes the request and never answers, so a
// sync stays on it until it is cancelled. Under /v1, an engine whose chat
// answer `chat()` decides: {status, headers?, body}.
async function fakes(chat = () => ({ status: 200, body: 'ok' })) {
  const slowAsked = [];
  const server = createServer((req, res) => {
    if (req.url === '/bio.ics') {
      res.setHeader('Content-Type', 'text/calendar');
      res.end(calendar('Bio'));
      return;
    }
    if (req.url === '/slow.ics') {
      slowAsked.push(Date.now());
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const answer = chat();
      res.statusCode = answer.status;
      for (const [k, v] of Object.entries(answer.headers ?? {})) res.setHeader(k, v);
      res.setHeader('Content-Type', 'application/json');
      if (answer.status !== 200) {
        res.end(JSON.stringify({ error: { message: answer.body } }));
        return;
      }
      res.end(JSON.stringify({
        choices: [{ index: 0, message: { role: 'assistant', content: answer.body }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 10, completion_tokens: 5 },
      }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const root = `http://127.0.0.1:${server.address().port}`;
  return {
    root,
    slowAsked,
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

async function saveSettings(page, base, change) {
  const s = await (await page.request.get(`${base}/api/settings`)).json();
  const doc = s.settings;
  change(doc);
  const put = await page.request.put(`${base}/api/settings`, { data: doc });
  assert.equal(put.status(), 200, await put.text());
}

function withFakes(name, chat, fn) {
  test(name, async () => {
    const f = await fakes(chat);
    try {
      await withApp((ctx) => fn({ ...ctx, fakes: f }));
    } finally {
      await f.close();
    }
  });
}

withFakes('a sync survives leaving the week, shows again on return, and can be cancelled', undefined, async ({ page, base, fakes: f }) => {
  await saveSettings(page, base, (doc) => {
    doc.sources = [
      { type: 'ics', name: 'Biology', url: `${f.root}/bio.ics` },
      { type: 'ics', name: 'Chemistry', url: `${f.root}/slow.ics` },
    ];
  });
  await page.goto(base);
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  await page.getByRole('button', { name: 'Sync now' }).click();
  await page.getByText('Syncing Chemistry', { exact: false }).waitFor();

  // Away and back: the week finds the running sync and follows it.
  await page.goto(`${base}/#/grades`);
  await page.locator('main h1').first().waitFor();
  assert.equal(await page.getByText('Syncing Chemistry', { exact: false }).count(), 0);
  await page.goto(`${base}/#/week`);
  const bar = page.locator('.jobbar');
  await bar.getByText('Syncing Chemistry', { exact: false }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Syncing…' }).count(), 1, 'the sync button shows the run');
  await screenshot(page, 'jobs-sync-followed-again');

  await bar.getByRole('button', { name: 'Cancel' }).click();
  await page.getByText('Cancelled. What finished before it stays.').waitFor();
  // Biology synced before the cancel: its work is on the week.
  await page.locator('li.arow', { hasText: 'Bio task 1' }).waitFor();
  await page.getByRole('button', { name: 'Sync now' }).waitFor();
  const jobs = await (await page.request.get(`${base}/api/jobs`)).json();
  assert.deepEqual(jobs.jobs.map((j) => [j.kind, j.status]), [['sync', 'cancelled']]);
  await screenshot(page, 'jobs-sync-cancelled');
});

// The sample classes, the fake engine as the AI, and "Explain it" pressed on
// the first sample assignment: its section, for what the job shows.
async function explainWithFakeEngine(page, base, f) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  await saveSettings(page, base, (doc) => {
    doc.llm = { ...doc.llm, preset: 'custom', base_url: `${f.root}/v1`, api_key: 'k', model: 'm' };
  });
  await page.goto(`${base}/#/assignment/demo%3Aa1`);
  const explain = page.locator('section', { has: page.getByRole('heading', { name: 'Explain it' }) });
  await explain.getByRole('button', { name: /Explain/ }).first().click();
  return explain;
}

let engineDown = true;
withFakes(
  'a failed job shows its error once with its fixing button, and a later success clears it',
  () => (engineDown ? { status: 401, body: 'bad key' } : { status: 200, body: JSON.stringify({ tldr: 'Read chapter 4.', kind: 'reading' }) }),
  async ({ page, base, fakes: f }) => {
    const explain = await explainWithFakeEngine(page, base, f);
    const alert = explain.getByRole('alert');
    await alert.waitFor();
    const text = await alert.innerText();
    assert.match(text, /rejected the key/);
    assert.doesNotMatch(text, /Error\)|Failed: /);
    assert.equal(await page.getByText(/rejected the key/).count(), 1, 'the error shows once');
    await alert.getByRole('link', { name: 'Settings' }).waitFor();
    await screenshot(page, 'jobs-error-once');

    engineDown = false;
    await alert.getByRole('button', { name: 'Try again' }).click();
    await explain.getByText('Read chapter 4.').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0, 'the old error is gone');
  },
);

let busyOnce = true;
withFakes(
  'while the AI service is busy the job says when it tries again',
  () => {
    if (busyOnce) {
      busyOnce = false;
      return { status: 429, headers: { 'Retry-After': '4' }, body: 'slow down' };
    }
    return { status: 200, body: JSON.stringify({ tldr: 'Read chapter 4.', kind: 'reading' }) };
  },
  async ({ page, base, fakes: f }) => {
    const explain = await explainWithFakeEngine(page, base, f);
    await explain.getByText('The AI service is busy; trying again in 4 s…').waitFor();
    await explain.getByText('Read chapter 4.').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
  },
);
