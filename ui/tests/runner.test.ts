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
