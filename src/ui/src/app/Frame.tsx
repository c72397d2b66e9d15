// The application frame: the sidebar with the profile switcher and the sections, the current
// section, the toasts and the frame-level dialogs.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../i18n';
import { ChatIcon, CheckIcon, ChevronDown, ChevronLeft, ChevronRight, CloseIcon, HistoryIcon, Mark, PracticeIcon, SettingsIcon } from './icons';
import { languageNameKey, sections, shortCode, type SectionId } from './model';
import { Settings } from './Settings';
import { AskPage } from './ask/AskPage';
import { BulkAddDialog, FeedbackDialog, HistorySection, PracticeSection, SignInDialog, UpdateDialog } from './slots';
import { dismissToast, practiceLaunch, profilesState, section, switchProfile, toasts } from './stores';

const collapsedKey = 'lumetra:sidebar-collapsed';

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

function ProfileArea({ collapsed, expand }: { collapsed: boolean; expand: () => void }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const { profiles, current, activeId } = profilesState.value;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (area.current && !area.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  if (collapsed) {
    const title = current ? t('nav.switchProfile', { lang: t(languageNameKey(current.langCode)) }) : t('nav.profile');
    return (
      <div class="profile-area">
        <button class="profile-icon" title={title} aria-label={title} onClick={expand}>
          {current ? shortCode(current.langCode) : '·'}
        </button>
      </div>
    );
  }

  const several = profiles.length > 1;
  return (
    <div class="profile-area" ref={area}>
      <button
        class="profile-pill"
        aria-haspopup={several ? 'listbox' : undefined}
        aria-expanded={several ? open : undefined}
        disabled={!several}
        onClick={() => several && setOpen(!open)}
      >
        <span class="accent-dot" />
        {current ? (
          <span class="pill-text">
            <strong>{shortCode(current.langCode)}</strong>
            {' · '}
            {current.level}
          </span>
        ) : (
          <span class="pill-text">{t('nav.profile')}</span>
        )}
        {several && <ChevronDown />}
      </button>
      {open && (
        <ul class="profile-menu" role="listbox">
          {profiles.map((p) => (
            <li key={p.id}>
              <button
                role="option"
                aria-selected={p.id === activeId}
                class={p.id === activeId ? 'active' : ''}
                onClick={() => {
                  setOpen(false);
                  if (p.id !== activeId) switchProfile(p.id);
                }}
              >
                <span class="code-chip">{shortCode(p.langCode)}</span>
                <span class="menu-label">
                  {t(languageNameKey(p.langCode))} · {p.level}
                </span>
                {p.id === activeId && <CheckIcon />}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Sidebar() {
  const [collapsed, setCollapsed] = useState(false);

  useEffect(() => {
    invoke<string | null>('localStorage.getItem', { key: collapsedKey })
      .then((v) => setCollapsed(v === '1'))
      .catch(() => undefined);
  }, []);

  const store = (value: boolean) => {
    setCollapsed(value);
    invoke('localStorage.setItem', { key: collapsedKey, value: value ? '1' : '0' }).catch(() => undefined);
  };
  const toggleLabel = collapsed ? t('nav.expandSidebar') : t('nav.collapseSidebar');

  return (
    <nav class={`sidebar${collapsed ? ' collapsed' : ''}`}>
      <div class="sidebar-head">
        <Mark size={26} />
        {!collapsed && <span class="wordmark">Lumetra</span>}
        <button class="icon-button collapse-toggle" title={toggleLabel} aria-label={toggleLabel} onClick={() => store(!collapsed)}>
          {collapsed ? <ChevronRight /> : <ChevronLeft />}
        </button>
      </div>
      <ProfileArea collapsed={collapsed} expand={() => store(false)} />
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
      <BulkAddDialog />
      <FeedbackDialog />
      <UpdateDialog />
    </div>
  );
}
