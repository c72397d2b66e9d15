// Labels of an exercise that come from its material.
import type { Exercise } from './types';

const knownCategories = ['grammar', 'word-choice', 'style', 'meaning'];

/** The category label of a fix: the lower-cased text before the pattern's colon, when it is a known one. */
export function exerciseCategory(exercise: Pick<Exercise, 'type' | 'pattern'>): string | null {
  if (exercise.type !== 'fix' && exercise.type !== 'error_replay') return null;
  const colon = exercise.pattern.indexOf(':');
  if (colon < 0) return null;
  const category = exercise.pattern.slice(0, colon).trim().toLowerCase();
  return knownCategories.includes(category) ? category : null;
}

