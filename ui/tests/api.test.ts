import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, errorText } from '../src/lib/api';

afterEach(() => vi.unstubAllGlobals());

describe('the sentence shown for a failed request', () => {
  const NEXT = ' Try again; if it keeps happening, restart Quillmere.';
  const cases = [
    { name: 'a refusal is shown as the server wrote it', status: 400, body: '{"detail":"That URL is not a calendar feed."}', want: 'That URL is not a calendar feed.' },
    { name: 'a missing thing gets no next step', status: 404, body: '{"detail":"No such assignment."}', want: 'No such assignment.' },
    { name: 'a server fault adds what to do', status: 500, body: '{"detail":"The database is locked."}', want: `The database is locked.${NEXT}` },
    { name: 'a server fault without a detail', status: 503, body: 'oops', statusText: 'Service Unavailable', want: `503 Service Unavailable.${NEXT}` },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      vi.stubGlobal('fetch', async () => new Response(c.body, { status: c.status, statusText: c.statusText }));
      const failure = await api.lan().catch((e: unknown) => e);
      expect(errorText(failure), c.name).toBe(c.want);
    });
  }
});
