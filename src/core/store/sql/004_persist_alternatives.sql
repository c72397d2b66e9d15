CREATE TABLE correction_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    correction_id INTEGER NOT NULL REFERENCES corrections(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    selected INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX idx_correction_suggestions_correction ON correction_suggestions(correction_id);

ALTER TABLE vocabulary_gaps ADD COLUMN selected_formality TEXT;
