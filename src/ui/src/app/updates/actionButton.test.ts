import { describe, expect, it } from 'vitest';
import { updateButton } from './actionButton';
import type { UpdatesState } from './store';

const base: UpdatesState = {
  status: 'idle',
  version: null,
  notes: null,
  progress: 0,
  progressKnown: false,
  error: null,
  failure: null,
  shouldPrompt: false,
  currentVersion: '0.7.1',
  canInstall: true,
  packageManaged: false,
};

describe('the Updates section button', () => {
  const cases: [string, Partial<UpdatesState>, ReturnType<typeof updateButton>][] = [
    ['nothing known: check', {}, { key: 'update.checkNow', action: 'updates.check' }],
    ['checking: disabled', { status: 'checking', version: '0.8.0' }, { key: 'update.checking', action: null }],
    ['download of known size: rounded percent', { status: 'downloading', version: '0.8.0', progress: 0.425, progressKnown: true }, { key: 'update.downloading', args: { pct: 43 }, action: null }],
    ['download of unknown size: no percent', { status: 'downloading', version: '0.8.0', progress: 0 }, { key: 'update.downloadingIndeterminate', action: null }],
    ['update found: install it', { status: 'available', version: '0.8.0' }, { key: 'update.installVersion', args: { version: '0.8.0' }, action: 'updates.apply' }],
    ['dismissed update still installs', { status: 'idle', version: '0.8.0' }, { key: 'update.installVersion', args: { version: '0.8.0' }, action: 'updates.apply' }],
    ['failed check without update: check again', { status: 'error', error: 'x' }, { key: 'update.checkNow', action: 'updates.check' }],
    ['copy that cannot replace itself: only checks', { status: 'available', version: '0.8.0', canInstall: false }, { key: 'update.checkNow', action: 'updates.check' }],
    ['version that could not start: not offered again', { status: 'error', version: '0.8.0', failure: 'cannotStart' }, { key: 'update.checkNow', action: 'updates.check' }],
    ['failed download of a version: install retries', { status: 'error', version: '0.8.0', failure: 'brokenDownload' }, { key: 'update.installVersion', args: { version: '0.8.0' }, action: 'updates.apply' }],
    ['up to date: check', { status: 'upToDate' }, { key: 'update.checkNow', action: 'updates.check' }],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    expect(updateButton({ ...base, ...change })).toEqual(expected);
  });
});
