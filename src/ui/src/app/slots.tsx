// Places where blocks of features still to come plug in. Each renders nothing (or a quiet
// placeholder for a whole section) until its feature exists; the frame and Settings already
// pass them what they will need.

export { Practice as PracticeSection } from './practice/Practice';
export { History as HistorySection } from './history/History';

// Frame-level dialogs.
export const SignInDialog = () => null;
export { BulkAddDialog } from './bulkadd/BulkAddDialog';
export { ReportDialog as FeedbackDialog } from './report/ReportDialog';
export { UpdateDialog } from './updates/UpdateDialog';

// Settings blocks.
export const AccountRow = () => null;
export const CreditsBlock = () => null;
export const SyncBlock = () => null;
export { UpdatesBlock } from './updates/UpdatesBlock';
export { LogsBlock } from './report/LogsBlock';
export { FeedbackBlock } from './report/FeedbackBlock';

/** Opens the sign-in dialog once it exists. */
export function showSignIn(): void {
  // Nothing to open yet.
}

export { showBulkAdd } from './bulkadd/BulkAddDialog';
