#pragma once
// The practice surface the main window's page talks to: command names, their arguments and results,
// and the shape of the `state:practice` snapshot. Every command is main-window only; a command that
// changes the session answers `null` (or the small result named below) and the page learns the new
// state from the `state:practice` event that follows every change. `practice.getState` returns the
// same snapshot for the first render.
//
// Commands (arguments are JSON members; "—" means no arguments):
//
//   practice.getState             —                                  → Snapshot
//   practice.open                 { launch?: Launch }                → null   (the page was shown)
//   practice.leave                —                                  → null   (the page was left: a loading
//                                                                               preparation is cancelled)
//   practice.retryInit            —                                  → null
//   practice.cancelPreparation    —                                  → null
//   practice.returnFromPreparation —                                 → null   (cancels, emits navigate "ask")
//   practice.setAnswer            { answer: string }                 → null   (typed text; no snapshot event)
//   practice.toggleWord           { word: string, index: int }       → null   (word order)
//   practice.submit               —                                  → null   (Check / Enter)
//   practice.dontKnow             —                                  → null   (fill_gap and fix only)
//   practice.suspend              —                                  → null   ("I know this")
//   practice.next                 —                                  → null   ("Next" / "See results")
//   practice.endEarly             —                                  → { reachedSummary: bool }
//   practice.practiceAgain        —                                  → null
//   practice.generateMore         —                                  → null   (from empty_all_done)
//   practice.retryConfirmedGrade  —                                  → null   ("Retry saving grade")
//   practice.revealCard           —                                  → null   ("Show answer")
//   practice.gradeCard            { remembered: bool }               → null   (also "Retry saving choice")
//   practice.retryMistakeCandidate { key: string }                   → null   ("Retry saving")
//   practice.openAsk              —                                  → null   (emits navigate "ask")
//   practice.openCreditCheckout   —                                  → null
//   practice.requestTeaching      —                                  → null   (notes for unexplained changes)
//   practice.cancelTeaching       —                                  → null
//
//   Profile switch guard (the frame's language switch while a session runs):
//   practice.guard.request        { profileId: int }                 → null
//   practice.guard.cancel         —                                  → null
//   practice.guard.confirm        —                                  → null
//
//   Bulk add ("Add words" in Settings):
//   practice.bulkAdd.show         —                                  → null
//   practice.bulkAdd.hide         —                                  → null
//   practice.bulkAdd.setText      { text: string }                   → null   (items/capped recomputed)
//   practice.bulkAdd.save         —                                  → null   (translate + save; see bulkAdd)
//   practice.bulkAdd.addMore      —                                  → null   (done → input, text cleared)
//
// Launch = { limit: int > 0, sources?: [{ type: "vocabulary_gap" | "correction_error", id: int }] }
//   A limit that is not a positive integer fails the command with
//   "Practice launch limit must be a positive integer".
//
// Snapshot (`state:practice` payload and `practice.getState` result):
// {
//   phase: null | "loading" | "empty_no_data" | "empty_all_done" | "exercise" | "checking"
//          | "feedback" | "finalizing" | "summary",
//   active: bool,                 // exercise, checking or feedback
//   finalizing: bool,
//   currentIndex: int, total: int,
//   current: Exercise | null,
//   userAnswer: string,
//   selectedWords: [string],      // "index:word" entries in selection order (word order)
//   availableWords: [string],     // the prompt split at " / " (word order)
//   isWordOrder, isFillGap, isCard, canUseDontKnow: bool,
//   lastExercise: Exercise | null, lastUserAnswer: string,
//   lastResult: { isCorrect: bool, correctAnswer: string, grade: int, progressId: int } | null,
//   judgePending, checkFailed, checkFailedOffline, journalError, gradeWriteSaving: bool,
//   pendingConfirmedGrade: bool,  // a known grade waits for "Retry saving grade"
//   creditNotice: null | "zero" | "unavailable",
//   error: string | null,         // display text (already in the interface language)
//   generationFailureKind: null | "rate_limit" | "auth_error" | "server_error" | "network" | "unknown"
//                          | "credits" | "provider_credits",
//   authError: bool,
//   card: { revealed: bool, choice: null | bool, gradeCommitted: bool, saving: bool },
//   feedback: {                   // the feedback of the last answer (only what was made for the
//                                 // current explanation language, profile and account)
//     explanationState: "idle" | "ready" | "error",
//     explanationErrors: [{ original, fixed, category, explanation }],
//     judgeAdvice: [{ original, fixed, explanation }],
//     teachingState: "idle" | "loading" | "ready" | "error",
//     teachingNotes: [{ original, fixed, explanation, example?, exampleTranslation? }],
//     teachingFailure: null | "credentials" | "credits_unavailable" | "credits_empty" | "network"
//                      | "service" | "invalid_response" | "incomplete_response",
//     feedbackErrors: [note],     // explanationErrors, then the teaching notes of other pairs
//     hasMissingFeedback: bool,   // some change no note explains
//     answerDiff: WordDiff | null,   // the answer against the reference
//     originalDiff: WordDiff | null  // a correct fix: the prompt against the reference
//   },                            // WordDiff: { kind: "diverged", userText, correctText }
//                                 //         | { kind: "diff", userTokens, correctTokens: [{ text,
//                                 highlighted }] }
//   mistakeCandidates: [{ key, category, original, fixed, explanation, learnerContext,
//                         correctedContext, count, saveState: "idle" | "saving" | "saved" | "error" }],
//   failedMistakeCandidates: [key], savedMistakeCandidateCount: int, unsavedMistakeCandidateCount: int,
//   summary: { correct, wrong, graded, unverified, remembered, notRemembered: int } | null,
//   guard: { pendingProfileId: int | null, finishing, failed, hasActivePractice, isFinalizing,
//            disabled: bool },
//   bulkAdd: { open: bool, phase: "input" | "resolving" | "done", text: string, items: [string],
//              capped: bool, maxItems: 100, error: string | null,
//              summary: { saved: int, duplicates: int, empty: [string], failed: [string] } | null }
// }
//
// Exercise = { type: "translate" | "fix" | "fill_gap" | "word_order" | "error_replay" | "word_card",
//   prompt, correctAnswer: string, translation?: string,
//   teachingFeedback?: [TeachingNote], teachingLanguage?: string,            (fix only)
//   promptLabel?: "word" | "translation", answerLabel?: "word" | "translation",
//   example?: string, exampleTranslation?: string,                          (word_card only)
//   materialId, progressId: int, pattern: string, sourceType: string, sourceId: int,
//   sourceCategory?: string, easiness: number, interval: int, repetitions: int }
// TeachingNote = { original, fixed, explanation: string, example?: string, exampleTranslation?: string }
//
// Texts in the snapshot (`error`, bulkAdd.error) are already resolved in the interface language; every
// other member is a code the screen turns into its dictionary text. The teaching explanation of missing
// changes (the screen's "Preparing explanation" part) is not part of this snapshot; the screen computes
// the word diff itself. Diagnostic records of answer checks are written by the core, so the page sets no
// observer.

#include "core/ipc/registry.hpp"
#include "core/practice/practice_service.hpp"

namespace lumetra::practice {

inline constexpr const char* kStateEvent = "state:practice";

// localDataAllowed runs first when the page is opened; the session opens only when it answers true.
void registerPracticeCommands(ipc::CommandRegistry& registry, PracticeService& practice,
                              std::function<bool()> localDataAllowed = {});

} // namespace lumetra::practice
