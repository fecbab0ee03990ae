// Accessibility of the page: axe-core on every main screen in both colour
// schemes, the page title, focus after navigation, heading order, keyboard
// tab lists, and the phone tab bars.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { screenshot, withApp } from './harness.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

function t(name, fn, browserOptions = DESKTOP) {
  test(name, () => withApp(fn, browserOptions));
}

async function loadSampleClasses(page, base) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
}

// Each main screen with what shows once its data has arrived. Grades views
// other than the first are reached through their tab.
const SCREENS = [
  { name: 'week', hash: '#/week', title: 'Week', ready: 'li.arow' },
  { name: 'plan hours', hash: '#/plan', title: 'Plan', ready: 'main #hours-title, main .blk' },
  { name: 'plan', hash: '#/plan', title: 'Plan', ready: '.blk', hoursFirst: true },
  { name: 'classes', hash: '#/classes', title: 'Classes', ready: 'main h2#all-title' },
  { name: 'grades', hash: '#/grades', title: 'Grades', ready: 'main .tiles' },
  { name: 'grades analytics', hash: '#/grades', title: 'Grades', tab: 'Analytics', ready: 'main :is(h2, h3):has-text("Every class over time")' },
  { name: 'grades dashboard', hash: '#/grades', title: 'Grades', tab: 'Dashboard', ready: 'main :is(h2, h3):has-text("The week ahead")' },
  { name: 'grades practice', hash: '#/grades', title: 'Grades', tab: 'Practice', ready: 'main [role="tablist"] ~ *' },
  { name: 'grades add', hash: '#/grades', title: 'Grades', tab: 'Add grades', ready: 'main textarea' },
  { name: 'settings', hash: '#/settings', title: 'Settings', ready: 'main #sources-title' },
  { name: 'assignment', hash: '#/assignment/demo%3Aa1', title: null, ready: 'main h1' },
];

async function openScreen(page, base, s) {
  await page.goto(`${base}/${s.hash}`);
  await page.locator('main h1').first().waitFor();
  if (s.tab) await page.getByRole('tab', { name: s.tab }).click();
  // The first Plan visit asks for the student's hours before it plans.
  if (s.hoursFirst && (await page.locator('main .blk, main #hours-title').first().waitFor(), await page.locator('main #hours-title').count()))
    await page.getByRole('button', { name: 'Save study hours and plan' }).click();
  await page.locator(s.ready).first().waitFor();
  await page.waitForFunction(() => !/Loading/.test(document.querySelector('main')?.innerText ?? ''));
}

// The page's content security policy refuses injected script tags; a script
// the browser runs before each document is outside that policy, and the
// policy stays in force for everything else.
async function axeViolations(page, options = {}) {
  return page.evaluate(async (options) => {
    const r = await window.axe.run(document, { ...options, resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary?.split('\n').slice(1).join(' ').trim()}`),
    }));
  }, options);
}

const describe = (where, violations) =>
  violations.map((v) => `${where}: ${v.id} (${v.impact})\n    ${v.nodes.join('\n    ')}`).join('\n');

for (const colorScheme of ['light', 'dark']) {
  t(`axe finds nothing on any main screen (${colorScheme})`, async ({ page, base }) => {
    await page.emulateMedia({ colorScheme });
    await page.addInitScript({ path: AXE });
    const found = [];
    await page.goto(base);
    await page.getByRole('heading', { name: 'Welcome to Quillmere' }).waitFor();
    found.push(describe('welcome', await axeViolations(page)));
    await loadSampleClasses(page, base);
    for (const s of SCREENS) {
      await openScreen(page, base, s);
      found.push(describe(s.name, await axeViolations(page)));
      await screenshot(page, `a11y-${s.name.replace(' ', '-')}-${colorScheme}`);
    }
    // Class colours come from a hash of the class name, so the sample
    // classes show only three hues: every sixth of the wheel is tried on the
    // class chips and plan blocks.
    for (const s of SCREENS.filter((s) => s.name === 'week' || s.name === 'plan')) {
      await openScreen(page, base, s);
      for (const hue of [0, 60, 120, 180, 240, 300]) {
        await page.evaluate((hue) => {
          for (const el of document.querySelectorAll('main [style*="--h"]')) el.style.setProperty('--h', String(hue));
        }, hue);
        found.push(describe(`${s.name} hue ${hue}`, await axeViolations(page, { runOnly: ['color-contrast'] })));
      }
    }
    const report = found.filter(Boolean).join('\n');
    assert.equal(report, '', `axe violations in ${colorScheme}:\n${report}`);
  });
}

t('each screen has one h1, no skipped heading level, and a title naming it', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  for (const s of SCREENS) {
    await openScreen(page, base, s);
    const { levels, title, h1 } = await page.evaluate(() => ({
      levels: [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')]
        .filter((h) => h.getClientRects().length)
        .map((h) => Number(h.tagName[1])),
      title: document.title,
      h1: document.querySelector('main h1')?.textContent?.trim(),
    }));
    assert.equal(levels.filter((l) => l === 1).length, 1, `${s.name}: one h1 (levels ${levels})`);
    assert.equal(levels[0], 1, `${s.name}: the h1 comes first (levels ${levels})`);
    levels.forEach((l, i) => {
      if (i) assert.ok(l <= levels[i - 1] + 1, `${s.name}: h${levels[i - 1]} is followed by h${l} (levels ${levels})`);
    });
    assert.equal(title, `${s.title ?? h1} · Quillmere`, s.name);
  }
});

t('navigating moves the focus to the new screen\'s heading', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  const focused = () =>
    page.evaluate(() => ({ tag: document.activeElement?.tagName, text: document.activeElement?.textContent?.trim() }));
  const cases = [
    { name: 'Plan', heading: 'Study plan' },
    { name: 'Classes', heading: 'Classes' },
    { name: 'Grades', heading: 'Grades' },
    { name: 'Settings', heading: 'Settings' },
    { name: 'Week', heading: 'This week' },
  ];
  for (const c of cases) {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: c.name, exact: true }).click();
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.deepEqual(await focused(), { tag: 'H1', text: c.heading }, c.name);
    assert.equal(await page.title(), `${c.name} · Quillmere`, c.name);
  }
  // An assignment's heading arrives with its data.
  await page.locator('li.arow a').first().click();
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
  const title = (await focused()).text;
  assert.ok(title, 'the assignment heading has text');
  assert.equal(await page.title(), `${title} · Quillmere`);
  // The heading takes the focus from the script only, never from Tab.
  assert.equal(await page.locator('main h1').getAttribute('tabindex'), '-1');
});

t('the grades tabs answer arrow keys, Home and End', async ({ page, base }) => {
  await loadSampleClasses(page, base);
  await page.goto(`${base}/#/grades`);
  const tabs = page.getByRole('tab');
  const names = (await tabs.allTextContents()).map((s) => s.trim());
  assert.ok(names.length >= 3, `tabs: ${names}`);
  const state = () =>
    page.evaluate(() => {
      const all = [...document.querySelectorAll('[role="tab"]')];
      return {
        focused: document.activeElement?.textContent?.trim(),
        selected: all.filter((t) => t.getAttribute('aria-selected') === 'true').map((t) => t.textContent.trim()),
        tabbable: all.filter((t) => t.tabIndex === 0).map((t) => t.textContent.trim()),
      };
    });
  await tabs.first().focus();
  const last = names.length - 1;
  const cases = [
    { name: 'Right moves on', key: 'ArrowRight', to: 1 },
    { name: 'Right again', key: 'ArrowRight', to: 2 },
    { name: 'Left moves back', key: 'ArrowLeft', to: 1 },
    { name: 'End goes to the last', key: 'End', to: last },
    { name: 'Right wraps to the first', key: 'ArrowRight', to: 0 },
    { name: 'Left wraps to the last', key: 'ArrowLeft', to: last },
    { name: 'Home goes to the first', key: 'Home', to: 0 },
  ];
  for (const c of cases) {
    await page.keyboard.press(c.key);
    const want = names[c.to];
    assert.deepEqual(await state(), { focused: want, selected: [want], tabbable: [want] }, c.name);
  }
});

// Every tab within the window and at least 44 px tall, or a bar that scrolls
// and shows where more tabs are.
async function checkTabBar(page, bar, tabSelector, where) {
  const m = await page.evaluate(
    ([barSel, tabSel]) => {
      const el = document.querySelector(barSel);
      const cue = () => ({ more: el.dataset.more ?? '', mask: getComputedStyle(el).maskImage });
      const boxes = [...el.querySelectorAll(tabSel)].map((t) => {
        const r = t.getBoundingClientRect();
        // A label broken over lines shows as text boxes at more than one height.
        const words = document.createRange();
        words.selectNodeContents(t);
        const lines = new Set([...words.getClientRects()].map((b) => Math.round(b.top))).size;
        return { text: t.textContent.trim(), left: r.left, right: r.right, height: r.height, lines };
      });
      const scrolls = el.scrollWidth > el.clientWidth + 1;
      const atStart = cue();
      el.scrollLeft = el.scrollWidth;
      el.dispatchEvent(new Event('scroll'));
      const atEnd = cue();
      el.scrollLeft = 0;
      return { width: innerWidth, boxes, scrolls, atStart, atEnd };
    },
    [bar, tabSelector],
  );
  assert.ok(m.boxes.length >= 4, `${where}: tabs found`);
  for (const b of m.boxes) {
    assert.ok(b.height >= 44, `${where}: ${b.text} is ${b.height}px tall`);
    assert.equal(b.lines, 1, `${where}: ${b.text} is on one line`);
  }
  const outside = m.boxes.filter((b) => b.left < 0 || b.right > m.width + 0.5);
  if (!m.scrolls) {
    assert.deepEqual(outside, [], `${where}: tabs outside the ${m.width}px window without scrolling`);
    return m;
  }
  assert.match(m.atStart.more, /end/, `${where}: the bar says more tabs follow`);
  assert.notEqual(m.atStart.mask, 'none', `${where}: the end of the bar fades`);
  assert.match(m.atEnd.more, /start/, `${where}: scrolled to the end, the bar says tabs come before`);
  assert.doesNotMatch(m.atEnd.more, /end/, `${where}: scrolled to the end, nothing follows`);
  return m;
}

for (const colorScheme of ['light', 'dark']) {
  t(
    `on a phone the tab bars fit or show that they scroll, with 44 px targets (${colorScheme})`,
    async ({ page, base }) => {
      await loadSampleClasses(page, base);
      const nav = await checkTabBar(page, 'nav[aria-label="Main"]', 'a', 'main navigation');
      assert.equal(nav.scrolls, false, 'the five main tabs fit 390 px');
      await page.goto(`${base}/#/grades`);
      await page.getByRole('tab').first().waitFor();
      const sub = await checkTabBar(page, '[role="tablist"]', '[role="tab"]', 'grades tabs');
      assert.equal(sub.scrolls, true, 'the grades tabs are wider than a phone, so the cue is exercised');
      await screenshot(page, `a11y-phone-grades-${colorScheme}`);
    },
    { ...PHONE, colorScheme },
  );
}
