// The one poller for every long action: start the job, then ask for its
// record until it is "done", "error" or "cancelled".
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

// Resolves with the ended job ("done" or "cancelled": what a cancelled job
// finished is kept, so the screen reloads as after a run); rejects with
// JobFailed when it ends in "error", or with whatever fetching the record threw.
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

// The newest running job of one of `kinds` (about `about` when given): the
// one a screen opened again follows instead of offering to start another.
export function runningJob(jobs: Job[], kinds: string[], about?: string): Job | null {
  let found: Job | null = null;
  for (const j of jobs) {
    if (j.status !== 'running' || !kinds.includes(j.kind)) continue;
    if (about !== undefined && j.about !== about) continue;
    if (!found || j.started >= found.started) found = j;
  }
  return found;
}

export type Outcome = 'running' | 'done' | 'partial' | 'failed' | 'cancelled';

// How an ended job reads to the student: a run that skipped work, lost a
// school or had its AI stop part-way finished only in part, never "done".
export function jobOutcome(job: Pick<Job, 'status' | 'result'>): Outcome {
  if (job.status === 'running') return 'running';
  if (job.status === 'error') return 'failed';
  if (job.status === 'cancelled') return 'cancelled';
  const r = job.result as { errors?: unknown; ai_off?: unknown; sources?: { ok?: boolean }[] } | null;
  if (r && typeof r === 'object') {
    if (Array.isArray(r.errors) && r.errors.length > 0) return 'partial';
    if (typeof r.ai_off === 'string' && r.ai_off) return 'partial';
    if (Array.isArray(r.sources) && r.sources.some((s) => s && s.ok === false)) return 'partial';
  }
  return 'done';
}

export type Fix = 'settings' | 'reconnect';

// The screen that mends an error, read from its sentence: a school that
// no longer accepts the sign-in is reconnected, an AI engine or a setting is
// mended in Settings. Null when trying again is all there is.
export function fixFor(error: string): Fix | null {
  const e = error.toLowerCase();
  if (/reconnect|sign in again|token (has )?expired|log in again/.test(e)) return 'reconnect';
  if (/settings|ai engine|api key|the key\b|credits|quota/.test(e)) return 'settings';
  return null;
}
