// The one poller for every long action: start the job, then ask for its
// record until it is "done" or "error".
import type { Job } from './types';

export class JobFailed extends Error {
  constructor(public job: Job) {
    super(job.error || job.message || 'That did not finish.');
    this.name = 'JobFailed';
  }
}

export interface PollOptions {
  fetchJob: (id: string) => Promise<Job>;
  onUpdate?: (job: Job) => void;
  intervalMs?: number;
  // Injected so tests need no clock.
  sleep?: (ms: number) => Promise<void>;
  signal?: AbortSignal;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Resolves with the finished job; rejects with JobFailed when it ends in
// "error", or with whatever fetching the record threw.
// Once `signal` is aborted (the screen was left) nothing more is fetched or
// reported, not even a record that was on its way.
export async function pollJob<R = unknown>(first: Job<R>, opts: PollOptions): Promise<Job<R>> {
  const sleep = opts.sleep ?? defaultSleep;
  const stopped = () => {
    if (opts.signal?.aborted) throw new DOMException('Stopped', 'AbortError');
  };
  stopped();
  let job: Job = first;
  opts.onUpdate?.(job);
  while (job.status === 'running') {
    await sleep(opts.intervalMs ?? 600);
    stopped();
    job = await opts.fetchJob(job.id);
    stopped();
    opts.onUpdate?.(job);
  }
  if (job.status === 'error') throw new JobFailed(job);
  return job as Job<R>;
}

// Fraction of the bar to fill, or null when the job gives no counts yet.
export function jobProgress(job: Pick<Job, 'done' | 'total' | 'status'>): number | null {
  if (job.status === 'done') return 1;
  if (!job.total || job.total <= 0) return null;
  return Math.min(1, Math.max(0, job.done / job.total));
}
