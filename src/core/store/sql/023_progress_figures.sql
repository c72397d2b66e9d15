-- Local only, never sent to the cloud: the number of words the learner wrote in each correction, so the
-- weekly rates per 100 words add up counts instead of splitting every stored text each time they are read.
-- A word is a run of characters between spaces, tabs and line breaks.
CREATE TABLE correction_word_counts (
    correction_id INTEGER PRIMARY KEY REFERENCES corrections(id) ON DELETE CASCADE,
    words INTEGER NOT NULL
);

-- char(1) || char(2) marks each blank so that a run of blanks collapses into one before they are counted.
CREATE VIEW correction_word_count_source AS
SELECT id AS correction_id,
       CASE WHEN c = '' THEN 0 ELSE length(c) - length(replace(c, ' ', '')) + 1 END AS words
FROM (SELECT id, replace(replace(replace(
          trim(replace(replace(replace(original, char(9), ' '), char(10), ' '), char(13), ' ')),
          ' ', char(1) || char(2)), char(2) || char(1), ''), char(1) || char(2), ' ') AS c
      FROM corrections);

INSERT INTO correction_word_counts (correction_id, words) SELECT correction_id, words FROM correction_word_count_source;

-- Every way a correction is written: the ingest, a sync download, an edit of the text.
CREATE TRIGGER trg_correction_word_counts_insert AFTER INSERT ON corrections
FOR EACH ROW
BEGIN
    INSERT OR REPLACE INTO correction_word_counts (correction_id, words)
    SELECT correction_id, words FROM correction_word_count_source WHERE correction_id = NEW.id;
END;

CREATE TRIGGER trg_correction_word_counts_update AFTER UPDATE OF original ON corrections
FOR EACH ROW
BEGIN
    INSERT OR REPLACE INTO correction_word_counts (correction_id, words)
    SELECT correction_id, words FROM correction_word_count_source WHERE correction_id = NEW.id;
END;

-- The progress figures read one profile's rows in time order.
CREATE INDEX idx_corrections_profile_created ON corrections(profile_id, created_at);
CREATE INDEX idx_exercise_reviews_profile_created ON exercise_reviews(profile_id, created_at);
CREATE INDEX idx_exercise_progress_profile_state ON exercise_progress(profile_id, state, next_review);
