// Marks a sideways-scrolling row with the edges that hide more of it
// (data-more="start", "end" or "start end"), so CSS can fade those edges.
export function scrollCue(el: HTMLElement) {
  const update = () => {
    const max = el.scrollWidth - el.clientWidth;
    // Sub-pixel layouts leave a pixel or so of slack at either end.
    const more = [el.scrollLeft > 1 ? 'start' : '', el.scrollLeft < max - 1 ? 'end' : ''].filter(Boolean).join(' ');
    if (more) el.dataset.more = more;
    else delete el.dataset.more;
  };
  const resized = new ResizeObserver(update);
  resized.observe(el);
  for (const child of el.children) resized.observe(child);
  el.addEventListener('scroll', update, { passive: true });
  update();
  return {
    destroy() {
      resized.disconnect();
      el.removeEventListener('scroll', update);
    },
  };
}
