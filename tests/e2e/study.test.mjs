// Explain it, Study and the tutor on the assignment screen, against a fake
// OpenAI-compatible engine on this computer that answers by the schema key
// in each prompt.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeEngine, useEngine } from './engine.mjs';
import { screenshot, withApp } from './harness.mjs';

const SUMMARY = {
  tldr: 'A two-page memo on the bullwhip effect.',
  kind: 'essay',
  what_to_do: ['Read the case', 'Outline the memo'],
  deliverable: 'A PDF memo, two pages',
  estimated_minutes: 90,
  difficulty: 'medium',
  difficulty_why: 'The case is long.',
  watch_out: ['Cite the case data'],
  materials_needed: ['The case PDF'],
  start_by: 'Skim the exhibits first.',
};
const NOTES = {
  notes: '# Demand signals\n\n- Orders swing more than sales\n- See [the reading](https://example.org/reading)',
  key_terms: [{ term: 'Bullwhip effect', definition: 'Order swings grow up the chain.' }],
  one_page_review: 'Small changes in demand get bigger upstream.',
  likely_exam_focus: ['Causes of order swings'],
};
const HOSTILE = {
  ...NOTES,
  notes:
    '# Notes\n\n<img src=x onerror="window.__owned = 1"> and [click me](javascript:window.__owned=2) and <script>window.__owned=3</script>',
};
const DRILLS = {
  flashcards: [
    { q: 'What grows upstream?', a: 'Order variance.' },
    { q: 'One cause?', a: 'Batching orders.' },
  ],
  practice_questions: [{ q: 'Explain why batching amplifies swings.', a: 'Because orders arrive in lumps.', type: 'essay' }],
};

// Answers by the schema key in each prompt; `notes` is the notes reply.
const byKey = (notes) => (user) => {
  if (user.includes('"flashcards"')) return JSON.stringify(DRILLS);
  if (user.includes('"notes"')) return JSON.stringify(notes);
  if (user.includes('"tldr"')) return JSON.stringify(SUMMARY);
  return 'Think of it as a game of telephone.';
};

function withEngine(name, notes, fn) {
  test(name, async () => {
    const engine = await fakeEngine(byKey(notes));
    try {
      await withApp((ctx) => fn({ ...ctx, engine }));
    } finally {
      await engine.close();
    }
  });
}

withEngine('Explain it and Study fill the assignment screen', NOTES, async ({ page, base, engine, problems }) => {
  await useEngine(page, base, engine.base);
  await page.goto(`${base}/#/assignment/demo%3Aa1`);
  await page.getByRole('button', { name: 'Explain it' }).click();
  await page.getByText(SUMMARY.tldr).waitFor({ timeout: 20_000 });
  for (const text of [SUMMARY.deliverable, SUMMARY.start_by, 'Cite the case data', 'The case PDF', 'The case is long.']) {
    assert.ok(await page.getByText(text).first().isVisible(), text);
  }
  assert.equal(await page.getByRole('checkbox').count(), 2, 'the steps are a checklist');

  await page.getByRole('button', { name: 'Make study notes' }).click();
  await page.getByRole('heading', { name: 'Demand signals' }).waitFor({ timeout: 20_000 });
  await page.locator('.terms dt', { hasText: 'Bullwhip effect' }).waitFor();
  await page.getByText(NOTES.one_page_review, { exact: true }).waitFor();
  await page.getByText('Causes of order swings', { exact: true }).waitFor();
  assert.equal(await page.locator('.notes a').getAttribute('href'), 'https://example.org/reading');

  // Flashcards flip and move with the keyboard.
  const card = page.locator('.card-face');
  await card.focus();
  assert.match(await card.innerText(), /What grows upstream\?/);
  await page.keyboard.press('Space');
  assert.match(await card.innerText(), /Order variance\./);
  await page.keyboard.press('ArrowRight');
  assert.match(await card.innerText(), /One cause\?/);

  // Practice answers stay hidden until asked.
  const answer = page.getByText(DRILLS.practice_questions[0].a);
  assert.equal(await answer.isVisible(), false);
  await page.getByText('Show the answer').click();
  assert.equal(await answer.isVisible(), true);

  // The tutor answers, keeps the pair, and clears.
  await page.getByPlaceholder('What does the rubric mean by…?').fill('What is this about?');
  await page.getByRole('button', { name: 'Ask', exact: true }).click();
  await page.getByText('Think of it as a game of telephone.').waitFor();
  await screenshot(page, 'assignment-study');
  await page.getByRole('button', { name: 'Clear chat' }).click();
  await page.getByText('Think of it as a game of telephone.').waitFor({ state: 'detached' });
  // A blank question shows the server's sentence where it was asked.
  await page.getByRole('button', { name: 'Ask', exact: true }).click();
  await page.getByText('Ask something.').waitFor();
  // The browser logs that refused request; it was meant.
  const meant = problems.filter((p) => /status of 400 .*\/ask$/.test(p));
  assert.equal(meant.length, 1, problems.join('\n'));
  problems.splice(problems.indexOf(meant[0]), 1);
});

withEngine('a hostile reply in the notes renders inert', HOSTILE, async ({ page, base, engine }) => {
  await useEngine(page, base, engine.base);
  await page.goto(`${base}/#/assignment/demo%3Aa1`);
  await page.getByRole('button', { name: 'Make study notes' }).click();
  const notes = page.locator('.notes');
  await notes.locator('h1').waitFor({ timeout: 20_000 });
  assert.equal(await notes.locator('img, script').count(), 0);
  assert.equal(await notes.locator('a').count(), 0, 'the javascript: link is not a link');
  assert.match(await notes.innerText(), /<img src=x onerror=/);
  await page.getByText('click me').click();
  assert.equal(await page.evaluate(() => window.__owned ?? null), null);
});
