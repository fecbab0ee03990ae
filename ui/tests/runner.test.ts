import { describe, expect, it } from 'vitest';
import { JobRunner } from '../src/lib/runner.svelte';
import type { Job } from '../src/lib/types';

const job = (over: Partial<Job>): Job => ({
  id: 'j1', kind: 'sync', status: 'running', message: 'Starting…', done: 0, total: 0,
  log: [], result: null, error: null, started: '2025-09-05T00:00:00Z', ...over,
});

describe('JobRunner', () => {
  it('stop() ends the polling quietly', async () => {
    let asked = 0;
    let stopAfter = 2;
    // A job that never finishes; the screen is left after two looks at it.
    const runner: JobRunner = new JobRunner({
      fetchJob: async () => {
        asked++;
        if (--stopAfter === 0) runner.stop();
        return job({ message: `look ${asked}` });
      },
      sleep: async () => {},
    });
    const end = await runner.run(async () => job({}));
    expect(end).toBeNull();
    expect(asked).toBe(2);
    expect(runner.busy).toBe(false);
    expect(runner.error).toBe('');
    expect(runner.job?.message).toBe('look 1');
  });
});

describe('JobRunner.resume and cancel', () => {
  it('follows the running job of its kind and about its assignment, then ends with it', async () => {
    const states: Partial<Job>[] = [{ message: 'Writing your notes…' }, { status: 'done', message: 'Done.', result: { notes: 'N' } }];
    let i = 0;
    const asked: string[] = [];
    const runner = new JobRunner({
      listJobs: async () => ({
        jobs: [
          job({ id: 'other', kind: 'study', about: 'demo:a2' }),
          job({ id: 'mine', kind: 'study', about: 'demo:a1' }),
          job({ id: 'sync', kind: 'sync' }),
        ],
      }),
      fetchJob: async (id) => {
        asked.push(id);
        return job({ id, ...states[Math.min(i++, states.length - 1)] });
      },
      sleep: async () => {},
    });
    const end = await runner.resume(['study'], 'demo:a1');
    expect(end?.id).toBe('mine');
    expect(end?.status).toBe('done');
    expect(asked).toEqual(['mine', 'mine']);
    expect(runner.busy).toBe(false);
  });

  const nothing: { name: string; listJobs: () => Promise<{ jobs: Job[] }> }[] = [
    { name: 'no job of the kind', listJobs: async () => ({ jobs: [job({ kind: 'process' })] }) },
    { name: 'the job already ended', listJobs: async () => ({ jobs: [job({ status: 'done' })] }) },
    {
      name: 'the list cannot be read',
      listJobs: async () => {
        throw new Error('offline');
      },
    },
  ];
  for (const c of nothing) {
    it(`resumes nothing when ${c.name}`, async () => {
      const runner = new JobRunner({ listJobs: c.listJobs, fetchJob: async () => job({}), sleep: async () => {} });
      expect(await runner.resume(['sync']), c.name).toBeNull();
      expect(runner.job, c.name).toBeNull();
      expect(runner.error, c.name).toBe('');
    });
  }

  it('cancel asks once and the poll ends on the cancelled record', async () => {
    const cancelled: string[] = [];
    let status: Job['status'] = 'running';
    let release: () => void = () => {};
    const runner: JobRunner = new JobRunner({
      fetchJob: async (id) => job({ id, status }),
      cancelJob: async (id) => {
        cancelled.push(id);
        return job({ id, message: 'Cancelling after the step under way…' });
      },
      // Each wait lets the test act between two looks at the job.
      sleep: () => new Promise<void>((r) => (release = r)),
    });
    const end = runner.run(async () => job({ id: 'j9' }));
    while (!runner.job) await Promise.resolve();
    await runner.cancel();
    await runner.cancel(); // a second click while the first is pending asks nothing
    expect(cancelled).toEqual(['j9']);
    expect(runner.cancelling).toBe(true);
    expect(runner.job?.message).toBe('Cancelling after the step under way…');
    status = 'cancelled';
    release();
    expect((await end)?.status).toBe('cancelled');
    expect(runner.error).toBe('');
    expect(runner.busy).toBe(false);
  });

  it('a refused cancel is shown as the error', async () => {
    const runner = new JobRunner({
      fetchJob: async () => job({}),
      cancelJob: async () => {
        throw new Error("That job isn't known any more: it ended a while ago or Quillmere was restarted.");
      },
      sleep: () => new Promise<void>(() => {}),
    });
    void runner.run(async () => job({}));
    while (!runner.job) await Promise.resolve();
    await runner.cancel();
    expect(runner.error).toBe("That job isn't known any more: it ended a while ago or Quillmere was restarted.");
    expect(runner.cancelling).toBe(false);
  });
});
