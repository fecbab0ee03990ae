// Every endpoint the page calls, in one place. Errors come back as ApiError
// carrying the server's `detail` sentence, so each screen can show it where
// the student acted.
import type {
  Analytics,
  Assignment,
  BuiltPlan,
  CalendarPreview,
  ChatMessage,
  Course,
  Cumulative,
  EngineStatus,
  GradesPayload,
  HiddenItems,
  Insights,
  Job,
  Lan,
  LightAssignment,
  ManualCourse,
  PasteAnswer,
  Plan,
  PlanSlot,
  PracticeAttempt,
  PracticeSet,
  PracticeState,
  PracticeStats,
  ProcessReport,
  SettingsAnswer,
  SettingsDoc,
  Snapshot,
  StudyPack,
  Status,
  Summary,
  SyncReport,
  Usage,
  Week,
} from './types';

export class ApiError extends Error {
  constructor(
    public status: number,
    message: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

// The sentence to show for any failure: the server's detail when it sent one.
export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof Error) return e.message || 'Something went wrong.';
  return String(e);
}

// A fault on the server's side: say what the student can do about it.
function withNextStep(detail: string): string {
  const sentence = /[.!?]$/.test(detail) ? detail : `${detail}.`;
  return `${sentence} Try again; if it keeps happening, restart Quillmere.`;
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

async function call<T>(method: Method, path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
  }
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError(0, "Couldn't reach Quillmere. Is it still running?");
  }
  const text = await res.text();
  let data: unknown = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!res.ok) {
    const detail =
      data && typeof data === 'object' && typeof (data as { detail?: unknown }).detail === 'string'
        ? (data as { detail: string }).detail
        : `${res.status} ${res.statusText || 'error'}`;
    throw new ApiError(res.status, res.status >= 500 ? withNextStep(detail) : detail);
  }
  return data as T;
}

// Ids are qualified ("canvas:123") and may carry "/", so every path piece is encoded.
const seg = (id: string | number) => encodeURIComponent(String(id));

export const api = {
  // week, classes, assignments
  week: () => call<Week>('GET', '/api/week'),
  courses: () => call<{ courses: Course[]; assignments: LightAssignment[] }>('GET', '/api/courses'),
  assignment: (aid: string) => call<Assignment>('GET', `/api/assignments/${seg(aid)}`),
  setStatus: (aid: string, change: { status?: Status; minutes_done?: number }) =>
    call<{ ok: boolean }>('PUT', `/api/assignments/${seg(aid)}/status`, change),
  setCheckedSteps: (aid: string, checked: string[]) =>
    call<{ checked_steps: string[] }>('PUT', `/api/assignments/${seg(aid)}/steps`, { checked }),
  hideAssignment: (aid: string, hidden: boolean) =>
    call<{ ok: boolean; hidden: boolean }>('POST', `/api/assignments/${seg(aid)}/hide`, { hidden }),
  hideCourse: (cid: string, hidden: boolean) =>
    call<{ ok: boolean; hidden: boolean }>('POST', `/api/courses/${seg(cid)}/hide`, { hidden }),
  hidden: () => call<HiddenItems>('GET', '/api/hidden'),
  renameCourse: (cid: string, name: string) =>
    call<{ ok: boolean; name: string }>('POST', `/api/courses/${seg(cid)}/rename`, { name }),
  enrich: (aid: string) => call<Job<{ chars: number }>>('POST', `/api/assignments/${seg(aid)}/enrich`),
  summarize: (aid: string) => call<Job<Summary>>('POST', `/api/assignments/${seg(aid)}/summarize`),
  study: (aid: string) => call<Job<StudyPack>>('POST', `/api/assignments/${seg(aid)}/study`),
  ask: (aid: string, question: string) =>
    call<{ answer: string; chats: ChatMessage[]; note?: string }>('POST', `/api/assignments/${seg(aid)}/ask`, { question }),
  practice: (aid: string) => call<PracticeState>('GET', `/api/assignments/${seg(aid)}/practice`),
  generatePractice: (aid: string, count: number, difficulty: string, focus: string) =>
    call<Job<PracticeSet>>('POST', `/api/assignments/${seg(aid)}/practice`, { count, difficulty, focus }),
  markPractice: (aid: string, set_id: string, responses: Record<string, string>) =>
    call<Job<PracticeAttempt>>('POST', `/api/assignments/${seg(aid)}/practice/attempt`, { set_id, responses }),
  practiceStats: () => call<PracticeStats>('GET', '/api/practice/stats'),
  clearChat: (aid: string) => call<{ ok: boolean }>('DELETE', `/api/assignments/${seg(aid)}/chat`),

  // jobs
  sync: () => call<Job<SyncReport>>('POST', '/api/sync'),
  job: (id: string) => call<Job>('GET', `/api/jobs/${seg(id)}`),
  jobs: () => call<{ jobs: Job[] }>('GET', '/api/jobs'),
  cancelJob: (id: string) => call<Job>('POST', `/api/jobs/${seg(id)}/cancel`),
  loadDemo: () => call<Job<SyncReport>>('POST', '/api/demo'),
  processWeek: (force = false) => call<Job<ProcessReport>>('POST', '/api/process', { force }),

  open: (url: string) => call<{ opened: boolean }>('POST', '/api/open', { url }),
  lan: () => call<Lan>('GET', '/api/lan'),

  // sources
  calendarImport: (data: string, save: boolean, keep: string[] | null = null) =>
    call<CalendarPreview>('POST', '/api/sources/calendar-import', { data, save, keep }),
  testSource: (id: string) => call<{ ok: boolean; message: string }>('POST', '/api/sources/test', { id }),
  deleteSource: (id: string) =>
    call<{ settings: SettingsDoc; revision: string }>('DELETE', `/api/sources/${encodeURIComponent(id)}`),
  connectLog: (lines: number) => call<{ path: string; text: string }>('GET', `/api/connect/log?lines=${lines}`),

  // settings
  settings: () => call<SettingsAnswer>('GET', '/api/settings'),
  // `revision` is the one the document was loaded with: a save over a newer one answers 409.
  saveSettings: (doc: SettingsDoc, revision: string) =>
    call<{ settings: SettingsDoc; revision: string }>('PUT', '/api/settings', { ...doc, revision }),

  // grades
  grades: () => call<GradesPayload>('GET', '/api/grades'),
  refreshGrades: () => call<Job>('POST', '/api/grades/refresh'),
  cumulative: () => call<Cumulative>('GET', '/api/grades/cumulative'),
  pasteGrades: (text: string, name: string | null, course_id: string | null, save: boolean, current: boolean) =>
    call<PasteAnswer>('POST', '/api/grades/paste', { text, name, course_id, save, current }),
  manualCourses: () => call<{ courses: ManualCourse[] }>('GET', '/api/grades/manual'),
  saveManual: (doc: ManualCourse) =>
    call<{ course: ManualCourse; snapshot: Snapshot }>('POST', '/api/grades/manual', doc),
  deleteManual: (id: string) =>
    call<{ ok: boolean; courses: ManualCourse[] }>('DELETE', `/api/grades/manual/${seg(id)}`),
  saveGradeCard: (png: string) =>
    call<{ ok: boolean; path: string; folder: string; name: string }>('POST', '/api/grades/report.png', { png }),
  captureGuard: (on: boolean) => call<{ ok: boolean; applied: boolean }>('POST', '/api/window/capture-guard', { on }),

  // study plan
  plan: () => call<Plan>('GET', '/api/plan'),
  buildPlan: () => call<BuiltPlan>('POST', '/api/plan'),
  markBlockDone: (id: string, done: boolean) => call<Plan>('POST', `/api/plan/blocks/${seg(id)}/done`, { done }),
  moveBlock: (id: string, start: string) => call<Plan>('POST', `/api/plan/blocks/${seg(id)}/move`, { start }),
  blockSlots: (id: string) => call<{ slots: PlanSlot[] }>('GET', `/api/plan/blocks/${seg(id)}/slots`),
  // AI engine
  engine: () => call<EngineStatus>('GET', '/api/engine'),
  engineStart: () => call<{ ok: boolean; message: string }>('POST', '/api/engine/start'),
  engineQuick: (preset: string, api_key: string, model: string | null = null) =>
    call<{ ok: boolean; message: string; model: string }>('POST', '/api/engine/quick', { preset, api_key, model }),
  llmTest: (base_url: string, api_key: string, model: string) =>
    call<{ ok: boolean; message: string }>('POST', '/api/llm/test', { base_url, api_key, model }),
  usage: (days = 30) => call<Usage>('GET', `/api/usage?days=${days}`),

  analytics: () => call<Analytics>('GET', '/api/analytics'),
  insights: () => call<Insights>('GET', '/api/insights'),
};

// Pages the server renders itself; opened in a new tab.
export const printUrl = (aid: string, what = 'all') => `/print/${seg(aid)}?what=${encodeURIComponent(what)}`;
export const PLAN_ICS_URL = '/api/plan.ics';
export const gradeReportUrl = (download = false) => (download ? '/grades/report?download=true' : '/grades/report');
