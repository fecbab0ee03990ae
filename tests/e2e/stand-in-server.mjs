#!/usr/bin/env node
// A stand-in for the server while its endpoints are being built: it serves
// ui/index.html and answers the API in the documented shapes from memory,
// with made-up numbers. It is for looking at the page and for trying the
// pending browser tests early:
//   QUILLMERE_E2E_BIN=tests/e2e/stand-in-server.mjs QUILLMERE_E2E_ALL=1 scripts/e2e build
// It computes nothing the way the real server does; the real tests run
// against build/quillmere.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = path.join(here, '..', '..', 'ui', 'index.html');
const portArg = process.argv.indexOf('--port');
const PORT = portArg > 0 ? Number(process.argv[portArg + 1]) : 8765;

const iso = (d) => d.toISOString().replace(/\.\d+Z$/, 'Z');
const now = () => new Date();
const inDays = (days, h, m) => {
  const d = now();
  d.setDate(d.getDate() + days);
  d.setHours(h, m, 0, 0);
  return iso(d);
};

const SOURCE_TYPES = [
  { type: 'canvas', label: 'Canvas', fields: [
    { key: 'base_url', label: 'Canvas URL', secret: false, placeholder: 'https://school.instructure.com' },
    { key: 'token', label: 'Access token (optional if you used Sign in)', secret: true, placeholder: 'Account → Settings → New Access Token' },
  ], note: 'Sign in, or paste a token.', pulls_content: true },
  { type: 'ics', label: 'Calendar feed (.ics) - works with any LMS', fields: [
    { key: 'url', label: 'Calendar feed URL', secret: false, placeholder: 'https://…/feeds/calendars/user_xxx.ics' },
    { key: 'course_name', label: 'Label (optional)', secret: false, placeholder: 'e.g. Blackboard - Fall 2026' },
  ], note: 'Due dates + titles + whatever description the LMS puts in the feed. No attachments.', pulls_content: false },
  { type: 'demo', label: 'Demo classes (sample data)', fields: [], note: 'Fake classes with realistic assignments so you can try everything.', pulls_content: true },
];

const state = {
  settings: {
    app_name: 'Quillmere', week_days: 7, timezone: '', course_names: {}, manual_courses: [],
    auto: { sync_minutes: 30, decode_new: true, reminder_time: '17:00', auto_draft: true, auto_notes: true, draft_limit: 30, notes_limit: 3 },
    sources: [],
    study: { windows: [
      { days: ['mon', 'tue', 'wed', 'thu'], start: '18:00', end: '21:00' },
      { days: ['fri'], start: '15:00', end: '18:00' },
      { days: ['sat', 'sun'], start: '13:00', end: '17:00' },
    ], block_minutes: 45, default_minutes: 90, buffer_hours_before_due: 3 },
    server: { host: '127.0.0.1', port: PORT },
  },
  courses: [],
  assignments: [],
  snapshots: [],
  hidden: new Set(),
  hiddenCourses: new Set(),
  jobs: new Map(),
  lastSync: null,
  report: null,
};

const COURSES = [
  { id: 'demo:101', source: 'demo', name: 'Operations & Supply Chain Management', code: 'MGT 340', url: '', current: true },
  { id: 'demo:102', source: 'demo', name: 'Intro to Data Analytics', code: 'BUS 215', url: '', current: true },
  { id: 'demo:103', source: 'demo', name: 'Business Ethics', code: 'PHI 220', url: '', current: true },
];

function assignment(id, course, title, due, points, kind, extra = {}) {
  return {
    id, source: 'demo', course_id: course.id, course_name: course.name, title, due_at: due,
    url: `https://school.example.edu/courses/${course.id.slice(5)}/assignments/${id.slice(5)}`,
    description_html: `<p>${title}: see the instructions. <b>One attempt.</b></p><script>alert(1)</script>`,
    description_text: `${title}: see the instructions. One attempt.`,
    points, submission_types: [], kind, attachments: [], links: [], submitted: false, rubric: [],
    allowed_extensions: [], quiz_id: '', questions_text: '', questions_source: '', content_text: '',
    summary: null, study_pack: null, draft: null, status: 'todo', minutes_done: 0,
    updated_at: iso(now()), done_at: '', ...extra,
  };
}

function demoData() {
  const [c1, c2, c3] = COURSES;
  return [
    assignment('demo:a1', c1, 'Reading: The Bullwhip Effect (Ch. 7) + reading quiz', inDays(1, 23, 59), 10, 'reading', {
      attachments: [{ name: 'Ch7_Bullwhip_Effect.txt', url: 'demo://reading1', content_type: 'text/plain', size: 2950, native_id: '' }],
    }),
    assignment('demo:a2', c2, 'Problem Set 3: Descriptive statistics in Excel', inDays(2, 17, 0), 25, 'problem_set'),
    assignment('demo:a3', c3, 'Discussion 4: Is it ethical to use dynamic pricing?', inDays(3, 23, 59), 15, 'discussion'),
    assignment('demo:a4', c1, 'Case Write-Up: Beer Game reflection (2 pages)', inDays(5, 23, 59), 50, 'essay', {
      rubric: [
        { criterion: 'Analysis of order variability', points: 20, description: 'Uses your actual position data from the game.', ratings: [{ label: 'Specific numbers, correct interpretation', points: 20 }, { label: 'Missing', points: 0 }] },
        { criterion: 'Policy recommendation', points: 10, ratings: [{ label: 'One concrete policy, defended', points: 10 }] },
      ],
    }),
    assignment('demo:a5', c2, 'Quiz 2: Data types, sampling, and bias', inDays(4, 12, 0), 20, 'quiz'),
    assignment('demo:a6', c3, 'Group project check-in: stakeholder map draft', inDays(6, 23, 59), 10, 'project'),
  ];
}

const TARGETS = [['A', 94], ['A-', 90], ['B+', 87], ['B', 84], ['B-', 80], ['C', 74]];
const LETTERS = [[94, 'A'], [90, 'A-'], [87, 'B+'], [84, 'B'], [80, 'B-'], [77, 'C+'], [74, 'C'], [70, 'C-'], [67, 'D+'], [64, 'D'], [61, 'D-'], [0, 'F']];
const letterFor = (s) => (s === null ? null : (LETTERS.find(([c]) => s >= c - 1e-9) ?? [0, 'F'])[1]);
const GPA = { A: 4, 'A-': 3.67, 'B+': 3.33, B: 3, 'B-': 2.67, 'C+': 2.33, C: 2, 'C-': 1.67, 'D+': 1.33, D: 1, 'D-': 0.67, F: 0 };

function needs(a, b) {
  const out = {};
  for (const [label, t] of TARGETS) {
    if (b <= 1e-9) out[label] = { status: 'final', final: a, made_it: a >= t };
    else {
      const x = ((t - a) / b) * 100;
      out[label] = x <= 0 ? { status: 'locked', need: 0 } : x > 100 ? { status: 'out_of_reach', need: Math.round(x * 10) / 10 } : { status: 'need', need: Math.round(x * 10) / 10 };
    }
  }
  return out;
}

// A rough snapshot for the stand-in: straight points per group.
function snapshot(id, source, name, code, groups, extra = {}) {
  const gs = groups.map((g, i) => {
    const graded = g.items.filter((it) => it.score !== null);
    const earned = graded.reduce((s, it) => s + it.score, 0);
    const possible = graded.reduce((s, it) => s + it.points_possible, 0);
    const remaining = g.items.filter((it) => it.score === null).reduce((s, it) => s + it.points_possible, 0);
    return { id: `g${i}`, name: g.name, weight: g.weight ?? 0, earned, graded_possible: possible, remaining_possible: remaining,
      pct: possible ? Math.round((10000 * earned) / possible) / 100 : null, graded: graded.length,
      remaining: g.items.length - graded.length, dropped: [], counts_now: possible > 0 };
  });
  const E = gs.reduce((s, g) => s + g.earned, 0);
  const P = gs.reduce((s, g) => s + g.graded_possible, 0);
  const R = gs.reduce((s, g) => s + g.remaining_possible, 0);
  const score = P ? Math.round((10000 * E) / P) / 100 : null;
  const a = P + R ? (100 * E) / (P + R) : null;
  const b = P + R ? (100 * R) / (P + R) : 0;
  const letter = letterFor(score);
  const impact = groups.flatMap((g) => g.items.filter((it) => it.score === null).map((it) => ({
    id: it.id ?? it.title, title: it.title, due_at: null, points_possible: it.points_possible, score: null, url: '', group: g.name,
    pct_of_final: Math.round((10000 * it.points_possible) / (P + R)) / 100,
  }))).sort((x, y) => y.pct_of_final - x.pct_of_final).slice(0, 8);
  return {
    course_id: id, source, course_name: name, course_code: code, url: '', weighted: false, hidden_by_teacher: false,
    official_score: null, official_letter: null, computed_score: score, score, letter, gpa_points: letter ? GPA[letter] : null,
    groups: gs, graded_count: gs.reduce((s, g) => s + g.graded, 0), remaining_count: gs.reduce((s, g) => s + g.remaining, 0),
    missing: [], late: [], impact,
    projection: a === null ? null : { a, b, if_zero: Math.round(a * 100) / 100, if_perfect: Math.round((a + b) * 100) / 100 },
    needs: a === null ? {} : needs(a, b), updated_at: iso(now()), ...extra,
  };
}

const item = (title, score, points_possible) => ({ title, score, points_possible });
function demoGrades() {
  const [c1, c2, c3] = COURSES;
  const day = (d) => iso(new Date(Date.now() - d * 86400_000));
  return [
    snapshot(c1.id, 'demo', c1.name, c1.code, [
      { name: 'Exams', items: [item('Midterm Exam', 84, 100), item('Final Exam', null, 100)] },
      { name: 'Homework', items: [item('HW 1: Process mapping', 19, 20), item('HW 2: Forecasting', 17, 20), item('HW 4: Bullwhip', null, 20)] },
      { name: 'Case Write-Ups', items: [item('Case 1: Zara', 46, 50), item('Beer Game reflection', null, 50)] },
    ], { history: [{ ts: day(30), score: 85.2 }, { ts: day(20), score: 86.9 }, { ts: day(10), score: 87.4 }, { ts: day(1), score: 88.1 }] }),
    snapshot(c2.id, 'demo', c2.name, c2.code, [
      { name: 'Problem Sets', items: [item('Problem Set 1', 23, 25), item('Problem Set 2', 21, 25), item('Problem Set 3: Descriptive statistics', null, 25)] },
      { name: 'Quizzes', items: [item('Quiz 1: Data basics', 18, 20), item('Quiz 2: Sampling and bias', null, 20)] },
      { name: 'Project', items: [item('Final project', null, 100)] },
    ], { history: [{ ts: day(28), score: 92 }, { ts: day(12), score: 90.2 }, { ts: day(2), score: 88.57 }] }),
    snapshot(c3.id, 'demo', c3.name, c3.code, [
      { name: 'Discussions', items: [item('Discussion 1', 14, 15), item('Discussion 2', 12, 15), item('Discussion 3', 0, 15), item('Discussion 4: Dynamic pricing', null, 15)] },
      { name: 'Papers', items: [item('Paper 1: Stakeholder theory', 78, 100), item('Paper 2', null, 100)] },
    ], {
      missing: [{ id: 'd3', title: 'Discussion 3', due_at: null, points_possible: 15, score: null, url: '', group: 'Discussions' }],
      late: [{ id: 'pa1', title: 'Paper 1: Stakeholder theory', due_at: null, points_possible: 100, score: 78, url: '', group: 'Papers' }],
      history: [{ ts: day(25), score: 84 }, { ts: day(15), score: 79.5 }, { ts: day(3), score: 72.3 }],
    }),
  ];
}

function light(a) {
  const { content_text, description_html, study_pack, ...rest } = a;
  return { ...rest, has_content: !!content_text, has_study_pack: !!study_pack, has_practice: false };
}
const visible = () => state.assignments.filter((a) => !state.hidden.has(a.id) && !state.hiddenCourses.has(a.course_id));
const coursesWithCounts = () => state.courses.map((c) => ({
  ...c, hidden: state.hiddenCourses.has(c.id),
  open_count: state.assignments.filter((a) => a.course_id === c.id && a.status !== 'done' && !a.submitted && !state.hidden.has(a.id)).length,
}));

function publicSettings() {
  const s = structuredClone(state.settings);
  s.sources = s.sources.map((e) => {
    const out = { ...e, connected: !!(e.url || e.token || e.ics_text) || e.type === 'demo' };
    for (const k of ['token', 'secret', 'api_key', 'cookies']) if (k in e) { out[`has_${k}`] = !!e[k]; out[k] = ''; }
    return out;
  });
  return s;
}

function startJob(kind, work) {
  const id = Math.random().toString(16).slice(2, 12);
  const job = { id, kind, status: 'running', message: 'Starting…', done: 0, total: 0, log: [], result: null, error: null, started: iso(now()) };
  state.jobs.set(id, job);
  const step = (message, done, total) => Object.assign(job, { message, done: done ?? job.done, total: total ?? job.total, log: [...job.log, message] });
  setTimeout(async () => {
    try {
      job.result = await work(step);
      job.status = 'done';
      step(job.message.startsWith('Done') ? job.message : 'Done.');
    } catch (e) {
      job.status = 'error';
      job.error = e.message;
      step(`Failed: ${e.message}`);
    }
  }, 300);
  return { ...job };
}

function parseCalendars(text) {
  const name = /^X-WR-CALNAME[^:]*:(.*)$/im.exec(text)?.[1]?.trim() || 'Calendar';
  const events = [...text.matchAll(/BEGIN:VEVENT([\s\S]*?)END:VEVENT/g)].map((m) => ({
    summary: /SUMMARY:(.*)/.exec(m[1])?.[1]?.trim() ?? 'Event',
    due: /(?:DUE|DTSTART)[^:]*:(\d{8}T\d{6}Z)/.exec(m[1])?.[1] ?? null,
  }));
  return [{ name, events: events.filter((e) => e.due).length, suggested: events.some((e) => e.due), ics_text: text, list: events }];
}
const icsTime = (v) => `${v.slice(0, 4)}-${v.slice(4, 6)}-${v.slice(6, 8)}T${v.slice(9, 11)}:${v.slice(11, 13)}:${v.slice(13, 15)}Z`;

async function sync(step) {
  const sources = state.settings.sources.filter((s) => s.enabled !== false);
  const report = { sources: [], assignments: 0, courses: 0 };
  for (const [i, src] of sources.entries()) {
    const name = src.name || src.type;
    step(`Syncing ${name}… (${i + 1}/${sources.length})`, i, sources.length);
    await new Promise((r) => setTimeout(r, 400));
    const entry = { name, type: src.type, ok: true, courses: 0, assignments: 0, error: '' };
    try {
      let cals = [];
      if (src.type === 'demo') {
        for (const c of COURSES) if (!state.courses.some((x) => x.id === c.id)) state.courses.push({ ...c });
        for (const a of demoData()) if (!state.assignments.some((x) => x.id === a.id)) state.assignments.push(a);
        state.snapshots = [...state.snapshots.filter((s) => s.source !== 'demo'), ...demoGrades()];
        Object.assign(entry, { courses: 3, assignments: 6, grades: 3 });
      } else if (src.type === 'ics') {
        const text = src.url ? await (await fetch(src.url, { signal: AbortSignal.timeout(5000) })).text() : src.ics_text;
        cals = parseCalendars(text);
        const cname = src.course_name || src.name || 'Calendar';
        const cid = `ics:${cname}`;
        if (!state.courses.some((c) => c.id === cid)) state.courses.push({ id: cid, source: 'ics', name: cname, code: '', url: '', current: true });
        for (const [j, e] of cals[0].list.entries()) {
          if (!e.due) continue;
          const a = assignment(`ics:${j}`, { id: cid, name: cname }, e.summary.replace(/\s*\[.*\]$/, ''), icsTime(e.due), null, 'other');
          a.source = 'ics';
          if (!state.assignments.some((x) => x.id === a.id)) state.assignments.push(a);
          entry.assignments++;
        }
        entry.courses = 1;
      } else throw new Error(`Unknown source type: ${src.type}`);
    } catch (e) {
      Object.assign(entry, { ok: false, error: String(e.cause?.message ?? e.message).slice(0, 300) });
    }
    report.sources.push(entry);
    report.assignments += entry.assignments;
    report.courses += entry.courses;
  }
  for (const [cid, nick] of Object.entries(state.settings.course_names)) rename(cid, nick);
  state.lastSync = iso(now());
  state.report = report;
  step(`Synced ${report.assignments} assignments from ${sources.length} source(s).`, sources.length, sources.length);
  return report;
}

function rename(cid, name) {
  for (const c of state.courses) if (c.id === cid) c.name = name;
  for (const a of state.assignments) if (a.course_id === cid) a.course_name = name;
  for (const s of state.snapshots) if (s.course_id === cid) s.course_name = name;
}

function attention(list) {
  const t = Date.now();
  return list.flatMap((a) => {
    if (a.status === 'done' || a.submitted || !a.due_at) return [];
    const due = Date.parse(a.due_at);
    const why = due < t ? 'past due, not submitted' : due - t < 86400_000 ? 'due in under 24h, not submitted' : null;
    return why ? [{ id: a.id, title: a.title, course_name: a.course_name, due_at: a.due_at, why }] : [];
  });
}

function weekList(days) {
  const from = Date.now() - 86400_000;
  const to = Date.now() + days * 86400_000;
  return visible().filter((a) => !a.due_at || (Date.parse(a.due_at) >= from && Date.parse(a.due_at) <= to))
    .sort((x, y) => (x.due_at ?? '9').localeCompare(y.due_at ?? '9'));
}

function overview(list) {
  const gp = list.map((s) => s.gpa_points).filter((g) => g !== null);
  return { classes: list.length, gpa_estimate: gp.length ? Math.round((100 * gp.reduce((a, b) => a + b, 0)) / gp.length) / 100 : null,
    gpa_classes: gp.length, missing: list.reduce((n, s) => n + s.missing.length, 0), late: list.reduce((n, s) => n + s.late.length, 0), lowest: null };
}
function block(list) {
  const scored = list.filter((s) => s.score !== null);
  const avg = scored.length ? Math.round((10 * scored.reduce((a, s) => a + s.score, 0)) / scored.length) / 10 : null;
  const o = overview(list);
  return { classes: list.length, scored: scored.length, average: avg, letter: letterFor(avg), gpa: o.gpa_estimate, gpa_classes: o.gpa_classes };
}
const currentIds = () => new Set(state.courses.filter((c) => c.current).map((c) => c.id));

function pasteParse(text) {
  const items = [];
  let title = null;
  for (const line of text.split('\n').map((l) => l.trim())) {
    const m = /(^|\s)(\d+(?:\.\d+)?|-)\s*\/\s*(\d+(?:\.\d+)?)(\s|$)/.exec(line);
    if (m && title) { items.push(item(title, m[2] === '-' ? null : Number(m[2]), Number(m[3]))); title = null; }
    else if (!m && /[a-z]{2}/i.test(line) && !/%/.test(line) && !/^due/i.test(line) && title === null) title = line;
  }
  return items;
}

const routes = [
  ['GET', /^\/api\/health$/, () => ({ ok: true, app: 'Quillmere', version: 'stand-in', root: '', built: '', engine: { preset: 'quillmere', model: 'quillmere' } })],
  ['GET', /^\/api\/week$/, (m, q) => {
    const days = Number(q.get('days')) || state.settings.week_days;
    const list = weekList(days);
    const open = list.filter((a) => a.status !== 'done');
    return { days, attention: attention(list), auto: state.settings.auto, assignments: list.map(light),
      digest: open.length ? `This week: ${open.length} things due, ~0.0 hours of work.\n\n${open.map((a) => `• ${a.title} (${a.course_name})`).join('\n')}` : 'Nothing due this week. Nice.\n\n',
      last_sync: state.lastSync, last_sync_report: state.report, courses: coursesWithCounts() };
  }],
  ['GET', /^\/api\/courses$/, () => ({ courses: coursesWithCounts(), assignments: state.assignments.map(light) })],
  ['GET', /^\/api\/assignments\/([^/]+)$/, (m) => {
    const a = state.assignments.find((x) => x.id === m[1]);
    if (!a) throw [404, 'Assignment not found'];
    return { ...a, chats: [] };
  }],
  ['PUT', /^\/api\/assignments\/([^/]+)\/status$/, (m, q, body) => {
    const a = state.assignments.find((x) => x.id === m[1]);
    if (!a) throw [404, 'Assignment not found'];
    if (['todo', 'in_progress', 'done'].includes(body.status)) a.status = body.status;
    if (Number.isInteger(body.minutes_done)) a.minutes_done = Math.max(0, body.minutes_done);
    return { ok: true };
  }],
  ['POST', /^\/api\/assignments\/([^/]+)\/hide$/, (m, q, body) => {
    const hidden = body.hidden ?? true;
    if (hidden) state.hidden.add(m[1]); else state.hidden.delete(m[1]);
    return { ok: true, hidden };
  }],
  ['POST', /^\/api\/assignments\/([^/]+)\/enrich$/, (m) => startJob('enrich', async (step) => {
    const a = state.assignments.find((x) => x.id === m[1]);
    step(`Pulling files and links for ${a.title.slice(0, 40)}…`);
    a.content_text = '=== Ch7_Bullwhip_Effect.txt ===\nThe Bullwhip Effect: Why Small Demand Changes Become Big Supply Swings\n\nA 10% rise in sales…';
    return { chars: a.content_text.length };
  })],
  ['POST', /^\/api\/courses\/(.+)\/hide$/, (m, q, body) => {
    if (!state.courses.some((c) => c.id === m[1])) throw [404, 'Class not found'];
    const hidden = body.hidden ?? true;
    if (hidden) state.hiddenCourses.add(m[1]); else state.hiddenCourses.delete(m[1]);
    return { ok: true, hidden };
  }],
  ['POST', /^\/api\/courses\/(.+)\/rename$/, (m, q, body) => {
    const name = String(body.name ?? '').trim().slice(0, 80);
    if (!name) throw [400, 'Give the class a name.'];
    state.settings.course_names[m[1]] = name;
    rename(m[1], name);
    return { ok: true, name };
  }],
  ['GET', /^\/api\/hidden$/, () => ({
    assignments: state.assignments.filter((a) => state.hidden.has(a.id)).map((a) => ({ id: a.id, title: a.title, course_name: a.course_name })),
    courses: state.courses.filter((c) => state.hiddenCourses.has(c.id)).map((c) => ({ id: c.id, name: c.name, code: c.code })),
  })],
  ['POST', /^\/api\/sync$/, () => startJob('sync', sync)],
  ['POST', /^\/api\/demo$/, () => {
    if (!state.settings.sources.some((s) => s.type === 'demo')) state.settings.sources.push({ id: 'demo', type: 'demo', label: 'Sample classes', enabled: true });
    return startJob('demo', async (step) => { step('Loading sample classes…'); return sync(step); });
  }],
  ['GET', /^\/api\/jobs\/([^/]+)$/, (m) => {
    const j = state.jobs.get(m[1]);
    if (!j) throw [404, 'No such job'];
    return { ...j, log: j.log.slice(-30) };
  }],
  ['POST', /^\/api\/open$/, (m, q, body) => {
    if (!/^https?:\/\//.test(body.url ?? '')) throw [400, 'Only http(s) links.'];
    return { opened: false };
  }],
  ['GET', /^\/api\/lan$/, () => ({ url: `http://192.168.1.20:${PORT}`, host: state.settings.server.host, lan_enabled: state.settings.server.host === '0.0.0.0' })],
  ['POST', /^\/api\/sources\/calendar-import$/, (m, q, body) => {
    const data = String(body.data).replace(/^data:[^,]*,/, '');
    const text = Buffer.from(data, 'base64').toString('utf8');
    if (!/BEGIN:VCALENDAR/i.test(text)) throw [400, 'No calendars in that file. In Google Calendar open Settings, then Import & export, then Export, and send Quillmere the zip it downloads.'];
    const cals = parseCalendars(text);
    const out = { calendars: cals.map(({ name, events, suggested }) => ({ name, events, suggested })), saved: 0 };
    if (!body.save) return out;
    const wanted = body.keep ?? cals.filter((c) => c.suggested).map((c) => c.name);
    const added = [], skipped = [];
    for (const c of cals.filter((x) => wanted.includes(x.name))) {
      if (state.settings.sources.some((s) => s.type === 'ics' && (s.course_name || s.name) === c.name)) skipped.push(c.name);
      else { state.settings.sources.push({ type: 'ics', name: c.name, course_name: c.name, ics_text: c.ics_text, enabled: true, imported_from: 'google-calendar' }); added.push(c.name); }
    }
    return { ...out, saved: added.length, added, skipped };
  }],
  ['POST', /^\/api\/sources\/test$/, (m, q, body) => {
    const s = state.settings.sources.at(body.index);
    if (!s) throw [404, 'No such source'];
    return s.type === 'demo' ? { ok: true, message: 'Demo data ready.' } : { ok: false, message: "Couldn't reach that calendar link." };
  }],
  ['DELETE', /^\/api\/sources\/(-?\d+)$/, (m) => {
    const i = Number(m[1]);
    if (!state.settings.sources.at(i)) throw [404, 'No such source'];
    state.settings.sources.splice(i, 1);
    return { settings: publicSettings() };
  }],
  ['GET', /^\/api\/connect\/log$/, () => ({ path: '', text: '' })],
  ['GET', /^\/api\/settings$/, () => ({ settings: publicSettings(), presets: {}, source_types: SOURCE_TYPES, last_sync: state.lastSync, data_dir: '/home/student/.quillmere' })],
  ['PUT', /^\/api\/settings$/, (m, q, body) => {
    const old = state.settings.sources;
    body.sources = (body.sources ?? []).map((e, i) => {
      const twin = old.find((o) => o.type === e.type && (o.name ?? '') === (e.name ?? '')) ?? old[i];
      const out = { ...e };
      for (const k of ['token', 'secret', 'api_key', 'cookies']) { if (!out[k] && twin?.[k]) out[k] = twin[k]; delete out[`has_${k}`]; }
      delete out.connected;
      return out;
    });
    state.settings = { ...state.settings, ...body };
    return { settings: publicSettings() };
  }],
  ['GET', /^\/api\/grades$/, () => {
    const ids = currentIds();
    const classes = state.snapshots.filter((s) => ids.has(s.course_id));
    const past = state.snapshots.filter((s) => !ids.has(s.course_id));
    return { classes, past_classes: past, overview: overview(state.snapshots), term_overview: overview(classes), targets: TARGETS, last_sync: state.lastSync, unsupported_sources: [] };
  }],
  ['POST', /^\/api\/grades\/refresh$/, () => startJob('grades', async (step) => { step('Checking grades in demo… (1/1)', 0, 1); return { sources: [], classes: state.snapshots.length }; })],
  ['GET', /^\/api\/grades\/cumulative$/, () => {
    const ids = currentIds();
    return { cumulative: block(state.snapshots), term: block(state.snapshots.filter((s) => ids.has(s.course_id))),
      breakdown: state.snapshots.map((s) => ({ course_name: s.course_name, score: s.score, letter: s.letter, gpa_points: s.gpa_points, current: ids.has(s.course_id) })), equal_weight: true };
  }],
  ['POST', /^\/api\/grades\/paste$/, (m, q, body) => {
    const items = pasteParse(String(body.text ?? ''));
    if (!items.length) throw [400, "Couldn't find any scores in that. Select your whole grades page (Ctrl+A, Ctrl+C on the page that lists your assignments) and paste it all."];
    const id = body.course_id || `manual:${Math.random().toString(16).slice(2, 10)}`;
    const course = { id, name: body.name || 'My class', weighted: false, official_score: null, groups: [{ name: 'Assignments', weight: 100, items }] };
    const snap = snapshot(id, 'manual', course.name, '', course.groups);
    if (body.save) {
      state.settings.manual_courses = [...state.settings.manual_courses.filter((c) => c.id !== id), course];
      state.snapshots = [...state.snapshots.filter((s) => s.course_id !== id), snap];
    }
    return { course, snapshot: snap, found: items.length, skipped: 0, official_score: null, saved: !!body.save };
  }],
  ['GET', /^\/api\/grades\/manual$/, () => ({ courses: state.settings.manual_courses })],
  ['POST', /^\/api\/grades\/manual$/, (m, q, body) => {
    if (!String(body.name ?? '').trim()) throw [400, 'Give the class a name.'];
    const course = { ...body, id: body.id || `manual:${Math.random().toString(16).slice(2, 10)}` };
    const snap = snapshot(course.id, 'manual', course.name, '', course.groups.map((g) => ({ ...g, items: g.items.filter((it) => it.points_possible) })));
    state.settings.manual_courses = [...state.settings.manual_courses.filter((c) => c.id !== course.id), course];
    state.snapshots = [...state.snapshots.filter((s) => s.course_id !== course.id), snap];
    return { course, snapshot: snap };
  }],
  ['DELETE', /^\/api\/grades\/manual\/(.+)$/, (m) => {
    if (!state.settings.manual_courses.some((c) => c.id === m[1])) throw [404, 'No such class.'];
    state.settings.manual_courses = state.settings.manual_courses.filter((c) => c.id !== m[1]);
    state.snapshots = state.snapshots.filter((s) => s.course_id !== m[1]);
    return { ok: true, courses: state.settings.manual_courses };
  }],
  ['POST', /^\/api\/grades\/report\.png$/, (m, q, body) => {
    if (!/^[A-Za-z0-9+/]+=*$/.test(body.png ?? '')) throw [400, "That image didn't come through. Try Export again."];
    return { ok: true, path: '/home/student/Downloads/Quillmere-grades.png', folder: 'Downloads', name: 'Quillmere-grades.png' };
  }],
  ['POST', /^\/api\/window\/capture-guard$/, () => ({ ok: true, applied: false })],
  ['GET', /^\/api\/analytics$/, () => {
    const hue = (n) => { let h = 0; for (const ch of n) h = (h * 31 + ch.codePointAt(0)) >>> 0; return h % 360; };
    const series = state.snapshots.map((s) => ({ course_id: s.course_id, name: s.course_name, hue: hue(s.course_name), score: s.score, letter: s.letter,
      points: (s.history ?? []).map((h) => ({ ts: h.ts, score: h.score })), change: s.history?.length > 1 ? Math.round((s.history.at(-1).score - s.history[0].score) * 10) / 10 : 0, readings: s.history?.length ?? 0 }));
    const losses = state.snapshots.flatMap((s) => s.groups.map((g) => ({ label: `${s.course_name} · ${g.name}`, course: s.course_name, group: g.name,
      lost: Math.round((g.graded_possible - g.earned) * 10) / 10, possible: g.graded_possible, pct: 0, weight: g.weight, leverage: 0, hue: hue(s.course_name), share: 0 })))
      .filter((l) => l.lost > 0).sort((a, b) => b.lost - a.lost).slice(0, 7);
    const total = losses.reduce((a, l) => a + l.lost, 0);
    for (const l of losses) l.share = Math.round((1000 * l.lost) / total) / 10;
    const b = block(state.snapshots);
    return { standing: { label: b.average === null ? 'No grades yet' : 'Strong', blurb: b.average === null ? 'Connect a class or paste a grades page to start.' : 'Solidly in B+ land - one push gets you to an A-.',
      letter: b.letter, average: b.average, gpa: b.gpa, classes: b.classes, graded: b.scored },
      series, losses, total_lost: Math.round(total * 10) / 10, missing: 1, biggest_climb: series[0] ? { name: series[0].name, change: series[0].change } : null,
      biggest_drop: series[2] ? { name: series[2].name, change: series[2].change } : null, tracking_since: null, generated: iso(now()) };
  }],
  ['GET', /^\/api\/insights$/, () => {
    const list = weekList(7);
    const open = list.filter((a) => a.status !== 'done' && !a.submitted);
    const byDay = [...Array(7)].map((_, d) => {
      const date = new Date(Date.now() + d * 86400_000).toISOString().slice(0, 10);
      const on = list.filter((a) => (a.due_at ?? '').startsWith(date));
      return { date, label: new Date(date).toUTCString().slice(0, 3), count: on.length, minutes: on.filter((a) => a.status !== 'done').length * 45, done: on.filter((a) => a.status === 'done').length };
    });
    const classes = state.snapshots.map((s) => ({ course_id: s.course_id, name: s.course_name, code: s.course_code, score: s.score, letter: s.letter, trend: null,
      expected: s.projection ? Math.round((s.projection.a + (s.projection.b * (s.score ?? 0)) / 100) * 10) / 10 : null, open: 0, missing: s.missing.length,
      next_due: null, next_title: null, status: s.missing.length ? 'fix' : (s.score ?? 0) >= 90 ? 'strong' : 'solid', status_why: s.missing.length ? `${s.missing.length} missing assignment` : 'one good stretch moves this up a letter', history: s.history ?? [] }));
    return { week: { days: 7, open: open.length, done: list.length - open.length, total: list.length, done_pct: Math.round((100 * (list.length - open.length)) / Math.max(1, list.length)),
      hours_left: Math.round((open.length * 45) / 6) / 10, hours_done: 0, by_day: byDay, busiest: byDay[1].label, busiest_hours: 0.8 }, classes,
      next_up: open.slice(0, 6).map((a, i) => ({ id: a.id, title: a.title, course_name: a.course_name, due_at: a.due_at, minutes: 45, pct_of_final: 0, kind: a.kind, bucket: i ? 2 : 1, why: 'about 45 min' })),
      average: block(state.snapshots).average, needs_attention: classes.filter((c) => c.status === 'fix'), generated: iso(now()) };
  }],
];

const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  const send = (status, body, type = 'application/json') => {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store, must-revalidate' });
    res.end(type === 'application/json' ? JSON.stringify(body) : body);
  };
  if (req.method === 'GET' && url.pathname === '/') {
    try {
      return send(200, readFileSync(PAGE, 'utf8'), 'text/html; charset=utf-8');
    } catch {
      return send(200, '<h1>Quillmere</h1><p>ui/index.html missing.</p>', 'text/html');
    }
  }
  let raw = '';
  for await (const chunk of req) raw += chunk;
  const body = raw ? JSON.parse(raw) : {};
  for (const [method, re, fn] of routes) {
    const m = re.exec(url.pathname);
    if (!m || method !== req.method) continue;
    const params = m.map((x, i) => (i ? decodeURIComponent(x) : x));
    try {
      return send(200, await fn(params, url.searchParams, body));
    } catch (e) {
      if (Array.isArray(e)) return send(e[0], { detail: e[1] });
      return send(500, { detail: 'Internal Server Error' });
    }
  }
  send(404, { detail: 'Not Found' });
});
server.listen(PORT, '127.0.0.1', () => console.log(`stand-in on port ${PORT}`));
