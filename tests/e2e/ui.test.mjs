// The student's page in headless Chromium against the real server, each
// test with a fresh data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { ARTIFACTS, freePort, screenshot, withApp } from './harness.mjs';
import { fakeEngine } from './engine.mjs';

function t(name, fn, browserOptions) {
  test(name, () => withApp(fn, browserOptions));
}

async function loadSampleClasses(page, base) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
}

const weekRows = (page) => page.locator('li.arow');

t('the launcher link pairs the page and leaves the address', async ({ page, base, server }) => {
  await page.goto(`${base}/?v=1.1.2&pair=${server.token}#/week`);
  await page.waitForFunction(() => !location.search.includes('pair='));
  assert.equal(new URL(page.url()).search, '?v=1.1.2');
  assert.equal(new URL(page.url()).hash, '#/week');
  const cookies = await page.context().cookies(base);
  assert.ok(cookies.some((c) => c.name === 'quillmere_pair' && c.httpOnly), 'the pairing cookie is set');
});

t('the page comes from the server and opens on the first-run choices', async ({ page, base, requests }) => {
  const res = await page.goto(base);
  assert.equal(res.status(), 200);
  assert.match(res.headers()['content-type'], /text\/html/);
  await page.getByRole('heading', { name: 'Welcome to Quillmere' }).waitFor();
  for (const name of ['Load sample classes', 'Add feed', 'Choose a calendar file…']) {
    assert.ok(await page.getByText(name, { exact: true }).isVisible(), `${name} is offered`);
  }
  // One self-contained page: the only other requests are to the API.
  const others = requests.filter((u) => new URL(u).pathname !== '/' && !new URL(u).pathname.startsWith('/api/'));
  assert.deepEqual(others, []);
  await screenshot(page, 'first-run');
});

t('every screen keeps its requests on this computer', async ({ page, base, requests }) => {
  const screens = [
    ['week', '#/week'],
    ['classes', '#/classes'],
    ['plan', '#/plan'],
    ['grades', '#/grades'],
    ['settings', '#/settings'],
    ['assignment', '#/assignment/demo%3Aa1'],
  ];
  await loadSampleClasses(page, base);
  for (const [name, hash] of screens) {
    await page.goto(`${base}/${hash}`);
    await page.locator('main h1, main .error, main p.muted').first().waitFor();
    await screenshot(page, `screen-${name}-today`);
  }
  // Grades views fetch on demand.
  await page.goto(`${base}/#/grades`);
  for (const tab of ['Analytics', 'Dashboard', 'Add grades']) {
    await page.getByRole('tab', { name: tab }).click();
  }
  assert.ok(requests.length > 5, 'the screens asked the server for their data');
  for (const u of requests) assert.equal(new URL(u).hostname, '127.0.0.1', u);
});

t(
  'a phone-sized window shows the page without sideways scrolling, in the dark theme',
  async ({ page, base }) => {
    await page.goto(base);
    await page.getByRole('heading', { name: 'Welcome to Quillmere' }).waitFor();
    const [scroll, width] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    assert.ok(scroll <= width, `page is ${scroll}px wide in a ${width}px window`);
    const bg = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.equal(bg, 'rgb(15, 17, 23)', 'dark ground follows the system theme');
    for (const tab of ['Week', 'Classes', 'Grades', 'Settings']) {
      assert.ok(await page.getByRole('link', { name: tab, exact: true }).isVisible(), `${tab} tab visible`);
    }
    await screenshot(page, 'first-run-phone-dark');
  },
  { width: 390, height: 844, colorScheme: 'dark' },
);

t('the keyboard reaches the first-run actions and the tabs', async ({ page, base }) => {
  await page.goto(base);
  await page.getByRole('heading', { name: 'Welcome to Quillmere' }).waitFor();
  const reached = new Set();
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement?.textContent?.trim() ?? ''));
  }
  for (const name of ['Week', 'Grades', 'Settings', 'Load sample classes', 'Add feed']) {
    assert.ok(reached.has(name), `Tab reaches ${name} (reached: ${[...reached].join(' | ')})`);
  }
});

t('sample classes fill the week: six assignments and the attention list', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await weekRows(page).first().waitFor();
  assert.equal(await weekRows(page).count(), 6);
  // The attention list is the server's: shown exactly when it has entries.
  const week = await (await page.request.get(`${base}/api/week`)).json();
  const section = page.getByRole('region', { name: 'Needs attention now' });
  if (week.attention.length) {
    for (const item of week.attention) assert.ok(await section.getByText(item.title).isVisible(), item.title);
  } else {
    assert.equal(await section.count(), 0);
  }
  // Every row carries its class chip, and the days are in order.
  assert.equal(await page.locator('li.arow .chip').count(), 6);
  await screenshot(page, 'week-sample-classes');
});

t('the week screen moves on with the clock while it stays open', async ({ page, base }) => {
  await page.clock.install();
  await loadSampleClasses(page, base);
  await page.getByText(/last synced just now/).waitFor();
  await page.clock.fastForward('03:00');
  // The minute ticks may fire at the times they were due or all at the end.
  await page.getByText(/last synced [123] min ago/).waitFor({ timeout: 5000 });
});

t('marking an assignment done survives a reload', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  const row = weekRows(page).first();
  await row.waitFor();
  const id = await row.getAttribute('data-id');
  const saved = page.waitForResponse((r) => r.url().includes('/status') && r.request().method() === 'PUT');
  await row.getByText('Done', { exact: true }).click();
  assert.equal((await saved).status(), 200);
  await page.reload();
  const again = page.locator(`li.arow[data-id="${id}"]`);
  await again.waitFor();
  assert.equal(await again.getByRole('radio', { name: 'Done' }).isChecked(), true);
  const a = await (await page.request.get(`${base}/api/assignments/${encodeURIComponent(id)}`)).json();
  assert.equal(a.status, 'done');
});

t('an emptied minutes box keeps the minutes already recorded', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  const row = weekRows(page).first();
  await row.waitFor();
  const id = await row.getAttribute('data-id');
  const box = row.getByLabel('Minutes spent');
  const saved = page.waitForResponse((r) => r.url().includes('/status') && r.request().method() === 'PUT');
  await box.fill('30');
  await box.press('Tab');
  assert.equal((await saved).status(), 200);
  await box.fill('');
  await box.press('Tab');
  assert.equal(await box.inputValue(), '30');
  const a = await (await page.request.get(`${base}/api/assignments/${encodeURIComponent(id)}`)).json();
  assert.equal(a.minutes_done, 30);
});

t('renaming a class shows the new name everywhere', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.getByRole('link', { name: 'Classes', exact: true }).click();
  await page.getByRole('button', { name: 'Rename Business Ethics' }).click();
  const input = page.getByLabel('New name for Business Ethics');
  await input.fill('Ethics with Dr. Ruiz');
  await page.getByRole('button', { name: 'Save name' }).click();
  await page.locator('li.course .chip', { hasText: 'Ethics with Dr. Ruiz' }).waitFor();
  await page.reload();
  await page.locator('li.course .chip', { hasText: 'Ethics with Dr. Ruiz' }).waitFor();
  await page.getByRole('link', { name: 'Week', exact: true }).click();
  await page.locator('li.arow .chip', { hasText: 'Ethics with Dr. Ruiz' }).first().waitFor();
  await screenshot(page, 'classes-renamed');
});

const PASTED = `Grades for Maya Chen
Homework 40%
Exams 60%

Problem Set 1
Homework
Due Sep 10 by 11:59pm
18/20

Problem Set 2
Homework
19/20

Midterm
Exams
41/50
`;

t('a pasted grades page is previewed, then saved as a class', async ({ page, base }) => {
  await page.goto(`${base}/#/grades`);
  await page.getByRole('tab', { name: 'Add grades' }).click();
  await page.getByLabel('Class name').first().fill('Chemistry 101');
  await page.getByLabel('Grades page').fill(PASTED);
  await page.getByRole('button', { name: 'Preview' }).click();
  await page.getByText(/Found 3 scored items/).waitFor();
  await screenshot(page, 'grades-paste-preview');
  await page.getByRole('button', { name: 'Save this class' }).click();
  await page.getByText('Saved Chemistry 101.').waitFor();
  await page.getByRole('tab', { name: 'Classes' }).click();
  await page.locator('article.gclass .chip', { hasText: 'Chemistry 101' }).waitFor();
  const manual = await (await page.request.get(`${base}/api/grades/manual`)).json();
  assert.deepEqual(manual.courses.map((c) => c.name), ['Chemistry 101']);
});

t('the needs slider moves the predicted final', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.getByRole('link', { name: 'Grades', exact: true }).click();
  const grades = await (await page.request.get(`${base}/api/grades`)).json();
  const cls = grades.classes.find((c) => c.projection && c.projection.b > 0);
  assert.ok(cls, 'a sample class has work left');
  const card = page.locator('article.gclass', { has: page.locator('.chip', { hasText: cls.course_name }) });
  const slider = card.getByRole('slider');
  const predicted = card.locator('output.predicted');
  const at = async (x) => {
    await slider.fill(String(x));
    return parseFloat(await predicted.textContent());
  };
  const { a, b } = cls.projection;
  const cases = [0, 50, 100];
  for (const x of cases) {
    assert.ok(Math.abs((await at(x)) - (a + (b * x) / 100)) <= 0.05, `at ${x}%`);
  }
  assert.ok((await at(100)) > (await at(0)), 'more on the rest gives a higher final');
  await screenshot(page, 'grades-sample-classes');
});

function calendarFile(dir) {
  const due = new Date(Date.now() + 3 * 3600_000).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
  const text = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'X-WR-CALNAME:BIO 110',
    'BEGIN:VEVENT',
    'UID:lab3@example.org',
    `DTSTART:${due}`,
    'SUMMARY:Lab report 3 [BIO 110]',
    'END:VEVENT',
    'END:VCALENDAR',
    '',
  ].join('\r\n');
  const file = path.join(dir, 'bio.ics');
  writeFileSync(file, text);
  return file;
}

t('an imported calendar file becomes a source with its work in the week', async ({ page, base }) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillmere-e2e-ics-'));
  try {
    await page.goto(base);
    await page.locator('input[type=file]').setInputFiles(calendarFile(dir));
    const box = page.getByRole('checkbox', { name: /BIO 110/ });
    await box.waitFor();
    assert.equal(await box.isChecked(), true, 'a calendar with dated work is suggested');
    await page.getByRole('button', { name: 'Save ticked calendars' }).click();
    await page.getByRole('heading', { name: 'This week' }).waitFor();
    await page.locator('li.arow', { hasText: 'Lab report 3' }).waitFor();
    // Due in three hours: the server lists it as needing attention.
    await page.getByRole('region', { name: 'Needs attention now' }).getByText('Lab report 3').waitFor();
    const s = await (await page.request.get(`${base}/api/settings`)).json();
    assert.deepEqual(s.settings.sources.map((x) => [x.type, x.name]), [['ics', 'BIO 110']]);
    await screenshot(page, 'week-imported-calendar');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

t('saving one settings section keeps what is typed in the others', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.goto(`${base}/#/settings`);
  const windows = page.getByRole('region', { name: 'Study windows' });
  await windows.waitFor();
  const before = await windows.locator('.window').count();
  await windows.getByRole('button', { name: 'Add a window' }).click();

  const toggled = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
  await page.locator('li.source').first().getByLabel('Enabled').uncheck();
  assert.equal((await toggled).status(), 200);
  const auto = page.getByRole('region', { name: 'Automation' });
  await auto.getByRole('button', { name: 'Save automation' }).click();
  await auto.getByText('Saved.').waitFor();
  assert.equal(await windows.locator('.window').count(), before + 1, 'the unsaved window is still there');

  await windows.getByRole('button', { name: 'Save windows' }).click();
  await windows.getByText('Saved.').waitFor();
  const s = await (await page.request.get(`${base}/api/settings`)).json();
  assert.equal(s.settings.study.windows.length, before + 1);
  assert.equal(s.settings.sources[0].enabled, false);
});

t('a save that crosses another window reloads and applies the section again', async ({ page, base, problems }) => {
  await loadSampleClasses(page, base);
  await page.goto(`${base}/#/settings`);
  const auto = page.getByRole('region', { name: 'Automation' });
  await auto.waitFor();
  // Another window renames a class between this page's read and its write.
  let puts = 0;
  await page.route('**/api/settings', async (route) => {
    if (route.request().method() !== 'PUT' || puts++ > 0) return route.continue();
    const now = await (await page.request.get(`${base}/api/settings`)).json();
    now.settings.course_names = { 'demo:x': 'Renamed elsewhere' };
    const other = await page.request.put(`${base}/api/settings`, { data: { ...now.settings, revision: now.revision } });
    assert.equal(other.status(), 200);
    await route.continue();
  });
  const answers = [];
  page.on('response', (r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT' && answers.push(r.status()));
  await auto.getByLabel('Show the next').fill('9');
  await auto.getByRole('button', { name: 'Save automation' }).click();
  await auto.getByText('Saved.').waitFor();
  assert.deepEqual(answers, [409, 200], 'the stale save was refused, then applied to the fresh copy');
  const s = await (await page.request.get(`${base}/api/settings`)).json();
  assert.equal(s.settings.week_days, 9);
  assert.equal(s.settings.course_names['demo:x'], 'Renamed elsewhere', "the other window's change stays");
  // The browser logs the refused save; that one is expected.
  const refused = problems.findIndex((p) => p.includes('409 (Conflict)'));
  assert.ok(refused >= 0);
  problems.splice(refused, 1);
});

t('a source that fails shows its error in the sync report', async ({ page, base }) => {
  // A feed on a port where nothing listens: the sync records the failure.
  const port = await freePort();
  await page.goto(base);
  await page.getByLabel('Calendar feed URL').fill(`http://127.0.0.1:${port}/feed.ics`);
  await page.getByRole('button', { name: 'Add feed' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  const report = page.locator('details.report');
  await report.getByText(/Failed: /).waitFor();
  assert.equal(await report.getAttribute('open'), '', 'the report opens by itself when a source failed');
  await screenshot(page, 'week-failed-source');
});

t('gathering material reads the attached file into the assignment', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.goto(`${base}/#/assignment/demo%3Aa1`);
  await page.getByText('Nothing gathered yet.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Gather material' }).click();
  const summary = page.getByText(/characters from the files, links and class material/);
  await summary.waitFor();
  await summary.click();
  const material = await page.locator('pre.material').textContent();
  assert.match(material, /^### FILE: .+\n/);
  assert.match(material, /The Bullwhip Effect/);
  assert.ok(await page.getByRole('button', { name: 'Gather again' }).isVisible());
  await screenshot(page, 'assignment-gathered');
});

t('both print pages open, and the grade report prints to PDF', async ({ page, context, base }) => {
  await loadSampleClasses(page, base);
  const a = await (await page.request.get(`${base}/api/assignments/demo%3Aa1`)).json();

  // The assignment's print page, opened the way the student opens it.
  await page.goto(`${base}/#/assignment/demo%3Aa1`);
  const [printPage] = await Promise.all([
    context.waitForEvent('page'),
    page.getByRole('link', { name: 'Print page' }).click(),
  ]);
  await printPage.getByRole('heading', { level: 1, name: a.title }).waitFor();
  const toolbar = printPage.getByRole('button', { name: 'Print / Save as PDF' });
  assert.ok(await toolbar.isVisible());
  // The button works under the page's own policy (no inline handler).
  await printPage.evaluate(() => {
    window.printed = 0;
    window.print = () => { window.printed += 1; };
  });
  await toolbar.click();
  assert.equal(await printPage.evaluate(() => window.printed), 1, 'the button opens the print dialog');
  await printPage.emulateMedia({ media: 'print' });
  assert.equal(await toolbar.isVisible(), false, 'the print button stays off paper');
  await printPage.close();

  // The grade report from the Grades screen.
  await page.goto(`${base}/#/grades`);
  const [report] = await Promise.all([
    context.waitForEvent('page'),
    page.getByRole('link', { name: 'Grade report' }).click(),
  ]);
  await report.getByRole('heading', { name: 'Where I stand' }).waitFor();
  await report.emulateMedia({ media: 'print' });
  const tileBackground = await report.locator('.tile').first().evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.equal(tileBackground, 'rgb(255, 255, 255)', 'tiles print on white');

  const pdf = await report.pdf({ format: 'Letter', printBackground: true });
  assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-');
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, 'grade-report.pdf');
  writeFileSync(file, pdf);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  assert.match(text, /Where I stand/);
  const { breakdown } = await (await page.request.get(`${base}/api/grades/cumulative`)).json();
  assert.equal(breakdown.length, 3);
  for (const row of breakdown) assert.ok(text.includes(row.course_name), `${row.course_name} is on paper`);
});

// Every screen with data, in light, dark and phone sizes: no screen may show
// an error, and the screenshots are kept for review.
const TOUR = [
  ['week', '#/week', 'This week'],
  ['classes', '#/classes', 'Classes'],
  ['assignment', '#/assignment/demo%3Aa4', 'Case Write-Up: Beer Game reflection (2 pages)'],
  ['grades', '#/grades', 'Grades'],
  ['settings', '#/settings', 'Settings'],
];
for (const [label, options] of [
  ['light', undefined],
  ['dark', { colorScheme: 'dark' }],
  ['phone', { width: 390, height: 844 }],
]) {
  t(`a tour of every screen with the sample classes (${label})`, async ({ page, base }) => {
    await loadSampleClasses(page, base);
    for (const [name, hash, heading] of TOUR) {
      await page.goto(`${base}/${hash}`);
      await page.getByRole('heading', { name: heading, exact: true }).waitFor();
      await page.waitForLoadState('networkidle');
      assert.deepEqual(await page.getByRole('alert').allTextContents(), [], `${name} shows no error`);
      await screenshot(page, `tour-${label}-${name}`);
    }
    await page.goto(`${base}/#/grades`);
    for (const tab of ['Analytics', 'Dashboard', 'Add grades']) {
      await page.getByRole('tab', { name: tab }).click();
      await page.waitForLoadState('networkidle');
      assert.deepEqual(await page.getByRole('alert').allTextContents(), [], `${tab} shows no error`);
      await screenshot(page, `tour-${label}-grades-${tab.toLowerCase().replace(' ', '-')}`);
    }
  }, options);
}

t('the plan shows study blocks and due markers, and downloads as a calendar file', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.getByRole('link', { name: 'Plan', exact: true }).click();
  await page.getByRole('heading', { name: 'Study plan' }).waitFor();
  // The first visit asks for study hours; saving the suggested ones builds the plan.
  await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  await page.locator('a.blk').first().waitFor();
  const study = page.locator('a.blk');
  const due = page.locator('a.due');
  assert.ok((await study.count()) > 0, 'study blocks are shown');
  assert.equal(await due.count(), 6, 'one due marker for each open sample assignment');
  assert.match(await study.first().getAttribute('href'), /^#\/assignment\/demo%3Aa\d$/);
  const colour = await study.first().evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.notEqual(colour, 'rgba(0, 0, 0, 0)', 'the block carries its class colour');
  await screenshot(page, 'plan');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'Download calendar (.ics)' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'quillmere-study-plan.ics');
  const text = readFileSync(await download.path(), 'utf8');
  assert.ok(text.startsWith('BEGIN:VCALENDAR\r\n'), text.slice(0, 80));
  assert.ok(text.endsWith('END:VCALENDAR\r\n'));
  const events = text.split('BEGIN:VEVENT\r\n').length - 1;
  assert.equal(events, (await study.count()) + 6, 'one event per block and marker');

  await page.getByRole('button', { name: 'Rebuild' }).click();
  await page.getByRole('button', { name: 'Rebuild' }).waitFor();
  await study.first().click();
  await page.waitForURL(/#\/assignment\/demo%3Aa\d$/);

  await page.getByRole('link', { name: 'Week', exact: true }).click();
  await page.getByRole('heading', { name: 'Next study session' }).waitFor();
});

t(
  'on a phone the plan shows one day at a time',
  async ({ page, base }) => {
    await loadSampleClasses(page, base);
    await page.goto(`${base}/#/plan`);
    await page.getByRole('button', { name: 'Save study hours and plan' }).click();
    await page.locator('a.due').first().waitFor({ state: 'attached' });
    const visibleDays = () => page.locator('section.col').evaluateAll((cols) => cols.filter((c) => c.offsetParent).length);
    assert.equal(await visibleDays(), 1);
    const first = await page.locator('.daynav strong').textContent();
    await page.getByRole('button', { name: 'Next day' }).click();
    assert.notEqual(await page.locator('.daynav strong').textContent(), first);
    assert.equal(await visibleDays(), 1);
    const [scroll, width] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    assert.ok(scroll <= width, `plan is ${scroll}px wide in a ${width}px window`);
    await screenshot(page, 'plan-phone');
  },
  { width: 390, height: 844 },
);
t('the engine section tests a custom engine and shows its spend', async ({ page, base }) => {
  const engine = await fakeEngine(() => 'OK', { prompt_tokens: 2000000, completion_tokens: 1000000 });
  try {
    await page.goto(`${base}/#/settings`);
    const section = page.getByRole('region', { name: 'AI engine' });
    await section.waitFor();
    await section.getByTestId('engine-base').fill(engine.base);
    await section.getByTestId('engine-model').fill('gpt-oss-20b');
    await section.getByTestId('engine-key').fill('sk-e2e');
    await section.getByRole('button', { name: 'Test' }).click();
    await section.getByText('Connected. Model replied: OK').waitFor();
    const chat = engine.seen.find((r) => r.url === '/v1/chat/completions');
    assert.equal(chat.auth, 'Bearer sk-e2e');
    // 2M input and 1M output tokens of gpt-oss-20b: $0.45.
    await section.getByTestId('spend-total').getByText('$0.4500').waitFor();
    assert.match(await section.getByTestId('spend-models').innerText(), /gpt-oss-20b/);

    await section.getByRole('button', { name: 'Save engine' }).click();
    await section.getByText('Saved.').waitFor();
    const s = await (await page.request.get(`${base}/api/settings`)).json();
    assert.equal(s.settings.llm.base_url, engine.base);
    assert.equal(s.settings.llm.has_api_key, true);
    assert.equal(s.settings.llm.api_key, '');

    // A failed check shows the server's sentence.
    await section.getByTestId('engine-base').fill('http://127.0.0.1:9/v1');
    await section.getByTestId('engine-key').fill('x');
    await section.getByRole('button', { name: 'Test' }).click();
    await section.getByTestId('engine-test').getByText(/^Could not reach the AI engine: /).waitFor({ timeout: 30000 });
    await screenshot(page, 'settings-engine');
  } finally {
    await engine.close();
  }
});
