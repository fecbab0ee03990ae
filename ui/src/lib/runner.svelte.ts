// Reactive state around the screens' actions: busy while one runs, and the
// error to show beside the button that started it.
import { api, errorText } from './api';
import { pollJob } from './jobs';
import type { Job } from './types';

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
      this.error = errorText(e);
      return null;
    } finally {
      this.busy = false;
    }
  }
}

// A long action on the server, followed as its job runs.
export class JobRunner {
  job = $state<Job | null>(null);
  #task = new Task();

  get busy() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
  }

  run<R>(start: () => Promise<Job<R>>): Promise<Job<R> | null> {
    return this.#task.run(async () => pollJob(await start(), { fetchJob: api.job, onUpdate: (j) => (this.job = j) }));
  }
}
