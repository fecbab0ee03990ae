// The assignment screen's layout, its stored steps, the tutor's answers and
// the names of its two kinds of practice, against a fake engine on this computer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeEngine, useEngine } from './engine.mjs';
import { screenshot, withApp } from './harness.mjs';

const SUMMARY = {
  tldr: 'A lab report on titration.',
  kind: 'lab',
  what_to_do: ['Read the method', 'Run the titration', 'Write the report'],
  deliverable: 'A two-page report',
  estimated_minutes: 120,
  difficulty: 'medium',
  difficulty_why: 'Careful measuring.',
  watch_out: ['Rinse the burette'],
  materials_needed: ['Lab notebook'],
  start_by: 'Read the method.',
};
const NOTES = {
  notes: '# Titration\n\n| Indicator | Range |\n|---|---|\n| Phenolphthalein | 8.2 to 10 |',
  key_terms: [{ term: 'Endpoint', definition: 'Where the indicator changes colour.' }],
  one_page_review: 'Add slowly near the endpoint.',
  likely_exam_focus: ['Reading a burette'],
};
const DRILLS = {
  flashcards: [{ q: 'What is the endpoint?', a: 'The colour change.' }],
  practice_questions: [{ q: 'Why add slowly near the end?', a: 'To not overshoot.', type: 'short_answer' }],
};
const TUTOR = 'The **endpoint** matters. Raw <b>markup</b> stays text.';

const byKey = (user) => {
  if (user.includes('"flashcards"')) return JSON.stringify(DRILLS);
  if (user.includes('"notes"')) return JSON.stringify(NOTES);
  if (user.includes('"tldr"')) return JSON.stringify(SUMMARY);
  return TUTOR;
};

const A1 = 'demo%3Aa1';

// The box of a section found by its heading.
async function boxOf(page, heading) {
  const box = await page.locator('section', { has: page.getByRole('heading', { name: heading, exact: true }) }).boundingBox();
  assert.ok(box, heading);
  return box;
}

for (const colorScheme of ['light', 'dark']) {
  test(`instructions and Explain it side by side on a desktop, stacked on a phone (${colorScheme})`, async () => {
    await withApp(
      async ({ page, base }) => {
        await page.goto(base);
        await page.getByRole('button', { name: 'Load sample classes' }).click();
        await page.getByRole('heading', { name: 'This week' }).waitFor();
        await page.goto(`${base}/#/assignment/${A1}`);
        await page.getByRole('heading', { name: 'Instructions' }).waitFor();

        let teacher = await boxOf(page, 'Instructions');
        let explain = await boxOf(page, 'Explain it');
        let study = await boxOf(page, 'Study');
        assert.ok(Math.abs(teacher.y - explain.y) < 2, `tops line up: ${teacher.y} ${explain.y}`);
        assert.ok(explain.x >= teacher.x + teacher.width, 'Explain it is to the right of the instructions');
        assert.ok(study.y >= Math.max(teacher.y + teacher.height, explain.y + explain.height), 'study material below');
        await screenshot(page, `assignment-desktop-${colorScheme}`);

        await page.setViewportSize({ width: 390, height: 844 });
        teacher = await boxOf(page, 'Instructions');
        explain = await boxOf(page, 'Explain it');
        study = await boxOf(page, 'Study');
        assert.ok(explain.y >= teacher.y + teacher.height, 'Explain it below the instructions');
        assert.ok(Math.abs(teacher.x - explain.x) < 2, 'one column');
        assert.ok(study.y >= explain.y + explain.height, 'study material below');
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `nothing wider than the phone (${overflow} px over)`);
        await screenshot(page, `assignment-phone-${colorScheme}`);
      },
      { width: 1280, height: 800, colorScheme },
    );
  });
}

test('steps stay ticked, the tutor answers in Markdown without HTML, the two practices are told apart', async () => {
  const engine = await fakeEngine(byKey);
  try {
    await withApp(
      async ({ page, base }) => {
        await useEngine(page, base, engine.base);
        await page.goto(`${base}/#/assignment/${A1}`);
        await page.getByRole('button', { name: 'Explain it' }).click();
        await page.getByText(SUMMARY.tldr).waitFor({ timeout: 20_000 });

        // Ticks are kept by the server: a reload shows them.
        const step = (name) => page.getByRole('checkbox', { name });
        await step('Run the titration').check();
        await step('Write the report').check();
        await step('Write the report').uncheck();
        // The last save has landed when the stored ticks say so.
        const stored = async () => (await (await page.request.get(`${base}/api/assignments/${A1}`)).json()).checked_steps;
        for (let i = 0; i < 100 && JSON.stringify(await stored()) !== '["Run the titration"]'; i++) {
          await new Promise((r) => setTimeout(r, 100));
        }
        assert.deepEqual(await stored(), ['Run the titration']);
        await page.reload();
        await step('Run the titration').waitFor();
        assert.equal(await step('Run the titration').isChecked(), true);
        assert.equal(await step('Read the method').isChecked(), false);
        assert.equal(await step('Write the report').isChecked(), false);

        // The tutor's Markdown is rendered, its HTML shown as text, and the
        // question box has the focus for the next question.
        const box = page.getByPlaceholder('What does the rubric mean by…?');
        await box.fill('What matters most?');
        await box.press('Enter');
        const answer = page.locator('.chat .answer');
        await answer.waitFor({ timeout: 20_000 });
        assert.equal(await answer.locator('strong').innerText(), 'endpoint');
        assert.equal(await answer.locator('b').count(), 0, 'raw HTML is not markup');
        assert.match(await answer.innerText(), /Raw <b>markup<\/b> stays text\./);
        await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'What does the rubric mean by…?');
        assert.equal(await box.inputValue(), '');

        // The study pack's self-check and the marked sets have their own names.
        await page.getByRole('button', { name: 'Make study notes' }).click();
        await page.getByRole('heading', { name: 'Quick check questions' }).waitFor({ timeout: 20_000 });
        await page.getByRole('heading', { name: 'Marked practice' }).waitFor();
        for (const old of ['Practice questions', 'Practice']) {
          assert.equal(await page.getByRole('heading', { name: old, exact: true }).count(), 0, old);
        }
        // The notes' table shows on the screen and on the print page.
        assert.equal(await page.locator('.notes table th', { hasText: 'Indicator' }).count(), 1);
        const printed = await (await page.request.get(`${base}/print/${A1}`)).text();
        assert.match(printed, /<tr><th>Indicator<\/th><th>Range<\/th><\/tr>/);
        assert.match(printed, /<td>Phenolphthalein<\/td><td>8\.2 to 10<\/td>/);
        await screenshot(page, 'assignment-tutor');

        await page.goto(`${base}/#/grades`);
        await page.getByRole('tab', { name: 'Marked practice', exact: true }).waitFor();
      },
      { width: 1280, height: 800 },
    );
  } finally {
    await engine.close();
  }
});
