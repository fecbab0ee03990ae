// The study plan as the student uses it: study hours asked for on the first
// visit, whole titles, a line at the present moment, sessions marked done and
// moved, and what to change when work did not fit. The server and the page
// both run at one fixed moment: Monday 5 October 2026, 12:30 in New York.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { screenshot, withApp } from './harness.mjs';

const NOW = '2026-10-05T16:30:00Z';
process.env.TZ = 'America/New_York';
process.env.QUILLMERE_TEST_NOW = NOW;

function t(name, fn, browserOptions) {
  test(name, () =>
    withApp(async (app) => {
      await app.page.clock.setFixedTime(new Date(NOW));
      await fn(app);
    }, browserOptions),
  );
}

async function openPlanFirstTime(page, base) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  await page.getByRole('link', { name: 'Plan', exact: true }).click();
  await page.getByRole('heading', { name: 'When do you study?' }).waitFor();
}

async function acceptHours(page) {
  await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  await page.locator('a.blk').first().waitFor();
}

const settingsOf = (page) => page.evaluate(async () => (await (await fetch('/api/settings')).json()).settings);

t('the first visit asks for study hours, refuses a window that ends before it starts, and plans once saved', async ({ page, base, problems }) => {
  await openPlanFirstTime(page, base);
  assert.equal(await page.locator('a.blk').count(), 0, 'nothing is planned into hours the student never chose');
  assert.equal(await page.getByLabel('Study window 1 starts').inputValue(), '18:00', 'suggested hours are filled in');
  await screenshot(page, 'plan-first-visit');

  await page.getByLabel('Study window 1 ends').fill('17:00');
  await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  await page.getByRole('alert').waitFor();
  assert.equal(
    await page.getByRole('alert').textContent(),
    "Monday, Tuesday, Wednesday and Thursday's study window 18:00-17:00 ends before it starts. Choose an end time later than the start time.",
  );
  assert.notEqual((await settingsOf(page)).study.hours_set, true, 'nothing was saved');
  // The browser logs the refused save; it is the one meant here.
  const meant = problems.filter((p) => /status of 422 .*\/api\/settings$/.test(p));
  assert.equal(meant.length, 1, problems.join('\n'));
  problems.splice(problems.indexOf(meant[0]), 1);

  await page.getByLabel('Study window 1 ends').fill('21:00');
  await acceptHours(page);
  assert.equal((await settingsOf(page)).study.hours_set, true);
  await page.reload();
  await page.locator('a.blk').first().waitFor();
  assert.equal(await page.getByRole('heading', { name: 'When do you study?' }).count(), 0, 'asked once');
});

for (const [label, options] of [
  ['desktop', { width: 1280, height: 800 }],
  ['phone', { width: 390, height: 844 }],
]) {
  t(`on a ${label}, titles wrap instead of being cut and a line marks now on today`, async ({ page, base }) => {
    await openPlanFirstTime(page, base);
    await acceptHours(page);
    const blocks = await page.locator('a.blk').evaluateAll((els) =>
      els
        .filter((el) => el.offsetParent)
        .map((el) => {
          const title = el.querySelector('.t');
          return {
            text: title.textContent,
            cutAcross: title.scrollWidth > title.clientWidth + 1,
            cutBelow: el.scrollHeight > el.clientHeight + 1,
            lines: Math.round(title.getBoundingClientRect().height / parseFloat(getComputedStyle(title).lineHeight)),
          };
        }),
    );
    assert.ok(blocks.length > 0, 'a study block is on screen');
    for (const b of blocks) {
      assert.equal(b.cutAcross, false, `"${b.text}" runs past its block`);
      assert.equal(b.cutBelow, false, `"${b.text}" is cut at the bottom`);
    }
    assert.ok(blocks.some((b) => b.lines > 1), `a long title wraps: ${JSON.stringify(blocks)}`);

    const today = page.locator('section.col[data-day="2026-10-05"]');
    assert.equal(await page.locator('.now-line').count(), 1, 'one line, on today only');
    assert.equal(await today.locator('.now-line').count(), 1);
    // 12:30 with the grid's first hour at noon: half of a 72-pixel hour down.
    assert.equal(await today.locator('.now-line').evaluate((el) => el.style.top), '36px');
    assert.ok(await today.locator('.now-line').isVisible());
    await screenshot(page, `plan-now-${label}`);
  }, options);
}

t('a session marked done or moved stays so after a reload and a rebuild', async ({ page, base }) => {
  await openPlanFirstTime(page, base);
  await acceptHours(page);
  const first = page.locator('a.blk').first();
  const doneId = await first.getAttribute('data-id');
  await page.locator('button.blk-act').first().click();
  await page.getByRole('button', { name: 'Mark done', exact: true }).click();
  await page.locator(`a.blk.done[data-id="${doneId}"]`).waitFor();

  // Move the session due last (it has the most room) to the last free time offered.
  const second = page.locator('a.blk:not(.done)').last();
  const movedId = await second.getAttribute('data-id');
  const before = await second.evaluate((el) => [el.closest('section').dataset.day, el.style.top]);
  await page.locator(`a.blk[data-id="${movedId}"] + button.blk-act`).click();
  await page.getByRole('button', { name: 'Move…' }).click();
  const choice = page.getByLabel('Move to');
  await choice.locator('option').first().waitFor({ state: 'attached' });
  const options = await choice.locator('option').evaluateAll((els) => els.map((o) => [o.value, o.textContent]));
  assert.ok(options.length > 1, 'free times are offered');
  const [target, targetLabel] = options[options.length - 1];
  assert.doesNotMatch(targetLabel, /Today/, 'the last free time is on a later day');
  await choice.selectOption(target);
  await page.getByRole('button', { name: 'Move here' }).click();
  const where = () =>
    page.locator(`a.blk[data-id="${movedId}"]`).evaluate((el) => [el.closest('section').dataset.day, el.style.top]);
  await page.waitForFunction(
    ([id, day]) => document.querySelector(`a.blk[data-id="${id}"]`)?.closest('section')?.dataset.day !== day,
    [movedId, before[0]],
  );
  const after = await where();
  assert.equal(after[0], target.slice(0, 10), 'the session is on the chosen day');

  for (const step of ['reload', 'rebuild']) {
    if (step === 'reload') await page.reload();
    else {
      await page.getByRole('button', { name: 'Rebuild' }).click();
      await page.getByRole('button', { name: 'Rebuild' }).waitFor();
    }
    await page.locator(`a.blk[data-id="${movedId}"]`).waitFor();
    assert.deepEqual(await where(), after, `${step}: the moved session stays where it was put`);
    assert.equal(await page.locator(`a.blk.done[data-id="${doneId}"]`).count(), 1, `${step}: the done session stays done`);
  }
  await screenshot(page, 'plan-done-and-moved');
});

t("work that didn't fit says what to change and opens the study hours", async ({ page, base }) => {
  await openPlanFirstTime(page, base);
  // One short window a week: most of the sample work cannot fit.
  for (let i = 0; i < 2; i++) await page.getByRole('button', { name: 'Remove study window 2' }).click();
  for (const day of ['Monday', 'Tuesday', 'Wednesday']) await page.getByRole('checkbox', { name: day }).uncheck();
  await page.getByLabel('Study window 1 ends').fill('18:45');
  await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  const unfit = page.getByRole('region', { name: "Didn't fit" });
  await unfit.waitFor();
  const advice = await unfit.locator('li .advice').allTextContents();
  assert.ok(advice.length > 0);
  for (const line of advice) assert.match(line, /^Add \d.* of study hours before .*, or start sooner\.$/, line);
  await screenshot(page, 'plan-didnt-fit');

  await unfit.getByRole('button', { name: 'Change study hours' }).click();
  await page.getByRole('heading', { name: 'Your study hours' }).waitFor();
  assert.equal(await page.getByLabel('Study window 1 ends').inputValue(), '18:45', 'the hours as saved');
  await page.getByLabel('Study window 1 ends').fill('21:00');
  await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  await page.getByRole('heading', { name: 'Your study hours' }).waitFor({ state: 'detached' });
  await page.locator('a.blk').first().waitFor();
});
