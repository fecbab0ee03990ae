// Practice on the assignment screen against a fake engine on this computer:
// the page never receives an answer before the student submits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeEngine, useEngine } from './engine.mjs';
import { screenshot, withApp } from './harness.mjs';

const SET = {
  topic: 'Order swings',
  skills: ['reading order data'],
  problems: [
    { id: 'p1', prompt: 'A store sells 100 a week and orders 120. By how much did the order overshoot?', type: 'numeric', answer: 'SECRET-ANSWER-1', solution: 'SECRET-METHOD-1', hint: 'Subtract.', concept: 'overshoot', trap: 'SECRET-TRAP-1' },
    { id: 'p1', prompt: 'Which one amplifies swings?', type: 'multiple_choice', choices: ['Batching orders', 'Sharing sales data'], answer: 'Batching orders', solution: 'SECRET-METHOD-2', hint: '', concept: 'causes', trap: 'SECRET-TRAP-2' },
    { id: 'p1', prompt: 'Explain why sharing sales data helps.', type: 'explain', answer: 'SECRET-ANSWER-3', solution: 'SECRET-METHOD-3', hint: '', concept: 'fixes', trap: 'SECRET-TRAP-3' },
  ],
};
const MARKS = {
  results: [
    { id: 'p1', correct: true, verdict: 'Exactly 20.', misconception: '', fix: '', partial: false },
    { id: 'p2', correct: false, verdict: 'Sharing data damps swings.', misconception: 'Thinks more information adds noise.', fix: 'Ask which step hides demand.', partial: false },
  ],
  overall: 'Good on numbers, check the causes.',
  study_next: ['Causes of order swings'],
};

test('practice: answer, submit, see marks; no key reaches the page before', async () => {
  const engine = await fakeEngine((user) => JSON.stringify(user.includes('"study_next"') ? MARKS : SET));
  try {
    await withApp(async ({ page, base }) => {
      await useEngine(page, base, engine.base);

      // Everything the page is sent, in order.
      const seen = [];
      page.on('response', async (r) => {
        if (!r.url().startsWith(base)) return;
        try {
          seen.push({ url: r.url(), body: await r.text() });
        } catch {
          // a navigation dropped the body; nothing to read
        }
      });

      await page.goto(`${base}/#/assignment/demo%3Aa1`);
      await page.getByRole('button', { name: 'Write practice problems' }).click();
      await page.getByText(SET.problems[0].prompt).waitFor({ timeout: 20_000 });
      await page.getByRole('heading', { name: 'Order swings' }).waitFor();

      await page.getByLabel('Your answer to problem p1').fill('20');
      await page.getByLabel('Sharing sales data').check();
      assert.equal(await page.getByText('2 of 3 answered').count(), 1);

      const before = seen.map((x) => x.body).join('\n');
      for (const secret of ['SECRET-', '"answer"', '"solution"', '"trap"']) {
        assert.equal(before.includes(secret), false, `${secret} reached the page before submitting`);
      }

      await page.getByRole('button', { name: 'Mark my answers' }).click();
      await page.getByRole('heading', { name: 'Your marks' }).waitFor({ timeout: 20_000 });
      await page.getByText('1 of 3', { exact: true }).first().waitFor();
      await page.getByText('Thinks more information adds noise.').first().waitFor();
      await page.getByText('You wrote: (left blank)').first().waitFor();
      await page.getByText('Left blank.').first().waitFor();
      // The key shows now, behind its toggle.
      await page.getByText('Model answer and method').first().click();
      await page.getByText('SECRET-METHOD-1').first().waitFor();
      await page.getByRole('heading', { name: 'Your weak spots here' }).waitFor();
      await screenshot(page, 'practice-marked');

      // The Grades screen's practice view counts the attempt.
      await page.goto(`${base}/#/grades`);
      await page.getByRole('tab', { name: 'Practice' }).click();
      await page.getByRole('heading', { name: 'Weak spots' }).waitFor();
      await page.getByText('33%').waitFor();
    });
  } finally {
    await engine.close();
  }
});
