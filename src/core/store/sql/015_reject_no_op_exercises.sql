CREATE TABLE exercise_source_quarantine (
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id) ON DELETE CASCADE,
    source_type TEXT NOT NULL CHECK (source_type IN ('correction_error', 'vocabulary_gap')),
    source_id INTEGER NOT NULL,
    expires_at TEXT NOT NULL,
    PRIMARY KEY (profile_id, source_type, source_id)
);

CREATE INDEX idx_exercise_source_quarantine_expiry ON exercise_source_quarantine(profile_id, expires_at);

-- A sentence pair whose wrong and right sides are the same text teaches nothing. The
-- normalisation (whitespace to blanks, trimmed, ASCII lower case, single blanks) matches
-- the generator's own no-op check. Elements without both sides are left unclassified.
CREATE TEMP TABLE noop_exercise_elements AS
WITH RECURSIVE
elements(material_id, ord, val, a, b) AS (
    SELECT m.id, CAST(e.key AS INTEGER), e.value,
           CASE WHEN e.type = 'object' THEN
               lower(trim(replace(replace(replace(replace(json_extract(e.value, '$.incorrect'),
                   char(9), ' '), char(10), ' '), char(13), ' '), char(12), ' '), ' ')) END,
           CASE WHEN e.type = 'object' THEN
               lower(trim(replace(replace(replace(replace(json_extract(e.value, '$.correct'),
                   char(9), ' '), char(10), ' '), char(13), ' '), char(12), ' '), ' ')) END
    FROM exercise_materials m,
         json_each(CASE WHEN json_valid(m.sentences) AND json_type(m.sentences) = 'array'
                        THEN m.sentences ELSE '[]' END) e
    WHERE m.kind = 'sentence'
),
collapsed(material_id, ord, val, a, b) AS (
    SELECT material_id, ord, val, a, b FROM elements
    UNION ALL
    SELECT material_id, ord, val, replace(a, '  ', ' '), replace(b, '  ', ' ')
    FROM collapsed
    WHERE instr(a, '  ') > 0 OR instr(b, '  ') > 0
)
SELECT material_id, ord, val,
       CASE WHEN a IS NULL OR b IS NULL THEN NULL WHEN a = b THEN 'noop' ELSE 'valid' END AS verdict
FROM collapsed
WHERE (a IS NULL OR instr(a, '  ') = 0) AND (b IS NULL OR instr(b, '  ') = 0);

-- The kept elements of each mixed material, joined in stored order.
CREATE TEMP TABLE noop_exercise_rewrites AS
WITH RECURSIVE
kept(material_id, rn, val) AS (
    SELECT material_id, row_number() OVER (PARTITION BY material_id ORDER BY ord), val
    FROM noop_exercise_elements
    WHERE verdict = 'valid'
      AND material_id IN (SELECT material_id FROM noop_exercise_elements WHERE verdict = 'noop')
),
joined(material_id, rn, txt) AS (
    SELECT material_id, rn, val FROM kept WHERE rn = 1
    UNION ALL
    SELECT j.material_id, k.rn, j.txt || ',' || k.val
    FROM joined j JOIN kept k ON k.material_id = j.material_id AND k.rn = j.rn + 1
)
SELECT material_id, '[' || txt || ']' AS sentences
FROM joined j
WHERE rn = (SELECT max(rn) FROM kept k WHERE k.material_id = j.material_id);

UPDATE exercise_materials
SET sentences = (SELECT r.sentences FROM noop_exercise_rewrites r WHERE r.material_id = exercise_materials.id),
    sync_status = 'pending'
WHERE id IN (SELECT material_id FROM noop_exercise_rewrites);

DELETE FROM exercise_materials
WHERE id IN (SELECT material_id FROM noop_exercise_elements WHERE verdict = 'noop')
  AND id NOT IN (SELECT material_id FROM noop_exercise_elements WHERE verdict = 'valid');

DROP TABLE noop_exercise_rewrites;
DROP TABLE noop_exercise_elements;
