// Reactive state around the screens' actions: busy while one runs, and the
// error to show beside the button that started it.
import { api, errorText } from './api';
import { pollJob, runningJob, type PollOptions } from './jobs';
import type { Job } from './types';

const isAbort = (e: unknown) => e instanceof DOMException && e.name === 'AbortError';

export class Task {
  busy = $state(false);
  error = $state('');

  // The action's result, or null when it failed and `error` says why.
  async run<R>(action: () => Promise<R>): Promise<R | null> {
    this.error = '';
    this.busy = true;
    try {
      return await action();
    } catch (e) {
      // Stopped because the screen was left: nothing to tell.
      if (!isAbort(e)) this.error = errorText(e);
      return null;
    } finally {
      this.busy = false;
    }
  }
}

// A long action on the server, followed as its job runs. The screen that
// made it calls stop() from its onDestroy: polling ends when the student
// leaves, and resume() picks the job up again when the screen is opened again.
export class JobRunner {
  job = $state<Job | null>(null);
  // Cancel was asked for; the job ends once the step under way has.
  cancelling = $state(false);
  #task = new Task();
  #stop = new AbortController();
  #poll: Pick<PollOptions, 'fetchJob' | 'sleep'>;
  #listJobs: () => Promise<{ jobs: Job[] }>;
  #cancelJob: (id: string) => Promise<Job>;

  // Tests hand in the job look-ups and the wait.
  constructor(
    poll: Partial<Pick<PollOptions, 'fetchJob' | 'sleep'>> & {
      listJobs?: () => Promise<{ jobs: Job[] }>;
      cancelJob?: (id: string) => Promise<Job>;
    } = {},
  ) {
    this.#poll = { fetchJob: poll.fetchJob ?? api.job, sleep: poll.sleep };
    this.#listJobs = poll.listJobs ?? api.jobs;
    this.#cancelJob = poll.cancelJob ?? api.cancelJob;
  }

  get busy() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
  }

  run<R>(start: () => Promise<Job<R>>): Promise<Job<R> | null> {
    const signal = this.#stop.signal;
    this.cancelling = false;
    return this.#task.run(async () =>
      pollJob(await start(), { ...this.#poll, signal, onUpdate: (j) => (this.job = j) }),
    );
  }

  // Follows the running job of one of `kinds` (about `about` when given)
  // that an earlier visit started; null when there is none or it ended badly.
  async resume<R = unknown>(kinds: string[], about?: string): Promise<Job<R> | null> {
    if (this.busy) return null;
    let found: Job | null;
    try {
      found = runningJob((await this.#listJobs()).jobs, kinds, about);
    } catch {
      // Not knowing of a job only leaves its button to start another.
      return null;
    }
    if (!found || this.#stop.signal.aborted) return null;
    const job = found as Job<R>;
    return this.run(async () => job);
  }

  // Asks the server to cancel the running job; the poll sees it end.
  async cancel() {
    const job = this.job;
    if (!job || job.status !== 'running' || this.cancelling) return;
    this.cancelling = true;
    try {
      this.job = await this.#cancelJob(job.id);
    } catch (e) {
      this.cancelling = false;
      this.#task.error = errorText(e);
    }
  }

  stop() {
    this.#stop.abort();
  }
}
