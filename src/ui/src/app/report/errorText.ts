// Which text a failed send shows.
import type { ReportError } from './store';

/** The dictionary key of a failure's text; an unspecific failure reads differently while offline. */
export function reportErrorKey(error: ReportError, online: boolean): string {
  switch (error) {
    case 'tooLarge':
      return 'settings.feedback.errorTooLarge';
    case 'rateLimited':
      return 'settings.feedback.errorRateLimited';
    case 'signIn':
      return 'settings.feedback.signInToSend';
    case 'timeout':
      return 'settings.feedback.errorTimeout';
    case 'failed':
      return online ? 'settings.feedback.errorGeneric' : 'settings.feedback.errorOffline';
  }
}
