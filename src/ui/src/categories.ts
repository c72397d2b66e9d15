// The mistake categories and the badge look each is drawn with, from tokens.json: the core's popup cards read
// the same file, so a category looks the same in every window.
import tokens from '../tokens.json';

export type MistakeCategory = 'grammar' | 'word-choice' | 'style' | 'meaning' | 'punctuation';

export const mistakeCategories = tokens.categories as readonly MistakeCategory[];

/** The look (the `cat-*` colours) of a category: punctuation shares grammar's; an unknown one is its own name. */
export function categoryStyle(category: string): string {
  return (tokens.categoryLook as Record<string, string>)[category] ?? category;
}
