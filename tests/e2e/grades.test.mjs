// The Grades screen as a student uses it: the class cards' wording, "what do
// I need" for the letter held now, what-if per assignment, and pasted and
// hand-entered classes taking their place among this term's classes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshot, withApp } from './harness.mjs';

function t(name, fn, browserOptions) {
  test(name, () => withApp(fn, browserOptions));
}

async function sampleGrades(page, base) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  await page.getByRole('link', { name: 'Grades', exact: true }).click();
  await page.locator('article.gclass').first().waitFor();
  return (await page.request.get(`${base}/api/grades`)).json();
}

const cardOf = (page, name) => page.locator('article.gclass', { has: page.locator('.chip', { hasText: name }) });
const squash = (s) => s.replace(/\s+/g, ' ').trim();
// Each table row as its cells' texts joined by one space.
const rowTexts = (rows) => rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.replace(/\s+/g, ' ').trim()).filter(Boolean).join(' ')));

// A weighted grades page as copied from a Canvas-style grades screen.
const WEIGHTED_PAGE = `Grades for Maya Ortiz
Name\tDue\tSubmitted\tStatus\tScore
Lab Report 1
Homework\tSep 12 by 11:59pm\tSep 11 at 8:40pm\t\t18 / 20
Lab Report 2
Homework\tSep 19 by 11:59pm\t\tMISSING\t0 / 20
Quiz 1
Quizzes\tSep 22 by 10am\tSep 22 at 10:20am\tLATE\t8 / 10
Midterm Exam
Exams\tOct 20 by 2pm\tOct 20 at 1:50pm\t\t85 / 100
Final Exam
Exams\tDec 14 by 2pm\t\t\t- / 100
Assignments are weighted by group:
Group\tWeight
Homework\t30%
Quizzes\t20%
Exams\t50%
Total\t100%
Total: 80.4%
`;

t('class cards keep the spaces around their notes', async ({ page, base }) => {
  const grades = await sampleGrades(page, base);
  const cases = [];
  for (const s of grades.classes) {
    for (const g of s.groups) if (g.dropped.length) cases.push({ name: `${s.course_name}: ${g.name}`, s, want: `${g.name} (lowest dropped)` });
    const missing = new Set(s.missing.map((m) => m.id));
    for (const it of s.impact.slice(0, 4)) if (missing.has(it.id)) cases.push({ name: `${s.course_name}: ${it.title}`, s, want: `${it.title} (missing)` });
  }
  assert.ok(cases.some((c) => c.want.endsWith('(lowest dropped)')), 'a sample class drops its lowest');
  assert.ok(cases.some((c) => c.want.endsWith('(missing)')), 'a sample class has missing work left');
  for (const c of cases) {
    const texts = (await cardOf(page, c.s.course_name).locator('td, li').allTextContents()).map(squash);
    assert.ok(texts.some((x) => x.startsWith(c.want)), `${c.name}: ${JSON.stringify(texts)}`);
  }
});

t('what do I need lists the letter held now, and what-if goes per assignment', async ({ page, base }) => {
  await sampleGrades(page, base);
  // A class typed in at 78% (C+, none of the usual targets) with 100 points to come.
  const typed = await page.request.post(`${base}/api/grades/manual`, {
    data: {
      name: 'Typed Stats',
      current: true,
      groups: [{ name: 'Tests', weight: 0, items: [{ title: 'Test 1', score: 78, points_possible: 100 }, { title: 'Test 2', score: null, points_possible: 100 }] }],
    },
  });
  assert.equal(typed.status(), 200);
  await page.reload();
  await cardOf(page, 'Typed Stats').waitFor();
  const grades = (await (await page.request.get(`${base}/api/grades`)).json()).classes;

  const cases = [
    { name: 'a letter that is no target', course: 'Typed Stats', letter: 'C+', need: '76.0% avg' },
    ...grades.filter((s) => s.course_name !== 'Typed Stats' && s.letter && s.projection).map((s) => ({ name: s.course_name, course: s.course_name, letter: s.letter })),
  ];
  for (const c of cases) {
    const rows = await rowTexts(cardOf(page, c.course).locator('tr.now'));
    assert.equal(rows.length, 1, `${c.name}: one row for the letter held now`);
    assert.ok(rows[0].startsWith(`${c.letter} (your letter now)`), `${c.name}: ${rows[0]}`);
    if (c.need) assert.ok(rows[0].endsWith(c.need), `${c.name}: ${rows[0]}`);
  }

  // Per assignment: a score typed for one remaining item moves the final by
  // that item's share; the slider covers everything else.
  const cls = grades.find((s) => s.impact.length >= 2 && s.projection && s.projection.b > 0);
  assert.ok(cls, 'a class has several things left');
  const card = cardOf(page, cls.course_name);
  const predicted = card.locator('output.predicted');
  await card.getByRole('slider').fill('1');
  await card.getByText('What if I get a certain score on one assignment?').click();
  const { a, b } = cls.projection;
  const [first, second] = cls.impact;
  const steps = [
    { name: 'nothing typed', typed: {}, want: a + b / 100 },
    { name: 'full marks on the biggest', typed: { [first.title]: first.points_possible }, want: a + first.pct_of_final + (b - first.pct_of_final) / 100 },
    { name: 'half marks on the biggest', typed: { [first.title]: first.points_possible / 2 }, want: a + first.pct_of_final / 2 + (b - first.pct_of_final) / 100 },
    {
      name: 'a zero on the next one as well',
      typed: { [first.title]: first.points_possible / 2, [second.title]: 0 },
      want: a + first.pct_of_final / 2 + (b - first.pct_of_final - second.pct_of_final) / 100,
    },
    { name: 'cleared again', typed: { [first.title]: '', [second.title]: '' }, want: a + b / 100 },
  ];
  for (const step of steps) {
    for (const [title, value] of Object.entries(step.typed)) {
      await card.getByLabel(`What if: score on ${title}`, { exact: true }).fill(String(value));
    }
    const got = parseFloat(await predicted.textContent());
    assert.ok(Math.abs(got - step.want) <= 0.06, `${step.name}: ${got} vs ${step.want}`);
  }
  await screenshot(page, 'grades-what-if');
});

t('a pasted weighted page previews as the page reads and sits with the current classes', async ({ page, base }) => {
  await page.goto(`${base}/#/grades`);
  await page.getByRole('tab', { name: 'Add grades' }).click();
  await page.getByLabel('Class name').first().fill('Biology 101');
  await page.getByLabel('Grades page').fill(WEIGHTED_PAGE);
  await page.getByRole('button', { name: 'Preview' }).click();
  await page.getByText(/Found 5 scored items/).waitFor();
  assert.ok(await page.getByText('The page says your overall grade is 80.4%.').isVisible());
  assert.equal(squash(await page.locator('.preview-score').textContent()), '80.4%');

  const rows = await rowTexts(page.locator('table.items tbody tr'));
  assert.deepEqual(rows, [
    'Lab Report 1 Homework 18 / 20',
    'Lab Report 2 Homework 0 / 20 Missing',
    'Quiz 1 Quizzes 8 / 10 Late',
    'Midterm Exam Exams 85 / 100',
    'Final Exam Exams – / 100 Not graded yet',
  ]);
  const groups = await rowTexts(page.locator('.preview table:not(.items) tbody tr'));
  assert.deepEqual(groups.map((g) => g.split(' ').slice(0, 2).join(' ')), ['Homework 30%', 'Quizzes 20%', 'Exams 50%']);
  await screenshot(page, 'grades-paste-weighted');

  assert.ok(await page.getByLabel(/I'm taking this class now/).first().isChecked(), 'a pasted class is current unless unticked');
  await page.getByRole('button', { name: 'Save this class' }).click();
  await page.getByText('Saved Biology 101.').waitFor();

  // A hand-entered class left unticked goes with the past ones.
  const typedName = page.getByLabel('Class name').nth(1);
  await typedName.fill('Old Art');
  await page.getByLabel(/I'm taking this class now/).nth(1).uncheck();
  await page.getByLabel('Item title').fill('Portfolio');
  await page.getByLabel('Score', { exact: true }).fill('9');
  await page.getByLabel('Out of', { exact: true }).fill('10');
  await page.getByRole('button', { name: 'Save class' }).click();
  await page.getByText('Saved Old Art.').waitFor();

  await page.getByRole('tab', { name: 'Classes' }).click();
  await cardOf(page, 'Biology 101').waitFor();
  const order = await page.locator('article.gclass .chip, h2.past-title').allTextContents();
  assert.deepEqual(order.map(squash), ['Biology 101', 'Past and hand-entered classes', 'Old Art']);
  const classesTile = page.locator('.tile', { has: page.locator('.cap', { hasText: 'Classes' }) }).locator('.val');
  assert.equal(squash(await classesTile.textContent()), '1');

  // The report lists this term's classes and counts the same ones.
  const report = await (await page.request.get(`${base}/grades/report`)).text();
  assert.equal(report.split('<div class="class">').length - 1, 1);
  assert.match(report, /<div class="cap">Classes<\/div><div class="val">1<\/div>/);
});
