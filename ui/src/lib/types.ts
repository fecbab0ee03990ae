// The shapes the server sends. Fields the page does not read are left out or
// typed loosely; the server owns the records.

export type Status = 'todo' | 'in_progress' | 'done';

export interface Attachment {
  name: string;
  url: string;
  content_type: string;
  size: number;
  native_id: string;
}

export interface RubricCriterion {
  criterion: string;
  points: number;
  description?: string;
  ratings?: { label: string; points: number }[];
}

export interface Summary {
  tldr?: string;
  kind?: string;
  deliverable?: string;
  difficulty?: string;
  difficulty_why?: string;
  estimated_minutes?: number;
  what_to_do?: string[];
  watch_out?: string[];
  materials_needed?: string[];
  start_by?: string;
  generated_at?: string;
  [key: string]: unknown;
}

export interface StudyPack {
  notes?: string;
  one_page_review?: string;
  key_terms?: { term: string; definition: string }[];
  flashcards?: { q: string; a: string }[];
  practice_questions?: { q: string; a: string; type?: string }[];
  likely_exam_focus?: string[];
  generated_at?: string;
  [key: string]: unknown;
}

export interface ChatMessage {
  role: string;
  content: string;
  ts?: string;
}

// The light form every list carries.
export interface LightAssignment {
  id: string;
  source: string;
  course_id: string;
  course_name: string;
  title: string;
  due_at: string | null;
  url: string;
  description_text: string;
  points: number | null;
  submission_types: string[];
  kind: string;
  attachments: Attachment[];
  links: string[];
  submitted: boolean;
  rubric: RubricCriterion[];
  allowed_extensions: string[];
  summary: Summary | null;
  status: Status;
  minutes_done: number;
  updated_at: string;
  done_at: string;
  hidden?: boolean | number;
  has_content: boolean;
  has_study_pack: boolean;
  has_practice: boolean;
}

export interface Assignment extends LightAssignment {
  description_html: string;
  content_text: string;
  study_pack: StudyPack | null;
  chats: ChatMessage[];
  // The explanation's steps the student ticked, by their texts.
  checked_steps: string[];
}

export interface Course {
  id: string;
  source: string;
  name: string;
  code: string;
  url: string;
  current: boolean | number;
  hidden?: boolean | number;
  open_count?: number;
}

export interface AttentionItem {
  id: string;
  title: string;
  course_name: string;
  due_at: string;
  why: string;
}

export interface SyncSourceReport {
  name: string;
  type: string;
  ok: boolean;
  courses: number;
  assignments: number;
  error: string;
  grades?: number | null;
  grades_error?: string;
  grades_skipped?: string[];
}

export interface SyncReport {
  sources: SyncSourceReport[];
  assignments: number;
  courses: number;
}

// What one "Process my week" run did: the sync's counts and then its own.
export interface ProcessReport extends SyncReport {
  summarized: number;
  noted: number;
  // The provider's message when it stopped for quota; the rest of the run went on without AI.
  ai_off?: string;
  plan_blocks?: number;
  unscheduled?: Unscheduled[];
  errors: { id: string; title: string; error: string }[];
}

export interface AutoSettings {
  sync_minutes: number;
  decode_new: boolean;
  reminder_time: string;
  auto_draft: boolean;
  auto_notes: boolean;
  draft_limit: number;
  notes_limit: number;
  [key: string]: unknown;
}

export interface Week {
  days: number;
  attention: AttentionItem[];
  auto: AutoSettings;
  assignments: LightAssignment[];
  digest: string;
  last_sync: string | null;
  last_sync_report: SyncReport | null;
  // When the last sync read nothing from any source; null after one that worked.
  last_sync_failed?: string | null;
  courses: Course[];
  // Once, after a damaged database was moved aside: where it is and what to do.
  notice?: string | null;
}

export interface Job<R = unknown> {
  id: string;
  kind: string;
  status: 'running' | 'done' | 'error' | 'cancelled';
  message: string;
  done: number;
  total: number;
  log: string[];
  result: R | null;
  error: string | null;
  started: string;
  // The assignment the job works on, for jobs about one.
  about?: string;
}

export interface HiddenItems {
  assignments: { id: string; title: string; course_name: string }[];
  courses: { id: string; name: string; code: string }[];
}

export interface Lan {
  url: string;
  host: string;
  lan_enabled: boolean;
}

// ---- settings ----

export interface SourceField {
  key: string;
  label: string;
  secret: boolean;
  placeholder: string;
}

export interface SourceType {
  type: string;
  label: string;
  fields: SourceField[];
  note: string;
  pulls_content: boolean;
}

export interface SourceEntry {
  type: string;
  // Stable across saves; sources are named by it, never by place.
  id?: string;
  name?: string;
  // A feed's address is a secret: the page gets only its host.
  url_host?: string;
  enabled?: boolean;
  connected?: boolean;
  [key: string]: unknown;
}

export interface StudyWindow {
  days: string[];
  start: string;
  end: string;
}

export interface SettingsDoc {
  week_days: number;
  auto: AutoSettings;
  sources: SourceEntry[];
  study: { windows: StudyWindow[]; hours_set?: boolean; [key: string]: unknown };
  server: { host: string; port: number; [key: string]: unknown };
  course_names: Record<string, string>;
  manual_courses: ManualCourse[];
  [key: string]: unknown;
}

export interface SettingsAnswer {
  settings: SettingsDoc;
  revision: string;
  presets: Record<string, unknown>;
  source_types: SourceType[];
  last_sync: string | null;
  // The last test or sync of each source, by source id; null before either.
  source_checks?: Record<string, SourceCheck | null>;
  data_dir: string;
}

export interface SourceCheck {
  ok: boolean;
  message: string;
  at: string;
}

export interface EngineStatus {
  ok: boolean;
  preset: string | null;
  reason: '' | 'none' | 'cloud_down' | 'unreachable';
  message: string;
  model?: string;
}

export interface Preset {
  label: string;
  base_url: string;
  api_key: string;
  model: string;
  hint: string;
}

export interface Usage {
  by_model: { model: string; calls: number; i: number; o: number; cost: number }[];
  by_day: { day: string; calls: number; tok: number }[];
  all_time: { calls: number; in: number; out: number };
  days: number;
  calls: number;
  spend: number;
  per_call: number;
  note: string;
}

export interface CalendarPreview {
  calendars: { name: string; events: number; suggested: boolean }[];
  saved: number;
  added?: string[];
  skipped?: string[];
}

// ---- grades ----

export interface BriefItem {
  id: string;
  title: string;
  due_at: string | null;
  points_possible: number | null;
  score: number | null;
  url: string;
  group?: string;
  pct_of_final?: number;
}

export interface GradeGroup {
  id: string;
  name: string;
  weight: number;
  earned: number;
  graded_possible: number;
  remaining_possible: number;
  pct: number | null;
  graded: number;
  remaining: number;
  dropped: BriefItem[];
  counts_now: boolean;
}

export type Need =
  | { status: 'unknown' }
  | { status: 'final'; final: number; made_it: boolean }
  | { status: 'locked'; need: number }
  | { status: 'out_of_reach'; need: number }
  | { status: 'need'; need: number };

export interface Projection {
  a: number;
  b: number;
  if_zero: number;
  if_perfect: number;
}

export interface Snapshot {
  course_id: string;
  source: string;
  course_name: string;
  course_code: string;
  url: string;
  weighted: boolean;
  hidden_by_teacher: boolean;
  official_score: number | null;
  official_letter: string | null;
  computed_score: number | null;
  score: number | null;
  letter: string | null;
  gpa_points: number | null;
  groups: GradeGroup[];
  graded_count: number;
  remaining_count: number;
  missing: BriefItem[];
  late: BriefItem[];
  impact: BriefItem[];
  projection: Projection | null;
  needs: Record<string, Need>;
  updated_at: string;
  history?: { ts: string; score: number | null }[];
}

export interface Overview {
  classes: number;
  gpa_estimate: number | null;
  gpa_classes: number;
  missing: number;
  late: number;
  lowest: { course_name: string; score: number; letter: string } | null;
}

export interface GradesPayload {
  classes: Snapshot[];
  past_classes: Snapshot[];
  overview: Overview;
  term_overview: Overview;
  targets: [string, number][];
  last_sync: string | null;
  unsupported_sources: string[];
}

export interface CumulativeBlock {
  classes: number;
  scored: number;
  average: number | null;
  letter: string | null;
  gpa: number | null;
  gpa_classes: number;
}

export interface Cumulative {
  cumulative: CumulativeBlock;
  term: CumulativeBlock;
  breakdown: { course_name: string; score: number | null; letter: string | null; gpa_points: number | null; current: boolean }[];
  equal_weight: boolean;
}

export interface ManualItem {
  id?: string;
  title: string;
  score: number | string | null;
  points_possible: number | string | null;
  // Flags read from a pasted page.
  missing?: boolean;
  late?: boolean;
  [key: string]: unknown;
}

export interface ManualGroup {
  name: string;
  weight: number;
  drop_lowest?: number;
  drop_highest?: number;
  items: ManualItem[];
}

export interface ManualCourse {
  id: string | null;
  name: string;
  weighted: boolean;
  official_score: number | null;
  groups: ManualGroup[];
  // Listed with this term's classes.
  current?: boolean;
  [key: string]: unknown;
}

export interface PasteAnswer {
  course: ManualCourse;
  snapshot: Snapshot;
  found: number;
  skipped: number;
  official_score: number | null;
  saved: boolean;
}

// ---- analytics and insights ----

export interface Series {
  course_id: string;
  name: string;
  hue: number;
  score: number | null;
  letter: string | null;
  points: { ts: string; score: number }[];
  change: number;
  readings: number;
}

export interface LossSlice {
  label: string;
  course: string;
  group: string;
  lost: number;
  possible: number;
  pct: number;
  weight: number;
  leverage: number;
  hue: number;
  share: number;
}

export interface Analytics {
  standing: {
    label: string;
    blurb: string;
    letter: string | null;
    average: number | null;
    gpa: number | null;
    classes: number;
    graded: number;
  };
  series: Series[];
  losses: LossSlice[];
  total_lost: number;
  missing: number;
  biggest_climb: { name: string; change: number } | null;
  biggest_drop: { name: string; change: number } | null;
  tracking_since: string | null;
  generated: string;
}

export interface Insights {
  week: {
    days: number;
    open: number;
    done: number;
    total: number;
    done_pct: number;
    hours_left: number;
    hours_done: number;
    by_day: { date: string; label: string; count: number; minutes: number; done: number }[];
    busiest: string | null;
    busiest_hours: number;
  };
  classes: {
    course_id: string;
    name: string;
    code: string;
    score: number | null;
    letter: string | null;
    trend: number | null;
    expected: number | null;
    open: number;
    missing: number;
    next_due: string | null;
    next_title: string | null;
    status: string;
    status_why: string;
  }[];
  next_up: {
    id: string;
    title: string;
    course_name: string;
    due_at: string | null;
    minutes: number;
    pct_of_final: number;
    kind: string;
    bucket: number;
    why: string;
  }[];
  average: number | null;
  needs_attention: Insights['classes'];
  generated: string;
}

// One entry of the study plan: a study block or a due marker. Times are local
// with their offset ("2026-10-05T18:00:00-04:00").
export interface StudyBlock {
  id: string;
  assignment_id: string;
  title: string;
  course_name: string;
  start: string;
  end: string;
  minutes: number;
  note: string;
  kind: 'study' | 'due';
  done?: boolean; // marked done by the student
  moved?: boolean; // put where it is by the student
}

// A free time a study block can move to.
export interface PlanSlot {
  start: string;
  end: string;
}

export interface Unscheduled {
  id: string;
  title: string;
  minutes_short: number;
}

export interface Plan {
  blocks: StudyBlock[];
  unscheduled: Unscheduled[];
}

export interface BuiltPlan extends Plan {
  total_minutes: number;
}

// ---- practice sets ----
// A problem as the page gets it: never its answer, method or trap.
export interface PracticeProblem {
  id: string;
  prompt: string;
  type: string;
  choices: string[];
  hint: string;
  concept: string;
}

export interface PracticeSet {
  set_id: string;
  topic: string;
  skills: string[];
  generated_at: string;
  problems: PracticeProblem[];
}

export interface MarkedProblem {
  id: string;
  prompt: string;
  your_answer: string;
  correct_answer: string;
  solution: string;
  concept: string;
  correct: boolean;
  partial: boolean;
  verdict: string;
  misconception: string;
  fix: string;
}

export interface PracticeAttempt {
  results: MarkedProblem[];
  score: number;
  total: number;
  pct: number;
  overall: string;
  study_next: string[];
  marked_at: string;
}

export interface WeakSpot {
  concept: string;
  misses: number;
  fixes: string[];
  last_seen: string;
}

// The assignment's latest set (when it has one) with its history.
export type PracticeState = Partial<PracticeSet> & { attempts: PracticeAttempt[]; weak_spots: WeakSpot[] };

export interface PracticeStats {
  attempts: number;
  answered: number;
  correct: number;
  pct: number | null;
  weak_spots: WeakSpot[];
}
