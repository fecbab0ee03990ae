// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { sanitizeHtml } from '../src/lib/sanitize';

describe('sanitizeHtml', () => {
  const cases = [
    { name: 'keeps formatting', html: '<p>Read <b>Ch. 7</b> and <em>take</em> the quiz.</p>', want: '<p>Read <b>Ch. 7</b> and <em>take</em> the quiz.</p>' },
    { name: 'drops scripts with their content', html: '<p>hi</p><script>alert(1)</script>', want: '<p>hi</p>' },
    { name: 'drops event handlers', html: '<p onclick="alert(1)">x</p><img src=x onerror="alert(1)">', want: '<p>x</p>' },
    { name: 'drops javascript links but keeps their text', html: '<a href="javascript:alert(1)">go</a>', want: '<a>go</a>' },
    { name: 'drops style and iframes', html: '<style>p{}</style><iframe src="https://x"></iframe>ok', want: 'ok' },
    { name: 'unwraps unknown tags', html: '<font color="red"><p>text</p></font>', want: '<p>text</p>' },
    { name: 'drops svg with its content', html: '<p>a</p><svg><script>alert(1)</script><text>t</text></svg>', want: '<p>a</p>' },
    { name: 'drops style attributes', html: '<p style="background:url(https://x)">x</p>', want: '<p>x</p>' },
    { name: 'escapes text that looks like markup', html: '&lt;script&gt;', want: '&lt;script&gt;' },
    { name: 'keeps lists and tables', html: '<ol start="3"><li>a</li></ol><table><tr><td colspan="2">c</td></tr></table>', want: '<ol start="3"><li>a</li></ol><table><tbody><tr><td colspan="2">c</td></tr></tbody></table>' },
  ];
  for (const c of cases) it(c.name, () => expect(sanitizeHtml(c.html), c.name).toBe(c.want));

  it('opens http links in a new tab without an opener', () => {
    const out = sanitizeHtml('<a href="https://example.org/a" target="_self" onclick="x()">link</a>');
    expect(out).toContain('href="https://example.org/a"');
    expect(out).toContain('rel="noopener noreferrer"');
    expect(out).not.toContain('onclick');
    expect(out).not.toContain('_self');
  });
});
