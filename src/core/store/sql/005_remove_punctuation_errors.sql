-- Errors that only differ by trailing punctuation and ASCII case taught nothing.
DELETE FROM correction_errors
WHERE LOWER(RTRIM(original_fragment, '.!?,;:')) = LOWER(RTRIM(fixed_fragment, '.!?,;:'));
