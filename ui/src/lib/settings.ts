// The settings document is saved whole, so every change starts from a fresh
// copy and touches only its own keys: a class renamed or a source connected
// since the screen loaded is not written back stale. The save carries the
// revision it was loaded at; when another window saved in between, the server
// answers 409 and the change is applied again to a fresh copy. Blank secrets
// are restored by the server.
import { api, ApiError } from './api';
import type { SettingsDoc, SourceEntry, SourceType } from './types';

const ATTEMPTS = 3;

export async function updateSettings(change: (doc: SettingsDoc) => void): Promise<SettingsDoc> {
  for (let attempt = 1; ; attempt++) {
    const { settings, revision } = await api.settings();
    change(settings);
    try {
      return (await api.saveSettings(settings, revision)).settings;
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 409) || attempt >= ATTEMPTS) throw e;
    }
  }
}

export const addSource = (entry: SourceEntry) =>
  updateSettings((doc) => {
    doc.sources = [...(doc.sources ?? []), entry];
  });

export const patchSource = (id: string, patch: Partial<SourceEntry>) =>
  updateSettings((doc) => {
    const at = (doc.sources ?? []).findIndex((s) => s.id === id);
    if (at < 0) throw new Error('No such source');
    doc.sources[at] = { ...doc.sources[at], ...patch };
  });

// Used when the settings cannot be read: what a calendar feed needs.
export const FALLBACK_ICS: SourceType = {
  type: 'ics',
  label: 'Calendar feed (.ics)',
  fields: [
    { key: 'url', label: 'Calendar feed URL', secret: true, placeholder: 'https://…/calendar.ics' },
    { key: 'course_name', label: 'Label (optional)', secret: false, placeholder: '' },
  ],
  note: '',
  pulls_content: false,
};

export function sourceLabel(entry: SourceEntry, types: SourceType[]): string {
  return (entry.name as string) || (entry.label as string) || types.find((t) => t.type === entry.type)?.label || entry.type;
}
