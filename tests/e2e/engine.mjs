// A fake OpenAI-compatible engine on this computer for the browser tests.
// `answer(userText)` gives each chat reply's content; every request is kept
// in `seen`; any other path answers 404 (so it has no model list).
import assert from 'node:assert/strict';
import { createServer } from 'node:http';

export async function fakeEngine(answer = () => 'OK', usage = { prompt_tokens: 10, completion_tokens: 5 }) {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? '', body });
      res.setHeader('Content-Type', 'application/json');
      if (req.url !== '/v1/chat/completions') {
        res.statusCode = 404;
        res.end(JSON.stringify({ error: 'not here' }));
        return;
      }
      const messages = JSON.parse(body || '{}').messages ?? [];
      const user = messages.find((m) => m.role === 'user')?.content ?? '';
      res.end(JSON.stringify({
        choices: [{ index: 0, message: { role: 'assistant', content: answer(user) }, finish_reason: 'stop' }],
        usage,
      }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}/v1`, seen, close: () => new Promise((r) => server.close(r)) };
}

// Loads the sample classes and points the app's AI engine at `engineBase`.
export async function useEngine(page, base, engineBase) {
  await page.goto(base);
  await page.getByRole('button', { name: 'Load sample classes' }).click();
  await page.getByRole('heading', { name: 'This week' }).waitFor();
  const s = await (await page.request.get(`${base}/api/settings`)).json();
  const doc = s.settings ?? s;
  doc.llm = { ...doc.llm, preset: 'custom', base_url: engineBase, api_key: 'k', model: 'm' };
  const put = await page.request.put(`${base}/api/settings`, { data: doc });
  assert.equal(put.status(), 200, await put.text());
}
