-- confidence may now be NULL (unknown). The children are rebuilt with the parent so that their
-- foreign keys follow it; ids and sync columns are kept.
CREATE TABLE corrections_v16_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
    original TEXT NOT NULL,
    corrected TEXT NOT NULL,
    perceived TEXT NOT NULL,
    confidence REAL,
    source_app TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    remote_id TEXT
);

CREATE TABLE correction_errors_v16_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    correction_id INTEGER NOT NULL REFERENCES corrections_v16_new(id) ON DELETE CASCADE,
    original_fragment TEXT NOT NULL,
    fixed_fragment TEXT NOT NULL,
    category TEXT NOT NULL CHECK (category IN ('grammar', 'word-choice', 'style', 'meaning')),
    explanation TEXT NOT NULL,
    updated_at TEXT,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    remote_id TEXT,
    pattern_key TEXT
);

CREATE TABLE correction_suggestions_v16_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    correction_id INTEGER NOT NULL REFERENCES corrections_v16_new(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    selected INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    remote_id TEXT
);

INSERT INTO corrections_v16_new (id, profile_id, original, corrected, perceived, confidence, source_app,
                                 created_at, updated_at, sync_status, remote_id)
SELECT id, profile_id, original, corrected, perceived, confidence, source_app,
       created_at, updated_at, sync_status, remote_id
FROM corrections;

INSERT INTO correction_errors_v16_new (id, correction_id, original_fragment, fixed_fragment, category, explanation,
                                       updated_at, sync_status, remote_id, pattern_key)
SELECT id, correction_id, original_fragment, fixed_fragment, category, explanation,
       updated_at, sync_status, remote_id, pattern_key
FROM correction_errors;

INSERT INTO correction_suggestions_v16_new (id, correction_id, text, selected, updated_at, sync_status, remote_id)
SELECT id, correction_id, text, selected, updated_at, sync_status, remote_id
FROM correction_suggestions;

DROP TABLE correction_errors;
DROP TABLE correction_suggestions;
DROP TABLE corrections;

ALTER TABLE corrections_v16_new RENAME TO corrections;
ALTER TABLE correction_errors_v16_new RENAME TO correction_errors;
ALTER TABLE correction_suggestions_v16_new RENAME TO correction_suggestions;

CREATE INDEX idx_corrections_profile ON corrections(profile_id);
CREATE INDEX idx_corrections_created ON corrections(created_at);
CREATE INDEX idx_correction_errors_correction ON correction_errors(correction_id);
CREATE INDEX idx_correction_errors_category ON correction_errors(category);
CREATE INDEX idx_correction_errors_pattern_key ON correction_errors(pattern_key);
CREATE INDEX idx_correction_suggestions_correction ON correction_suggestions(correction_id);

CREATE TRIGGER trg_corrections_set_updated_at AFTER INSERT ON corrections
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE corrections SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_corrections_touch_updated_at AFTER UPDATE ON corrections
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE corrections SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_correction_errors_set_updated_at AFTER INSERT ON correction_errors
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE correction_errors SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_correction_errors_touch_updated_at AFTER UPDATE ON correction_errors
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE correction_errors SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_correction_suggestions_set_updated_at AFTER INSERT ON correction_suggestions
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE correction_suggestions SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_correction_suggestions_touch_updated_at AFTER UPDATE ON correction_suggestions
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE correction_suggestions SET updated_at = datetime('now') WHERE id = NEW.id;
END;
