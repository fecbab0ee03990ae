import { describe, expect, it } from 'vitest';
import { fixFor, JobFailed, jobOutcome, jobProgress, pollJob, runningJob } from '../src/lib/jobs';
import type { Job } from '../src/lib/types';

const job = (over: Partial<Job>): Job => ({
  id: 'j1', kind: 'sync', status: 'running', message: 'Starting…', done: 0, total: 0,
  log: [], result: null, error: null, started: '2025-09-05T00:00:00Z', ...over,
});

// A server whose job record moves through the given states, one per poll.
function scripted(states: Partial<Job>[]) {
  const asked: string[] = [];
  let i = 0;
  return {
    asked,
    fetchJob: async (id: string) => {
      asked.push(id);
      return job(states[Math.min(i++, states.length - 1)]);
    },
  };
}
const noSleep = async () => {};

describe('pollJob', () => {
  it('polls until done and reports every state', async () => {
    const server = scripted([
      { message: 'Syncing Canvas… (1/2)', done: 0, total: 2 },
      { message: 'Syncing Demo… (2/2)', done: 1, total: 2 },
      { status: 'done', message: 'Done.', done: 2, total: 2, result: { assignments: 6 } },
    ]);
    const seen: string[] = [];
    const end = await pollJob(job({}), { fetchJob: server.fetchJob, sleep: noSleep, onUpdate: (j) => seen.push(j.message) });
    expect(end.result).toEqual({ assignments: 6 });
    expect(server.asked).toEqual(['j1', 'j1', 'j1']);
    expect(seen).toEqual(['Starting…', 'Syncing Canvas… (1/2)', 'Syncing Demo… (2/2)', 'Done.']);
  });

  it('a job that is already finished is not polled', async () => {
    const server = scripted([]);
    await pollJob(job({ status: 'done' }), { fetchJob: server.fetchJob, sleep: noSleep });
    expect(server.asked).toEqual([]);
  });

  it('an error ends the poll with the job’s own message', async () => {
    const server = scripted([{ status: 'error', error: 'Canvas said 401: token expired' }]);
    const err = await pollJob(job({}), { fetchJob: server.fetchJob, sleep: noSleep }).catch((e) => e);
    expect(err).toBeInstanceOf(JobFailed);
    expect(err.message).toBe('Canvas said 401: token expired');
  });

  it('a cancelled job ends the poll with its record, like a finished one', async () => {
    const server = scripted([{ message: 'Cancelling after the step under way…' }, { status: 'cancelled', message: 'Cancelled. What finished before it stays.' }]);
    const end = await pollJob(job({}), { fetchJob: server.fetchJob, sleep: noSleep });
    expect(end.status).toBe('cancelled');
    expect(server.asked).toEqual(['j1', 'j1']);
  });

  it('a failed look-up ends the poll', async () => {
    const fetchJob = async () => {
      throw new Error('No such job');
    };
    await expect(pollJob(job({}), { fetchJob, sleep: noSleep })).rejects.toThrow('No such job');
  });

  it('stops when aborted', async () => {
    const ctl = new AbortController();
    const server = scripted([{}]);
    const sleep = async () => ctl.abort();
    await expect(pollJob(job({}), { fetchJob: server.fetchJob, sleep, signal: ctl.signal })).rejects.toThrow('Stopped');
    expect(server.asked).toEqual([]);
  });

  it('a record that arrives after the stop is not reported', async () => {
    const ctl = new AbortController();
    const seen: string[] = [];
    const fetchJob = async () => {
      ctl.abort(); // the student leaves while the record is on its way
      return job({ message: 'Syncing Canvas… (1/2)' });
    };
    const end = pollJob(job({}), { fetchJob, sleep: noSleep, signal: ctl.signal, onUpdate: (j) => seen.push(j.message) });
    await expect(end).rejects.toThrow('Stopped');
    expect(seen).toEqual(['Starting…']);
  });
});

describe('jobProgress', () => {
  const cases = [
    { name: 'no counts yet', j: { status: 'running' as const, done: 0, total: 0 }, want: null },
    { name: 'half way', j: { status: 'running' as const, done: 1, total: 2 }, want: 0.5 },
    { name: 'done without counts', j: { status: 'done' as const, done: 0, total: 0 }, want: 1 },
    { name: 'over-counted', j: { status: 'running' as const, done: 5, total: 2 }, want: 1 },
  ];
  for (const c of cases) it(c.name, () => expect(jobProgress(c.j), c.name).toBe(c.want));
});

describe('runningJob', () => {
  const jobs = [
    job({ id: 'old-sync', kind: 'sync', started: '2026-10-05T10:00:00Z' }),
    job({ id: 'new-sync', kind: 'sync', started: '2026-10-05T11:00:00Z' }),
    job({ id: 'ended-process', kind: 'process', status: 'done' }),
    job({ id: 'study-a1', kind: 'study', about: 'demo:a1' }),
    job({ id: 'study-a2', kind: 'study', about: 'demo:a2', started: '2026-10-05T12:00:00Z' }),
  ];
  const cases: { name: string; kinds: string[]; about?: string; want: string | null }[] = [
    { name: 'the newest running of a kind', kinds: ['sync'], want: 'new-sync' },
    { name: 'an ended job is not followed', kinds: ['process'], want: null },
    { name: 'one of several kinds', kinds: ['process', 'sync'], want: 'new-sync' },
    { name: 'the job of this assignment', kinds: ['study'], about: 'demo:a1', want: 'study-a1' },
    { name: "not another assignment's", kinds: ['study'], about: 'demo:a3', want: null },
    { name: 'no such kind', kinds: ['practice'], want: null },
  ];
  for (const c of cases) it(c.name, () => expect(runningJob(jobs, c.kinds, c.about)?.id ?? null, c.name).toBe(c.want));
});

describe('jobOutcome', () => {
  const cases: { name: string; j: Partial<Job>; want: string }[] = [
    { name: 'still running', j: {}, want: 'running' },
    { name: 'failed', j: { status: 'error', error: 'x' }, want: 'failed' },
    { name: 'cancelled', j: { status: 'cancelled' }, want: 'cancelled' },
    { name: 'done cleanly', j: { status: 'done', result: { errors: [], summarized: 3 } }, want: 'done' },
    { name: 'done with skipped work', j: { status: 'done', result: { errors: [{ id: 'a' }] } }, want: 'partial' },
    { name: 'the AI gave up', j: { status: 'done', result: { errors: [], ai_off: 'You have run out of credits.' } }, want: 'partial' },
    { name: 'a school failed', j: { status: 'done', result: { sources: [{ ok: true }, { ok: false }] } }, want: 'partial' },
    { name: 'done without a result', j: { status: 'done' }, want: 'done' },
  ];
  for (const c of cases) it(c.name, () => expect(jobOutcome(job(c.j)), c.name).toBe(c.want));
});

describe('fixFor', () => {
  const cases = [
    { text: 'The AI provider rejected the key. Check it in Settings → AI engine.', want: 'settings' },
    { text: 'Your AI credits for this month are used up.', want: 'settings' },
    { text: 'Canvas says the token expired. Reconnect it in Settings.', want: 'reconnect' },
    { text: "Couldn't reach Quillmere. Is it still running?", want: null },
  ];
  for (const c of cases) it(c.text, () => expect(fixFor(c.text), c.text).toBe(c.want));
});
