// Reactive state around the screens' actions: busy while one runs, and the
// error to show beside the button that started it.
import { api, errorText } from './api';
import { pollJob, type PollOptions } from './jobs';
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
// made it calls stop() from its onDestroy: polling ends when the student leaves.
export class JobRunner {
  job = $state<Job | null>(null);
  #task = new Task();
  #stop = new AbortController();
  #poll: Pick<PollOptions, 'fetchJob' | 'sleep'>;

  // Tests hand in the job look-up and the wait.
  constructor(poll: Partial<Pick<PollOptions, 'fetchJob' | 'sleep'>> = {}) {
    this.#poll = { fetchJob: poll.fetchJob ?? api.job, sleep: poll.sleep };
  }

  get busy() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
  }

  run<R>(start: () => Promise<Job<R>>): Promise<Job<R> | null> {
    const signal = this.#stop.signal;
    return this.#task.run(async () =>
      pollJob(await start(), { ...this.#poll, signal, onUpdate: (j) => (this.job = j) }),
    );
  }

  stop() {
    this.#stop.abort();
  }
}
