// The application frame: the sidebar with the profile switcher and the sections, the current
// section, the toasts and the frame-level dialogs.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fire } from '../bridge';
import { t } from '../i18n';
import { ChatIcon, CheckIcon, ChevronDown, ChevronLeft, ChevronRight, CloseIcon, HistoryIcon, Mark, PracticeIcon, SettingsIcon } from './icons';
import { listKeys, useCloseOnOutsidePress } from './menu';
import { languageNameKey, sections, shortCode, type SectionId } from './model';
import { Settings } from './Settings';
import { requestProfileSwitch, SessionToolbar, showsSessionToolbar, SwitchDialog } from './practice/SessionFrame';
import { AskPage } from './ask/AskPage';
import {
  AccountSwitchDialog,
  BulkAddDialog,
  FeedbackDialog,
  HistorySection,
  PracticeSection,
  SignInDialog,
  UpdateDialog,
} from './slots';
import { dismissToast, practiceLaunch, profilesState, section, switchProfile, toasts } from './stores';

const collapsedKey = 'lumetra:sidebar-collapsed';
// Below this window width the sidebar stays collapsed whatever was stored.
const narrowWidth = 720;

const sectionIcons: Record<SectionId, () => preact.JSX.Element> = {
  ask: ChatIcon,
  practice: PracticeIcon,
  history: HistoryIcon,
  settings: SettingsIcon,
};

export function goTo(id: SectionId): void {
  // A section chosen in the sidebar never carries a practice launch.
  if (id === 'practice') practiceLaunch.value = null;
  section.value = id;
}

/** True while the window is narrower than `px` (the frame's narrow layout). */
function useNarrow(px = narrowWidth): boolean {
  const query = `(max-width: ${px - 1}px)`;
  const [narrow, setNarrow] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const m = window.matchMedia(query);
    const onChange = () => setNarrow(m.matches);
    m.addEventListener('change', onChange);
    return () => m.removeEventListener('change', onChange);
  }, [query]);
  return narrow;
}

/** The profiles as a listbox (the keys of listKeys). */
function ProfileMenu({ close, choose }: { close: (refocus: boolean) => void; choose: (id: number) => void }) {
  const { profiles, activeId } = profilesState.value;
  const list = useRef<HTMLUListElement>(null);
  const [cursor, setCursor] = useState(() => Math.max(0, profiles.findIndex((p) => p.id === activeId)));
  useLayoutEffect(() => list.current?.focus(), []);
  useLayoutEffect(() => list.current?.querySelector(`[data-index="${cursor}"]`)?.scrollIntoView({ block: 'nearest' }), [cursor]);

  return (
    <ul
      ref={list}
      class="profile-menu"
      role="listbox"
      id="profile-listbox"
      tabIndex={0}
      aria-label={t('nav.profile')}
      aria-activedescendant={`profile-option-${profiles[cursor]?.id}`}
      onKeyDown={listKeys(profiles.length, cursor, setCursor, (i) => choose(profiles[i].id), close)}
    >
      {profiles.map((p, i) => (
        <li
          key={p.id}
          id={`profile-option-${p.id}`}
          data-index={i}
          role="option"
          aria-selected={p.id === activeId}
          class={`${p.id === activeId ? 'active' : ''}${i === cursor ? ' cursor' : ''}`}
          onMouseMove={() => i !== cursor && setCursor(i)}
          onClick={() => choose(p.id)}
        >
          <span class="code-chip" aria-hidden="true">
            {shortCode(p.langCode)}
          </span>
          <span class="menu-label">
            {t(languageNameKey(p.langCode))} · {p.level}
          </span>
          {p.id === activeId && <CheckIcon />}
        </li>
      ))}
    </ul>
  );
}

function ProfileArea({ collapsed, narrow, expand }: { collapsed: boolean; narrow: boolean; expand: () => void }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const { profiles, current, activeId } = profilesState.value;
  const several = profiles.length > 1;

  useCloseOnOutsidePress(open, area, () => setOpen(false));

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) opener.current?.focus();
  };
  const choose = (id: number) => {
    close(true);
    if (id !== activeId) requestProfileSwitch(id, switchProfile);
  };
  // The short code alone means little when read aloud: the name adds the language.
  const langName = current ? t(languageNameKey(current.langCode)) : '';
  const spoken = current && <span class="sr-only"> {several ? t('nav.switchProfile', { lang: langName }) : langName}</span>;
  const menu = open && <ProfileMenu close={close} choose={choose} />;
  const openKeys = (e: KeyboardEvent) => {
    if (several && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      setOpen(true);
    }
  };

  if (collapsed) {
    const title = current ? t('nav.switchProfile', { lang: langName }) : t('nav.profile');
    // A narrow window keeps the sidebar collapsed, so the icon opens the list itself.
    const opensMenu = narrow && several;
    return (
      <div class="profile-area" ref={area}>
        <button
          ref={opener}
          class="profile-icon"
          title={title}
          aria-haspopup={opensMenu ? 'listbox' : undefined}
          aria-expanded={opensMenu ? open : undefined}
          onKeyDown={opensMenu ? openKeys : undefined}
          onClick={() => (opensMenu ? setOpen(!open) : narrow ? undefined : expand())}
        >
          <span aria-hidden="true">{current ? shortCode(current.langCode) : '·'}</span>
          <span class="sr-only">{title}</span>
        </button>
        {menu}
      </div>
    );
  }

  return (
    <div class="profile-area" ref={area}>
      <button
        ref={opener}
        class="profile-pill"
        aria-haspopup={several ? 'listbox' : undefined}
        aria-expanded={several ? open : undefined}
        disabled={!several}
        onKeyDown={openKeys}
        onClick={() => several && setOpen(!open)}
      >
        <span class="accent-dot" />
        {current ? (
          <span class="pill-text">
            <strong>{shortCode(current.langCode)}</strong>
            {' · '}
            {current.level}
            {spoken}
          </span>
        ) : (
          <span class="pill-text">{t('nav.profile')}</span>
        )}
        {several && <ChevronDown />}
      </button>
      {menu}
    </div>
  );
}

function Sidebar() {
  const [stored, setStored] = useState(false);
  const narrow = useNarrow();
  const collapsed = stored || narrow;

  useEffect(() => {
    void fire<string | null>('localStorage.getItem', { key: collapsedKey }, { then: (v) => setStored(v === '1') });
  }, []);

  const store = (value: boolean) => {
    setStored(value);
    void fire('localStorage.setItem', { key: collapsedKey, value: value ? '1' : '0' });
  };
  const toggleLabel = collapsed ? t('nav.expandSidebar') : t('nav.collapseSidebar');

  return (
    <nav class={`sidebar${collapsed ? ' collapsed' : ''}`} aria-label="Lumetra">
      <div class="sidebar-head">
        <Mark size={26} />
        {!collapsed && <span class="wordmark">Lumetra</span>}
        {/* A narrow window has no room for the expanded sidebar. */}
        {!narrow && (
          <button class="icon-button collapse-toggle" title={toggleLabel} aria-label={toggleLabel} onClick={() => store(!collapsed)}>
            {collapsed ? <ChevronRight /> : <ChevronLeft />}
          </button>
        )}
      </div>
      {showsSessionToolbar() ? <SessionToolbar collapsed={collapsed} /> : <ProfileArea collapsed={collapsed} narrow={narrow} expand={() => store(false)} />}
      <ul class="nav-list">
        {sections.map((s) => {
          const Icon = sectionIcons[s.id];
          const label = t(s.labelKey);
          return (
            <li key={s.id}>
              <button
                class={`nav-item${section.value === s.id ? ' current' : ''}`}
                aria-current={section.value === s.id ? 'page' : undefined}
                title={collapsed ? label : undefined}
                aria-label={label}
                onClick={() => goTo(s.id)}
              >
                <Icon />
                {!collapsed && <span>{label}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      <div class="sidebar-drag" />
    </nav>
  );
}

function Toasts() {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.value.map((toast) => (
        <div key={toast.id} class={`toast toast-${toast.kind}`} role={toast.kind === 'error' ? 'alert' : 'status'}>
          <span>{toast.message}</span>
          <button class="icon-button" aria-label={t('common.close')} onClick={() => dismissToast(toast.id)}>
            <CloseIcon />
          </button>
        </div>
      ))}
    </div>
  );
}

function CurrentSection() {
  switch (section.value) {
    case 'practice':
      return <PracticeSection launch={practiceLaunch.value} />;
    case 'history':
      return <HistorySection />;
    case 'settings':
      return <Settings />;
    default:
      return <AskPage />;
  }
}

export function Frame() {
  return (
    <div class="frame">
      <Sidebar />
      <main class="content">
        <CurrentSection />
      </main>
      <Toasts />
      <SignInDialog />
      <AccountSwitchDialog />
      <BulkAddDialog />
      <FeedbackDialog />
      <UpdateDialog />
      <SwitchDialog />
    </div>
  );
}
