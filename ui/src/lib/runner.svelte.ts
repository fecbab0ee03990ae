// Reactive state around one long action, for the screens: the job as it
// runs, and the error to show beside the button that started it.
import { api, errorText } from './api';
import { pollJob } from './jobs';
import type { Job } from './types';

export class JobRunner {
  job = $state<Job | null>(null);
  error = $state('');
  busy = $state(false);

  async run<R>(start: () => Promise<Job<R>>): Promise<Job<R> | null> {
    this.error = '';
    this.busy = true;
    try {
      const first = await start();
      return await pollJob(first, { fetchJob: api.job, onUpdate: (j) => (this.job = j) });
    } catch (e) {
      this.error = errorText(e);
      return null;
    } finally {
      this.busy = false;
    }
  }
}
