// The practice page: whatever the core's practice session is doing, one exercise at a time, the
// feedback on the last answer and the summary.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { fire } from '../../bridge';
import { categoryStyle } from '../../categories';
import { t } from '../../i18n';
import { focusHeading } from '../focus';
import { ChatIcon, SparkIcon } from '../icons';
import { section } from '../stores';
import { followPractice, practiceState } from './state';
import { exerciseCategory } from './labels';
import { sessionEndWaits } from './SessionFrame';
import { summaryLines } from './summary';
import { PracticeProgress } from '../progress/PracticeProgress';
import { ViewTabs } from '../progress/ViewTabs';
import type { DiffToken, Exercise, SessionState, WordDiff } from './types';
import '../categories.css';
import './practice.css';

function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

function showsMeaning(e: Exercise): boolean {
  return !!e.translation && (e.type === 'word_order' || e.type === 'fill_gap' || e.type === 'fix');
}

function Heading({ s, exercise, share }: { s: SessionState; exercise: Exercise; share: number }) {
  const category = exerciseCategory(exercise);
  return (
    <div class="exercise-heading">
      <div class="progress-line">
        <span class="bar" aria-hidden="true">
          <span class="bar-fill" style={{ width: `${Math.round(share * 100)}%` }} />
        </span>
        <span class="muted position">
          {s.currentIndex + 1} / {s.total}
        </span>
      </div>
      <p class="type-labels">
        <span class="badge">{t(`practice.exercise.${exercise.type}`)}</span>
        {category && <span class={`badge cat-${category}`}>{t(`categories.${category}`)}</span>}
      </p>
    </div>
  );
}

function Prompt({ exercise }: { exercise: Exercise }) {
  return (
    <div class="prompt-block">
      <p class="prompt" lang="">
        {exercise.prompt}
      </p>
      {showsMeaning(exercise) && (
        <p class="muted meaning-line">
          <span class="detail-label">{t('practice.translationLabel')}</span>
          <span>{exercise.translation}</span>
        </p>
      )}
    </div>
  );
}

function Tokens({ tokens, kind }: { tokens: DiffToken[]; kind: 'extra' | 'missing' }) {
  return (
    <span class="tokens">
      {tokens.map((token, i) => (
        <>
          {i > 0 && ' '}
          {token.highlighted ? <mark class={`hl-${kind}`}>{token.text}</mark> : <span>{token.text}</span>}
        </>
      ))}
    </span>
  );
}

function diffParts(diff: WordDiff) {
  return diff.kind === 'diverged'
    ? { user: <span>{diff.userText}</span>, correct: <span>{diff.correctText}</span> }
    : { user: <Tokens tokens={diff.userTokens} kind="extra" />, correct: <Tokens tokens={diff.correctTokens} kind="missing" /> };
}

function ExerciseView({ s, exercise }: { s: SessionState; exercise: Exercise }) {
  const [draft, setDraft] = useState(s.userAnswer);
  const input = useRef<HTMLInputElement>(null);
  const busy = s.gradeWriteSaving || s.pendingConfirmedGrade;
  // A new exercise starts from its own answer, before it is painted: what is typed as soon as it shows stays.
  useLayoutEffect(() => {
    setDraft(s.userAnswer);
    input.current?.focus();
  }, [s.currentIndex, exercise.prompt]);

  const answer = s.isWordOrder ? s.selectedWords.map((w) => w.slice(w.indexOf(':') + 1)).join(' ') : draft;
  const blank = answer.trim() === '';
  // Enter may send an empty word order (it is judged like any answer); the Check button may not.
  const submit = async (byEnter = false) => {
    if ((blank && !(byEnter && s.isWordOrder)) || busy || s.checkFailed) return;
    if (!s.isWordOrder) await fire('practice.setAnswer', { answer: draft });
    await fire('practice.submit');
  };
  const latestSubmit = useRef(submit);
  latestSubmit.current = submit;
  // A word order has no text field to take Enter; the page takes it, also from a focused word button (from
  // the first paint on).
  useLayoutEffect(() => {
    if (!s.isWordOrder || s.isCard) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest('button') && !target.closest('.word-buttons')) return;
      if (target?.closest('[role="dialog"]')) return;
      e.preventDefault();
      void latestSubmit.current(true);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [s.isWordOrder, s.isCard]);

  if (s.isCard) return <CardView s={s} exercise={exercise} />;
  return (
    <div class="exercise-view">
      {s.journalError && (
        <div class="notice warn-notice" role="alert">
          <p>{t('practice.storageWriteFailed')}</p>
          {s.pendingConfirmedGrade && (
            <button disabled={s.gradeWriteSaving} onClick={() => fire('practice.retryConfirmedGrade')}>
              {t('practice.retryGradeSave')}
            </button>
          )}
        </div>
      )}
      <Prompt exercise={exercise} />
      {s.isWordOrder ? (
        <>
          <div class="word-buttons">
            {s.availableWords.map((word, index) => {
              const selected = s.selectedWords.includes(`${index}:${word}`);
              return (
                <button key={index} class={selected ? 'chosen' : ''} aria-pressed={selected} disabled={s.checkFailed} onClick={() => fire('practice.toggleWord', { word, index })}>
                  {word}
                </button>
              );
            })}
          </div>
          {s.selectedWords.length > 0 && <p class="assembled">{answer}</p>}
        </>
      ) : (
        <div class="answer-field">
          <input
            ref={input}
            type="text"
            aria-label={t('practice.yourAnswer')}
            placeholder={s.isFillGap ? t('practice.placeholderFillGap') : t('practice.placeholderAnswer')}
            autocomplete="off"
            autocorrect="off"
            autocapitalize="off"
            spellcheck={false}
            value={draft}
            disabled={s.checkFailed}
            onInput={(e) => {
              setDraft(e.currentTarget.value);
              void fire('practice.setAnswer', { answer: e.currentTarget.value });
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                void submit();
              }
            }}
          />
          {s.isFillGap && <p class="field-hint">{wordCount(draft) > 1 ? t('practice.oneWordExpected') : t('practice.fillGapInstruction')}</p>}
        </div>
      )}
      {s.checkFailed ? (
        <div class="notice warn-notice" role="alert">
          <p>{s.checkFailedOffline ? t('practice.checkFailedOffline') : t('practice.checkFailed')}</p>
          <button onClick={() => fire('practice.endEarly')}>{t('practice.endPractice')}</button>
        </div>
      ) : (
        <div class="exercise-actions">
          <button disabled={busy} onClick={() => fire('practice.suspend')}>
            {t('practice.iKnowThis')}
          </button>
          {s.canUseDontKnow && (
            <button disabled={busy} onClick={() => fire('practice.dontKnow')}>
              {t('practice.dontKnow')}
            </button>
          )}
          <span class="spacer" />
          <button class="primary" disabled={busy || blank} onClick={() => submit()}>
            {t('practice.check')}
          </button>
        </div>
      )}
    </div>
  );
}

function CardView({ s, exercise }: { s: SessionState; exercise: Exercise }) {
  const label = (which: 'word' | 'translation' | undefined) => (which === 'word' ? t('practice.cardWord') : t('practice.cardTranslation'));
  const { revealed, choice, saving } = s.card;
  // A new card starts on "Show answer"; the answer shown, the keyboard is on the grade.
  const primary = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => primary.current?.focus(), [revealed, s.currentIndex]);
  return (
    <div class="exercise-view card-view">
      <div class="card-face">
        <span class="detail-label">{label(exercise.promptLabel)}</span>
        <p class="prompt">{exercise.prompt}</p>
      </div>
      {revealed ? (
        <>
          <div class="card-face">
            <span class="detail-label">{label(exercise.answerLabel)}</span>
            <p class="prompt">{exercise.correctAnswer}</p>
            {exercise.example && (
              <p class="card-example">
                {exercise.example}
                {exercise.exampleTranslation && (
                  <>
                    <br />
                    <span class="muted">
                      {t('practice.cardExampleTranslation')}: {exercise.exampleTranslation}
                    </span>
                  </>
                )}
              </p>
            )}
          </div>
          {s.journalError && choice !== null ? (
            <div class="notice warn-notice" role="alert">
              <p>{t('practice.storageWriteFailed')}</p>
              <button disabled={saving} onClick={() => fire('practice.gradeCard', { remembered: choice })}>
                {t('practice.retryCardSave')}
              </button>
            </div>
          ) : (
            <div class="exercise-actions">
              {saving && <span class="muted">{t('practice.cardSaving')}</span>}
              <span class="spacer" />
              <button disabled={saving} onClick={() => fire('practice.gradeCard', { remembered: false })}>
                {t('practice.cardForgot')}
              </button>
              <button class="primary" ref={primary} disabled={saving} onClick={() => fire('practice.gradeCard', { remembered: true })}>
                {t('practice.cardKnew')}
              </button>
            </div>
          )}
        </>
      ) : (
        <div class="exercise-actions">
          <span class="spacer" />
          <button class="primary" ref={primary} onClick={() => fire('practice.revealCard')}>
            {t('practice.cardReveal')}
          </button>
        </div>
      )}
    </div>
  );
}

function CheckingView({ exercise }: { exercise: Exercise }) {
  return (
    <div class="exercise-view">
      <Prompt exercise={exercise} />
      <p class="checking" role="status">
        {t('practice.checkingAnswer')}
        <span class="splash-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
      </p>
    </div>
  );
}

/** While some change is still unexplained: the notes on their way, or why there are none. */
function TeachingStatus({ s }: { s: SessionState }) {
  if (!s.feedback.hasMissingFeedback) return null;
  if (s.feedback.teachingState === 'loading') {
    return (
      <div class="teaching-loading" role="status" aria-label={t('practice.explanationLoading')}>
        <span />
        <span />
        <span />
      </div>
    );
  }
  if (s.feedback.teachingState === 'error') return <p class="muted teaching-unavailable">{t('practice.explanationUnavailable')}</p>;
  return null;
}

function FeedbackView({ s, exercise }: { s: SessionState; exercise: Exercise }) {
  const result = s.lastResult!;
  const answer = s.lastUserAnswer;
  const empty = answer.trim() === '';
  const next = useRef<HTMLButtonElement>(null);
  const last = s.currentIndex + 1 >= s.total;
  // Focus and keys are in place when the view is first painted: an Enter pressed as the feedback appears moves on.
  useLayoutEffect(() => next.current?.focus(), []);
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === 'Enter' || e.key === ' ') && !(e.target instanceof HTMLButtonElement) && !(e.target instanceof HTMLInputElement)) {
        e.preventDefault();
        void fire('practice.next');
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const errors = s.feedback.feedbackErrors;
  const status = result.isCorrect ? t('practice.statusCorrect') : empty ? t('practice.statusNotAnswered') : t('practice.statusNeedsCorrection');
  const diff = diffParts(s.feedback.answerDiff ?? { kind: 'diverged', userText: answer, correctText: result.correctAnswer });
  const original = s.feedback.originalDiff ? diffParts(s.feedback.originalDiff) : null;
  return (
    <div class="exercise-view feedback-view">
      <Prompt exercise={exercise} />
      <p class={`status-line ${result.isCorrect ? 'ok' : 'wrong'}`} role="status">
        {status}
      </p>
      {result.isCorrect ? (
        <p class="answer-row">
          <span class="row-icon ok" aria-hidden="true">✓</span>
          <span>{answer}</span>
        </p>
      ) : (
        <>
          {empty ? (
            <p class="answer-row">
              <span class="row-icon" aria-hidden="true">—</span>
              <span class="row-label">{t('practice.choseDontKnow')}</span>
            </p>
          ) : (
            <div class="answer-row">
              <span class="row-icon wrong" aria-hidden="true">×</span>
              <span class="row-label">{t('practice.yourAnswer')}</span>
              {diff.user}
            </div>
          )}
          <div class="answer-row">
            <span class="row-icon ok" aria-hidden="true">✓</span>
            <span class="row-label">{t('practice.correctAnswer')}</span>
            {diff.correct}
          </div>
        </>
      )}
      {original && (
        <div class="original-correction">
          <span class="detail-label">{t('practice.originalCorrection')}</span>
          <p>
            <span class="row-label">{t('practice.originalPrompt')}</span> {original.user}
          </p>
          <p>
            <span class="row-label">{t('practice.suggestedCorrection')}</span> {original.correct}
          </p>
        </div>
      )}
      {errors.length > 0 && (
        <ul class="feedback-errors">
          {errors.map((e, i) => (
            <li key={i}>
              <strong>
                {e.original !== '' ? e.original : !result.isCorrect && !empty ? t('practice.missingText') : t('practice.nothingEntered')}
                {' → '}
                {e.fixed}
              </strong>
              {e.category && <span class={`badge cat-${categoryStyle(e.category)}`}>{t(`categories.${e.category}`)}</span>}
              {e.explanation && <p>{e.explanation}</p>}
              {e.example && e.exampleTranslation && (
                <p class="muted">
                  {e.example} — {e.exampleTranslation}
                </p>
              )}
            </li>
          ))}
        </ul>
      )}
      <TeachingStatus s={s} />
      {s.feedback.judgeAdvice.length > 0 && (
        <div class="advice">
          <span class="detail-label">{t('practice.advice')}</span>
          <ul>
            {s.feedback.judgeAdvice.map((a, i) => (
              <li key={i}>
                <strong>
                  {a.original} → {a.fixed}
                </strong>{' '}
                {a.explanation}
              </li>
            ))}
          </ul>
        </div>
      )}
      <div class="exercise-actions">
        <span class="spacer" />
        <button class="primary" ref={next} onClick={() => fire('practice.next')}>
          {last ? t('practice.seeResults') : t('practice.next')}
        </button>
      </div>
    </div>
  );
}

function SummaryView({ s }: { s: SessionState }) {
  const summary = s.summary ?? { correct: 0, wrong: 0, graded: 0, unverified: 0, remembered: 0, notRemembered: 0, missed: [] };
  const candidates = s.mistakeCandidates;
  const view = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => focusHeading(view.current), []);
  return (
    <div class="summary-view" ref={view}>
      <h2>{t('practice.summaryTitle')}</h2>
      {summaryLines(summary).map(([key, args]) => (
        <p key={key}>{t(key, args)}</p>
      ))}
      {summary.missed.length > 0 && (
        <section class="missed-answers" aria-labelledby="missed-answers-title">
          <h3 id="missed-answers-title">{t('practice.missedTitle')}</h3>
          <ul>
            {summary.missed.map((m, i) => (
              <li key={i} class="missed">
                <p class="prompt" lang="">
                  {m.prompt}
                </p>
                <span class="detail-label">{t('practice.yourAnswer')}</span>
                <p lang="">{m.answer === '' ? '—' : m.answer}</p>
                <span class="detail-label">{t('practice.correctAnswer')}</span>
                <p lang="">{m.correctAnswer}</p>
              </li>
            ))}
          </ul>
        </section>
      )}
      {candidates.length > 0 && (
        <section class="new-mistakes" aria-labelledby="new-mistakes-title">
          <h3 id="new-mistakes-title">{t('practice.newMistakesTitle', { count: candidates.length })}</h3>
          <p class="muted">{t('practice.newMistakesText')}</p>
          <p class="muted">
            {s.unsavedMistakeCandidateCount > 0
              ? t('practice.mistakeSaveSummary', { saved: s.savedMistakeCandidateCount, unsaved: s.unsavedMistakeCandidateCount })
              : t('practice.mistakeSaveSummarySaved', { saved: s.savedMistakeCandidateCount })}
          </p>
          <ul>
            {candidates.map((c) => (
              <li key={c.key} class="mistake">
                <span class="detail-label">{t('practice.learningUnit')}</span>
                <p>
                  <strong>
                    {c.original} → {c.fixed}
                  </strong>
                  {c.count > 1 && ` × ${c.count}`}
                </p>
                <span class="detail-label">{t('practice.learnerSentence')}</span>
                <p>{c.learnerContext}</p>
                <span class="detail-label">{t('practice.correctedSentence')}</span>
                <p>{c.correctedContext}</p>
                {c.explanation && <p>{c.explanation}</p>}
                {c.saveState === 'saved' ? (
                  <p class="muted">
                    {t('practice.savedMistake')} · {t('practice.savedMistakeText')}
                  </p>
                ) : c.saveState === 'error' ? (
                  <p class="error-text">
                    {t('practice.saveMistakeError')}{' '}
                    <button class="small" onClick={() => fire('practice.retryMistakeCandidate', { key: c.key })}>
                      {t('practice.retryMistake')}
                    </button>
                  </p>
                ) : (
                  <p class="muted">{t('practice.savingMistake')}</p>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      <div>
        <button class="primary" onClick={() => fire('practice.practiceAgain')}>
          {t('practice.practiceAgain')}
        </button>
      </div>
    </div>
  );
}

function Empty({ icon, title, text, action, run }: { icon: JSX.Element; title: string; text: string; action: string; run: () => void }) {
  return (
    <div class="practice-empty">
      <span class="empty-icon" aria-hidden="true">
        {icon}
      </span>
      <h2>{title}</h2>
      <p class="muted">{text}</p>
      <button class="primary" onClick={run}>
        {action}
      </button>
    </div>
  );
}

function MainArea({ s }: { s: SessionState }) {
  if (s.error !== null) {
    return (
      <div class="practice-error" role="alert">
        <p>{s.error}</p>
        <div class="exercise-actions">
          {s.authError && <button onClick={() => (section.value = 'settings')}>{t('practice.openSettings')}</button>}
          {s.generationFailureKind === 'credits' && <button onClick={() => fire('practice.openCreditCheckout')}>{t('practice.topUp')}</button>}
          <button class="primary" onClick={() => fire('practice.retryInit')}>
            {t('practice.tryAgain')}
          </button>
        </div>
      </div>
    );
  }
  switch (s.phase) {
    case 'loading':
      return (
        <div class="practice-wait" role="status">
          <span class="spinner" aria-hidden="true" />
          <p>{t('practice.loadingExercises')}</p>
          <button onClick={() => fire('practice.returnFromPreparation')}>{t('practice.returnToChat')}</button>
        </div>
      );
    case 'finalizing':
      return (
        <div class="practice-wait" role="status">
          <span class="spinner" aria-hidden="true" />
          <p>{t('practice.finishingSession')}</p>
        </div>
      );
    case 'empty_no_data':
      return <Empty icon={<ChatIcon />} title={t('practice.readyTitle')} text={t('practice.readyText')} action={t('practice.openAsk')} run={() => fire('practice.openAsk')} />;
    case 'empty_all_done':
      return <Empty icon={<SparkIcon />} title={t('practice.allDoneTitle')} text={t('practice.allDoneText')} action={t('practice.generateMore')} run={() => fire('practice.generateMore')} />;
    case 'exercise':
      return s.current ? (
        <>
          <Heading s={s} exercise={s.current} share={s.total ? s.currentIndex / s.total : 0} />
          {s.interruptedAnswer && (
            <p class="notice" role="status">
              {t('practice.interruptedAnswer')}
            </p>
          )}
          <ExerciseView s={s} exercise={s.current} />
        </>
      ) : null;
    case 'checking':
      return s.current ? (
        <>
          <Heading s={s} exercise={s.current} share={s.total ? s.currentIndex / s.total : 0} />
          <CheckingView exercise={s.current} />
        </>
      ) : null;
    case 'feedback':
      return s.lastExercise && s.lastResult ? (
        <>
          <Heading s={s} exercise={s.lastExercise} share={s.total ? (s.currentIndex + 1) / s.total : 0} />
          <FeedbackView s={s} exercise={s.lastExercise} />
        </>
      ) : null;
    case 'summary':
      return <SummaryView s={s} />;
    default:
      return null;
  }
}

export function Practice({ launch }: { launch: unknown | null }) {
  useEffect(() => {
    followPractice();
    void fire('practice.open', launch ? { launch } : {});
    return () => void fire('practice.leave');
  }, [launch]);
  const s = practiceState.value as unknown as SessionState | null;
  const [view, setView] = useState<'exercises' | 'progress'>('exercises');
  // The figures can be looked at in the middle of a session, which waits meanwhile; not while it finishes.
  const showProgress = view === 'progress' && !s?.finalizing;
  const compact = !!s && (s.active || s.finalizing) && !showProgress;
  return (
    <div class={`practice${compact ? ' compact' : ''}`}>
      <header class="practice-head">
        <h1 class="section-title">{t('nav.practice')}</h1>
        {s?.active && (
          <button disabled={sessionEndWaits(s)} onClick={() => fire('practice.endEarly')}>
            {t('practice.endSession')}
          </button>
        )}
      </header>
      {!s?.finalizing && (
        <ViewTabs label={t('nav.practice')} views={[['exercises', t('progress.tabs.exercises')], ['progress', t('progress.tabs.progress')]]} view={view} choose={setView} />
      )}
      {showProgress ? (
        <PracticeProgress />
      ) : (
        <>
          {s?.creditNotice && <p class="notice">{s.creditNotice === 'zero' ? t('practice.creditsZero') : t('practice.creditsUnavailable')}</p>}
          {s && s.phase !== 'summary' && s.failedMistakeCandidates.length > 0 && (
            <div class="notice warn-notice">
              <p>{t('practice.pendingMistakeSaves')}</p>
              {s.failedMistakeCandidates.map((key) => (
                <button key={key} class="small" onClick={() => fire('practice.retryMistakeCandidate', { key })}>
                  {t('practice.retryMistake')}
                </button>
              ))}
            </div>
          )}
          {s && <MainArea s={s} />}
        </>
      )}
    </div>
  );
}
