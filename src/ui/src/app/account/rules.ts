// Rules the account screens share: addresses, the resend countdown, the code format, relative times.
import { t } from '../../i18n';

export function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

/** The cooldown end for an address, or 0 when it is not the address in cooldown. */
export function retryAtFor(email: string, cooldown: { email: string; until: number }): number {
  return normaliseEmail(email) === cooldown.email ? cooldown.until : 0;
}

export const otpPattern = /^\d{6,10}$/;
/** Remaining time as minutes:seconds with two-digit seconds, counted in whole seconds. */
export function countdown(msLeft: number): string {
  const total = Math.max(0, Math.ceil(msLeft / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

/** "Last synced" time: Never, Just now, minutes, hours, Yesterday, days, or the short date. */
export function relativeTime(iso: string | null, now: number, locale: string): string {
  const at = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(at)) return t('settings.relative.never');
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 45) return t('settings.relative.justNow');
  if (s < 3600) return t('settings.relative.minutesAgo', { count: Math.round(s / 60) });
  if (s < 86400) return t('settings.relative.hoursAgo', { count: Math.round(s / 3600) });
  const d = Math.round(s / 86400);
  if (d === 1) return t('settings.relative.yesterday');
  if (d < 7) return t('settings.relative.daysAgo', { count: d });
  return new Date(at).toLocaleDateString(locale, { dateStyle: 'short' });
}

