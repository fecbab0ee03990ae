// The first run and the week screen: every way in, refused feed addresses,
// "Connected" only for a source that works, the due list first, and the
// week's answers to marking, hiding and a failed sync.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { freePort, screenshot, withApp } from './harness.mjs';

// The server's clock stands here, and the page's starts here.
const NOW = '2026-10-05T16:00:00Z';
process.env.QUILLMERE_TEST_NOW = NOW;

const at = (hours) => new Date(Date.parse(NOW) + hours * 3600_000);
const icsTime = (d) => d.toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');

// A calendar feed on 127.0.0.1: one item due in three hours (needs
// attention), one in two days, one three weeks ahead.
const FEED_ITEMS = [
  ['lab', 'Lab report 3', 3],
  ['essay', 'Essay draft', 48],
  ['project', 'Final project', 21 * 24],
];
function feedText() {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0'];
  for (const [uid, title, hours] of FEED_ITEMS)
    lines.push('BEGIN:VEVENT', `UID:${uid}`, `SUMMARY:${title} [BIO 110]`, `DTSTART:${icsTime(at(hours))}`, 'END:VEVENT');
  lines.push('END:VCALENDAR', '');
  return lines.join('\r\n');
}

// A local HTTP server answering every request with `answer`; closed afterwards.
async function withHttp(answer, fn) {
  const server = createServer((req, res) => {
    const { status, type, body } = answer(req);
    res.writeHead(status, { 'Content-Type': type });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`);
  } finally {
    await new Promise((r) => server.close(r));
  }
}
const withFeed = (fn) => withHttp(() => ({ status: 200, type: 'text/calendar', body: feedText() }), fn);

async function open(page, base) {
  await page.clock.install({ time: new Date(NOW) });
  await page.goto(base);
}

async function addFeed(page, url) {
  await page.getByLabel('Calendar feed URL').fill(url);
  await page.getByRole('button', { name: 'Add feed' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
}

// The browser logs each refused request; those the test caused are expected.
function expectRefused(problems, status, count) {
  for (let i = 0; i < count; i++) {
    const at = problems.findIndex((p) => p.includes(`${status} (`));
    assert.ok(at >= 0, `the refused request was logged (${problems.join(' | ')})`);
    problems.splice(at, 1);
  }
}

const top = async (locator) => (await locator.boundingBox()).y;

test('the welcome offers every way in and says what the AI features need', () =>
  withApp(async ({ page, base }) => {
    await open(page, base);
    await page.getByRole('heading', { name: 'Welcome to Quillmere' }).waitFor();
    const ways = [
      ['school system', page.getByRole('link', { name: 'Connect a school system' })],
      ['calendar feed', page.getByRole('button', { name: 'Add feed' })],
      ['calendar file', page.getByText('Choose a calendar file…', { exact: true })],
      ['sample classes', page.getByRole('button', { name: 'Load sample classes' })],
    ];
    for (const [name, locator] of ways) assert.ok(await locator.isVisible(), `${name} is offered`);
    const ai = page.getByTestId('ai-line');
    assert.match(await ai.textContent(), /need an AI engine/);
    await ai.getByRole('link', { name: 'Set up an AI engine' }).click();
    const engine = page.getByRole('heading', { name: 'AI engine' });
    await engine.waitFor();
    assert.ok(await engine.isVisible(), 'the button lands on the engine setup');
    const box = await engine.boundingBox();
    assert.ok(box.y >= 0 && box.y < 800, `the engine setup is on screen (at ${box.y})`);

    await page.goto(`${base}/`);
    await page.getByRole('link', { name: 'Connect a school system' }).click();
    await page.getByLabel('Kind of source').waitFor();
    assert.ok(await page.getByLabel('Kind of source').isVisible(), 'the school form is open');
  }, { width: 1280, height: 800 }));

test('a feed without a web address is refused and nothing is saved', () =>
  withApp(async ({ page, base, problems }) => {
    await open(page, base);
    const cases = [
      ['empty', '', /Paste your calendar feed's address first/],
      ['not a link', 'my biology calendar', /not a web link/],
      ['a file path', '/home/me/calendar.ics', /not a web link/],
    ];
    for (const [name, url, sentence] of cases) {
      await page.getByLabel('Calendar feed URL').fill(url);
      await page.getByRole('button', { name: 'Add feed' }).click();
      await page.getByText(sentence).waitFor();
      const s = await (await page.request.get(`${base}/api/settings`)).json();
      assert.deepEqual(s.settings.sources, [], `${name}: nothing saved`);
      assert.ok(await page.getByRole('heading', { name: 'Welcome to Quillmere' }).isVisible(), `${name}: still welcome`);
    }
    expectRefused(problems, 422, cases.length);
  }));

test('a rejected Canvas token never shows Connected', () =>
  withHttp(
    () => ({ status: 401, type: 'application/json', body: JSON.stringify({ errors: [{ message: 'Invalid access token.' }] }) }),
    (canvas) =>
      withApp(async ({ page, base }) => {
        await open(page, `${base}/#/settings/sources`);
        const kind = page.getByLabel('Kind of source');
        await page.getByRole('heading', { name: 'Sources' }).waitFor();
        if (!(await kind.isVisible())) await page.getByText('Add a source', { exact: true }).click();
        await kind.selectOption('canvas');
        await page.getByLabel('Canvas URL').fill(canvas);
        await page.getByLabel(/Access token/).fill('not-a-real-token');
        await page.getByRole('button', { name: 'Add source' }).click();
        const source = page.locator('li.source').first();
        await source.getByText('Not connected', { exact: true }).waitFor();
        await source.getByText(/Invalid access token|token/i).first().waitFor();
        assert.equal(await source.getByText('Connected', { exact: true }).count(), 0, 'no Connected after a failed test');
        await screenshot(page, 'settings-rejected-token');

        await page.reload();
        const again = page.locator('li.source').first();
        await again.getByText('Not connected', { exact: true }).waitFor();
        assert.equal(await again.getByText('Connected', { exact: true }).count(), 0, 'still not Connected after a reload');
        await again.getByRole('button', { name: 'Test' }).click();
        await again.getByRole('status').waitFor();
        assert.equal(await again.getByText('Connected', { exact: true }).count(), 0, 'nor after testing again');

        // Nothing real has synced: the sample classes are still on offer from the week.
        await page.getByRole('link', { name: 'Week', exact: true }).click();
        await page.getByTestId('sample-offer').getByRole('button', { name: 'Load sample classes' }).waitFor();
      }),
  ));

test('a failed sync says so, and the sample classes stay reachable until a source syncs', () =>
  withApp(async ({ page, base }) => {
    await open(page, base);
    await addFeed(page, `http://127.0.0.1:${await freePort()}/feed.ics`);
    await page.getByTestId('last-synced').getByText(/Sync failed just now/).waitFor();
    await page.clock.fastForward('02:00');
    await page.getByTestId('last-synced').getByText(/Sync failed 2 min ago/).waitFor();
    const offer = page.getByTestId('sample-offer');
    await offer.getByRole('button', { name: 'Load sample classes' }).click();
    await page.locator('li.arow').first().waitFor();
    await page.getByTestId('last-synced').getByText(/last synced/).waitFor();
    assert.equal(await offer.count(), 0, 'the offer goes once classes are in');
  }));

for (const [size, viewport] of [
  ['desktop', { width: 1280, height: 800 }],
  ['phone', { width: 390, height: 844 }],
]) {
  test(`the due list comes before the cards (${size})`, () =>
    withFeed((feed) =>
      withApp(async ({ page, base }) => {
        await open(page, base);
        await addFeed(page, `${feed}/feed.ics`);
        const due = page.locator('section.day').first();
        await due.locator('li.arow').first().waitFor();
        const cards = [
          ['Needs attention', page.getByRole('region', { name: 'Needs attention now' })],
          ['last sync report', page.locator('details.report')],
        ];
        for (const [name, card] of cards) {
          await card.waitFor();
          assert.ok((await top(due)) < (await top(card)), `the due list is above ${name}`);
        }
        assert.ok((await top(due)) < viewport.height, 'the due list starts on the first screen');
        await screenshot(page, `week-order-${size}`);
      }, viewport),
    ));
}

test('marking work done takes it out of Needs attention at once', () =>
  withFeed((feed) =>
    withApp(async ({ page, base, requests }) => {
      await open(page, base);
      await addFeed(page, `${feed}/feed.ics`);
      const attention = page.getByRole('region', { name: 'Needs attention now' });
      await attention.getByText('Lab report 3').waitFor();
      const row = page.locator('li.arow', { hasText: 'Lab report 3' });
      const weekReads = requests.filter((u) => u.endsWith('/api/week')).length;
      await row.getByText('Done', { exact: true }).click();
      await attention.waitFor({ state: 'detached' });
      assert.equal(requests.filter((u) => u.endsWith('/api/week')).length, weekReads, 'shown without reading the week again');
      await row.getByText('To do', { exact: true }).click();
      await attention.getByText('Lab report 3').waitFor();
    }),
  ));

test('Undo appears where the work was hidden', () =>
  withFeed((feed) =>
    withApp(async ({ page, base }) => {
      await open(page, base);
      await addFeed(page, `${feed}/feed.ics`);
      const row = page.locator('li.arow', { hasText: 'Essay draft' });
      await row.waitFor();
      const id = await row.getAttribute('data-id');
      const day = page.locator('section.day', { has: row });
      const dayName = await day.getAttribute('aria-label');
      const before = await top(row);
      await row.getByRole('button', { name: 'Hide Essay draft' }).click();
      const undo = page.locator('li.hidden-row', { hasText: 'Essay draft' });
      await undo.waitFor();
      assert.equal(await undo.getAttribute('data-id'), id);
      const sameDay = page.locator(`section.day[aria-label="${dayName}"]`).getByRole('button', { name: 'Undo' });
      await sameDay.waitFor();
      assert.ok(Math.abs((await top(undo)) - before) < 30, 'Undo sits where the row was');
      await sameDay.click();
      await page.locator(`li.arow[data-id="${id}"]`).waitFor();
      const week = await (await page.request.get(`${base}/api/week`)).json();
      assert.ok(week.assignments.some((a) => a.id === id), 'the hide is undone on the server');
    }),
  ));

test('a feed keeps work beyond the week for the classes screen', () =>
  withFeed((feed) =>
    withApp(async ({ page, base }) => {
      await open(page, base);
      await addFeed(page, `${feed}/feed.ics`);
      await page.locator('li.arow').first().waitFor();
      assert.equal(await page.locator('li.arow', { hasText: 'Final project' }).count(), 0, 'three weeks ahead is not this week');
      await page.getByRole('link', { name: 'Classes', exact: true }).click();
      await page.getByText('Final project').first().waitFor();
    }),
  ));
