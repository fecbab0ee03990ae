// Hash routes: #/week, #/plan, #/classes, #/grades, #/settings, #/assignment/<id>.
export type Route =
  | { name: 'week' | 'plan' | 'classes' | 'grades' | 'settings' }
  | { name: 'assignment'; id: string };

export function parseRoute(hash: string): Route {
  const path = hash.replace(/^#\/?/, '');
  const [head, ...rest] = path.split('/');
  if (head === 'assignment' && rest.length) return { name: 'assignment', id: decodeURIComponent(rest.join('/')) };
  if (head === 'plan' || head === 'classes' || head === 'grades' || head === 'settings') return { name: head };
  return { name: 'week' };
}

export const assignmentHref = (id: string) => `#/assignment/${encodeURIComponent(id)}`;

class Router {
  current = $state<Route>(parseRoute(location.hash));
  // Counts moves within the page; the first screen shown is not one.
  moves = $state(0);
  constructor() {
    addEventListener('hashchange', () => {
      this.current = parseRoute(location.hash);
      this.moves += 1;
      scrollTo(0, 0);
    });
  }
}
export const router = new Router();
