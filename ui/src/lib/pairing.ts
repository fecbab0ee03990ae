// The address without its `pair` query value, or null when it has none.
export function withoutPairingToken(href: string): string | null {
  const url = new URL(href);
  if (!url.searchParams.has('pair')) return null;
  url.searchParams.delete('pair');
  return url.pathname + url.search + url.hash;
}

export function dropPairingToken(location: Location, history: History): void {
  const clean = withoutPairingToken(location.href);
  if (clean !== null) history.replaceState(history.state, '', clean);
}
