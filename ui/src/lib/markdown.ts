// Markdown from the model rendered for the page: raw HTML is shown as text,
// and only web and mail links survive (no javascript:, data: or file: links).
import MarkdownIt from 'markdown-it';

const SAFE_LINK = /^(https?:|mailto:)/i;

const md = new MarkdownIt({ html: false, linkify: false, typographer: false });
md.validateLink = (url: string) => SAFE_LINK.test(url.trim());

export function renderMarkdown(text: string): string {
  return md.render(text ?? '');
}
