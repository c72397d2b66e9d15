// The members of the core's practice snapshot the screen reads.
import type { SummaryFigures } from './summary';

export interface TeachingNote {
  original: string;
  fixed: string;
  explanation: string;
  example?: string;
  exampleTranslation?: string;
  category?: string;
}

export interface DiffToken {
  text: string;
  highlighted: boolean;
}

/** The word comparison of two texts: both shown plainly when they have too little in common. */
export type WordDiff =
  | { kind: 'diverged'; userText: string; correctText: string }
  | { kind: 'diff'; userTokens: DiffToken[]; correctTokens: DiffToken[] };

export interface Exercise {
  type: 'translate' | 'fix' | 'fill_gap' | 'word_order' | 'error_replay' | 'word_card';
  prompt: string;
  correctAnswer: string;
  translation?: string;
  teachingFeedback?: TeachingNote[];
  teachingLanguage?: string;
  promptLabel?: 'word' | 'translation';
  answerLabel?: 'word' | 'translation';
  example?: string;
  exampleTranslation?: string;
  pattern: string;
}

export interface MistakeCandidate {
  key: string;
  category: string;
  original: string;
  fixed: string;
  explanation: string;
  learnerContext: string;
  correctedContext: string;
  count: number;
  saveState: 'idle' | 'saving' | 'saved' | 'error';
}

export interface SessionState {
  phase: null | 'loading' | 'empty_no_data' | 'empty_all_done' | 'exercise' | 'checking' | 'feedback' | 'finalizing' | 'summary';
  active: boolean;
  finalizing: boolean;
  currentIndex: number;
  total: number;
  current: Exercise | null;
  userAnswer: string;
  selectedWords: string[];
  availableWords: string[];
  isWordOrder: boolean;
  /** The exercise asks again an answer the application went away from before it was checked. */
  interruptedAnswer: boolean;
  isFillGap: boolean;
  isCard: boolean;
  canUseDontKnow: boolean;
  lastExercise: Exercise | null;
  lastUserAnswer: string;
  lastResult: { isCorrect: boolean; correctAnswer: string } | null;
  judgePending: boolean;
  checkFailed: boolean;
  checkFailedOffline: boolean;
  journalError: boolean;
  gradeWriteSaving: boolean;
  pendingConfirmedGrade: boolean;
  creditNotice: null | 'zero' | 'unavailable';
  error: string | null;
  generationFailureKind: string | null;
  authError: boolean;
  card: { revealed: boolean; choice: boolean | null; gradeCommitted: boolean; saving: boolean };
  feedback: {
    explanationState: 'idle' | 'ready' | 'error';
    explanationErrors: TeachingNote[];
    judgeAdvice: { original: string; fixed: string; explanation: string }[];
    teachingState: 'idle' | 'loading' | 'ready' | 'error';
    teachingNotes: TeachingNote[];
    teachingFailure: null | 'credentials' | 'credits_unavailable' | 'credits_empty' | 'network' | 'service' | 'invalid_response' | 'incomplete_response';
    /** The judge's errors, then the teaching notes of other changes. */
    feedbackErrors: TeachingNote[];
    hasMissingFeedback: boolean;
    answerDiff: WordDiff | null;
    originalDiff: WordDiff | null;
  };
  mistakeCandidates: MistakeCandidate[];
  failedMistakeCandidates: string[];
  savedMistakeCandidateCount: number;
  unsavedMistakeCandidateCount: number;
  summary: (SummaryFigures & { missed: MissedAnswer[] }) | null;
}

/** An answer of the session that was wrong, listed in the summary with the right one. */
export interface MissedAnswer {
  type: Exercise['type'];
  prompt: string;
  answer: string;
  correctAnswer: string;
}
