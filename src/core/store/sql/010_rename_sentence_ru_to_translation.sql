-- Textual on purpose: older rows are not always valid JSON.
UPDATE exercise_materials
SET sentences = replace(sentences, '"ru":', '"translation":')
WHERE instr(sentences, '"ru":') > 0;
