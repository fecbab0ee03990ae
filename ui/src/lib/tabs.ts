// Arrow keys, Home and End move between the tabs of a role="tablist" and
// select the tab they land on; the list's own markup keeps only the selected
// tab in the Tab order (tabindex 0, the others -1).
function nextTab(count: number, current: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowRight':
      return (current + 1) % count;
    case 'ArrowLeft':
      return (current - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export function tabKeys(list: HTMLElement) {
  const onkey = (e: KeyboardEvent) => {
    const tabs = [...list.querySelectorAll<HTMLElement>('[role="tab"]:not([disabled])')];
    const current = tabs.indexOf(e.target as HTMLElement);
    if (current < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    const next = nextTab(tabs.length, current, e.key);
    if (next === null) return;
    e.preventDefault();
    tabs[next].focus();
    tabs[next].click();
  };
  list.addEventListener('keydown', onkey);
  return { destroy: () => list.removeEventListener('keydown', onkey) };
}
