// Source entries live in the settings document: read it, change the list,
// write the whole document back (blank secrets are restored by the server).
import { api } from './api';
import type { SourceEntry, SourceType } from './types';

export async function addSource(entry: SourceEntry): Promise<void> {
  const { settings } = await api.settings();
  settings.sources = [...(settings.sources ?? []), entry];
  await api.saveSettings(settings);
}

export async function patchSource(index: number, patch: Partial<SourceEntry>): Promise<void> {
  const { settings } = await api.settings();
  if (!settings.sources?.[index]) throw new Error('No such source');
  settings.sources[index] = { ...settings.sources[index], ...patch };
  await api.saveSettings(settings);
}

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
