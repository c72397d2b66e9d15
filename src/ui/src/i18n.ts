// Placeholder until the dictionaries land: English texts of the logs window.
const en: Record<string, string> = {
  'logs.title': 'Logs',
  'logs.wrap': 'Wrap',
  'logs.copyAll': 'Copy All',
  'logs.empty': 'No logs yet.',
  'common.copied': 'Copied!',
  'common.refresh': 'Refresh',
  'common.loading': 'Loading…',
};
export function t(key: string, _args?: Record<string, unknown>): string {
  return en[key] ?? key;
}
