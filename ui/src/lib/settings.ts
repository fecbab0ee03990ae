// The settings document is saved whole, so every change starts from a fresh
// copy and touches only its own keys: a class renamed or a source connected
// since the screen loaded is not written back stale. Blank secrets are
// restored by the server.
import { api } from './api';
import type { SettingsDoc, SourceEntry, SourceType } from './types';

export async function updateSettings(change: (doc: SettingsDoc) => void): Promise<SettingsDoc> {
  const { settings } = await api.settings();
  change(settings);
  return (await api.saveSettings(settings)).settings;
}

export const addSource = (entry: SourceEntry) =>
  updateSettings((doc) => {
    doc.sources = [...(doc.sources ?? []), entry];
  });

export const patchSource = (index: number, patch: Partial<SourceEntry>) =>
  updateSettings((doc) => {
    if (!doc.sources?.[index]) throw new Error('No such source');
    doc.sources[index] = { ...doc.sources[index], ...patch };
  });

// Used when the settings cannot be read: what a calendar feed needs.
export const FALLBACK_ICS: SourceType = {
  type: 'ics',
  label: 'Calendar feed (.ics)',
  fields: [
    { key: 'url', label: 'Calendar feed URL', secret: false, placeholder: 'https://…/calendar.ics' },
    { key: 'course_name', label: 'Label (optional)', secret: false, placeholder: '' },
  ],
  note: '',
  pulls_content: false,
};

export function sourceLabel(entry: SourceEntry, types: SourceType[]): string {
  return (entry.name as string) || (entry.label as string) || types.find((t) => t.type === entry.type)?.label || entry.type;
}
