// Places where blocks of features still to come plug in. Each renders nothing (or a quiet
// placeholder for a whole section) until its feature exists; the frame and Settings already
// pass them what they will need.
export { AccountRow } from './account/AccountRow';
export { CreditsBlock } from './account/CreditsBlock';
export { SignInDialog } from './account/SignInDialog';
export { AccountSwitchDialog } from './account/AccountSwitchDialog';
export { SyncBlock } from './account/SyncBlock';

export { Practice as PracticeSection } from './practice/Practice';
export { History as HistorySection } from './history/History';

// Frame-level dialogs.
export { BulkAddDialog } from './bulkadd/BulkAddDialog';
export { ReportDialog as FeedbackDialog } from './report/ReportDialog';
export { UpdateDialog } from './updates/UpdateDialog';

// Settings blocks.
export { UpdatesBlock } from './updates/UpdatesBlock';
export { LogsBlock } from './report/LogsBlock';
export { FeedbackBlock } from './report/FeedbackBlock';
export { showSignIn } from './account/state';

export { showBulkAdd } from './bulkadd/BulkAddDialog';
