import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../src/lib/markdown';

describe('renderMarkdown', () => {
  const cases = [
    { name: 'headings and bullets', md: '# Cells\n\n- wall\n- membrane', has: '<h1>Cells</h1>', not: '' },
    { name: 'raw html is text', md: 'x <img src=x onerror="alert(1)"> y', has: '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;', not: '<img' },
    { name: 'script tag is text', md: '<script>alert(1)</script>', has: '&lt;script&gt;', not: '<script' },
    { name: 'javascript link is not a link', md: '[click](javascript:alert(1))', has: 'click', not: 'href' },
    { name: 'data link is not a link', md: '[x](data:text/html,hi)', has: 'x', not: 'href' },
    { name: 'image with javascript source', md: '![i](javascript:alert(1))', has: 'i', not: '<img' },
    { name: 'web link kept', md: '[site](https://example.org/a)', has: 'href="https://example.org/a"', not: '' },
    { name: 'mail link kept', md: '[me](mailto:a@b.org)', has: 'href="mailto:a@b.org"', not: '' },
    { name: 'autolink with javascript', md: '<javascript:alert(1)>', has: '&lt;javascript:alert(1)&gt;', not: 'href' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const html = renderMarkdown(c.md);
      expect(html, c.name).toContain(c.has);
      if (c.not) expect(html, c.name).not.toContain(c.not);
    });
  }
});
