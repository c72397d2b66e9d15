-- Braces mark "fill this in" while writing; they are never part of the saved word.
UPDATE vocabulary_gaps
SET query_text = replace(replace(query_text, '{', ''), '}', '')
WHERE instr(query_text, '{') > 0 OR instr(query_text, '}') > 0;
