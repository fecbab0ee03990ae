// "Process my week" on the Week screen, against a calendar feed and a fake
// OpenAI-compatible engine on this computer: the rows fill with their short
// versions and the report says what was read, noted, planned and skipped.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { screenshot, withApp } from './harness.mjs';

const TITLES = ['Lab report on enzymes', 'Chapter 4 reading', 'Cell diagram worksheet'];
const BROKEN = 'Cell diagram worksheet';

// Due one, two and three days from now, in the feed's UTC form.
function calendar() {
  const stamp = (d) => d.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
  const events = TITLES.map(
    (title, i) =>
      `BEGIN:VEVENT\r\nUID:e2e-${i}\r\nSUMMARY:${title}\r\nDTSTART:${stamp(new Date(Date.now() + (i + 1) * 86_400_000))}\r\nEND:VEVENT\r\n`,
  );
  return `BEGIN:VCALENDAR\r\nX-WR-CALNAME:Biology\r\n${events.join('')}END:VCALENDAR\r\n`;
}

// The feed at /cal.ics and the engine under /v1. `summary(user)` answers a
// summary prompt: {status, body}.
async function fakes(summary) {
  const server = createServer((req, res) => {
    if (req.url === '/cal.ics') {
      res.setHeader('Content-Type', 'text/calendar');
      res.end(calendar());
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const msgs = JSON.parse(body || '{}').messages ?? [];
      const user = msgs.find((m) => m.role === 'user')?.content ?? '';
      let content = 'ok';
      if (user.includes('"flashcards"')) content = JSON.stringify({ flashcards: [{ q: 'Q', a: 'A' }] });
      else if (user.includes('"notes"')) content = JSON.stringify({ notes: '# Notes' });
      else if (user.includes('"tldr"')) {
        const answer = summary(user);
        if (answer.status !== 200) {
          res.statusCode = answer.status;
          res.setHeader('Content-Type', 'application/json');
          res.end(JSON.stringify({ error: { message: answer.message } }));
          return;
        }
        content = JSON.stringify(answer.body);
      }
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({
        choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 10, completion_tokens: 5 },
      }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const root = `http://127.0.0.1:${server.address().port}`;
  return { root, close: () => new Promise((r) => server.close(r)) };
}

async function configure(page, base, root) {
  const s = await (await page.request.get(`${base}/api/settings`)).json();
  const doc = s.settings;
  doc.sources = [{ type: 'ics', name: 'Biology', url: `${root}/cal.ics` }];
  doc.llm = { ...doc.llm, preset: 'custom', base_url: `${root}/v1`, api_key: 'k', model: 'm' };
  const put = await page.request.put(`${base}/api/settings`, { data: doc });
  assert.equal(put.status(), 200, await put.text());
}

function withFakes(name, summary, fn) {
  test(name, async () => {
    const f = await fakes(summary);
    try {
      await withApp((ctx) => fn({ ...ctx, root: f.root }));
    } finally {
      await f.close();
    }
  });
}

const tldr = (title) => `In short: ${title.toLowerCase()}.`;
const titleIn = (user) => TITLES.find((t) => user.includes(t)) ?? '';

withFakes(
  'Process my week fills the week with short versions and reports what it skipped',
  (user) => {
    const title = titleIn(user);
    if (title === BROKEN) return { status: 500, message: 'the model fell over' };
    return { status: 200, body: { tldr: tldr(title), kind: 'homework', estimated_minutes: 30 } };
  },
  async ({ page, base, root, problems }) => {
    await configure(page, base, root);
    await page.goto(base);
    await page.getByRole('heading', { name: 'This week' }).waitFor();
    await page.getByRole('button', { name: 'Process my week' }).click();
    await page.getByRole('heading', { name: 'Week processed' }).waitFor({ timeout: 30_000 });

    for (const title of TITLES.filter((t) => t !== BROKEN)) {
      const row = page.locator('li.arow', { hasText: title });
      await row.getByText(tldr(title)).waitFor();
    }
    const report = page.locator('.process-report');
    assert.match(await report.locator('[data-line="read"]').innerText(), /^Read 2 assignments/);
    assert.match(await report.locator('[data-line="noted"]').innerText(), /^Wrote 3 sets of study notes/);
    assert.match(await report.locator('[data-line="planned"]').innerText(), /^Planned \d+ study session/);
    const skipped = report.locator('.skipped li');
    assert.equal(await skipped.count(), 1);
    assert.match(await skipped.innerText(), new RegExp(`${BROKEN}[\\s\\S]*AI provider error 500`));
    assert.equal(await page.locator('.quota').count(), 0);
    await screenshot(page, 'week-processed');
    assert.deepEqual(problems, []);
  },
);

withFakes(
  'when the AI runs out of quota the report says so and the plan is still built',
  () => ({ status: 402, message: 'You have no credits left.' }),
  async ({ page, base, root }) => {
    await configure(page, base, root);
    await page.goto(base);
    await page.getByRole('button', { name: 'Process my week' }).click();
    await page.getByRole('heading', { name: 'Week processed' }).waitFor({ timeout: 30_000 });
    const banner = page.locator('.quota');
    await banner.waitFor();
    assert.match(await banner.innerText(), /You have no credits left\./);
    assert.match(await page.locator('[data-line="read"]').innerText(), /^Read 0 assignments/);
    assert.equal(await page.locator('[data-line="planned"]').count(), 1);
    assert.equal(await page.locator('.skipped li').count(), 0);
  },
);
