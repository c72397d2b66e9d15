ALTER TABLE language_profiles ADD COLUMN updated_at TEXT;
ALTER TABLE language_profiles ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE language_profiles ADD COLUMN remote_id TEXT;

CREATE TRIGGER trg_language_profiles_set_updated_at AFTER INSERT ON language_profiles
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE language_profiles SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_language_profiles_touch_updated_at AFTER UPDATE ON language_profiles
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE language_profiles SET updated_at = datetime('now') WHERE id = NEW.id;
END;

ALTER TABLE corrections ADD COLUMN updated_at TEXT;
ALTER TABLE corrections ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE corrections ADD COLUMN remote_id TEXT;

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

ALTER TABLE correction_errors ADD COLUMN updated_at TEXT;
ALTER TABLE correction_errors ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE correction_errors ADD COLUMN remote_id TEXT;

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

ALTER TABLE correction_suggestions ADD COLUMN updated_at TEXT;
ALTER TABLE correction_suggestions ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE correction_suggestions ADD COLUMN remote_id TEXT;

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

ALTER TABLE vocabulary_gaps ADD COLUMN updated_at TEXT;
ALTER TABLE vocabulary_gaps ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE vocabulary_gaps ADD COLUMN remote_id TEXT;

CREATE TRIGGER trg_vocabulary_gaps_set_updated_at AFTER INSERT ON vocabulary_gaps
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE vocabulary_gaps SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_vocabulary_gaps_touch_updated_at AFTER UPDATE ON vocabulary_gaps
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE vocabulary_gaps SET updated_at = datetime('now') WHERE id = NEW.id;
END;

ALTER TABLE exercise_materials ADD COLUMN updated_at TEXT;
ALTER TABLE exercise_materials ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE exercise_materials ADD COLUMN remote_id TEXT;

CREATE TRIGGER trg_exercise_materials_set_updated_at AFTER INSERT ON exercise_materials
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_materials SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_exercise_materials_touch_updated_at AFTER UPDATE ON exercise_materials
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE exercise_materials SET updated_at = datetime('now') WHERE id = NEW.id;
END;

ALTER TABLE exercise_progress ADD COLUMN updated_at TEXT;
ALTER TABLE exercise_progress ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE exercise_progress ADD COLUMN remote_id TEXT;

CREATE TRIGGER trg_exercise_progress_set_updated_at AFTER INSERT ON exercise_progress
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_progress SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_exercise_progress_touch_updated_at AFTER UPDATE ON exercise_progress
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE exercise_progress SET updated_at = datetime('now') WHERE id = NEW.id;
END;

ALTER TABLE exercise_reviews ADD COLUMN updated_at TEXT;
ALTER TABLE exercise_reviews ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'pending';
ALTER TABLE exercise_reviews ADD COLUMN remote_id TEXT;

CREATE TRIGGER trg_exercise_reviews_set_updated_at AFTER INSERT ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_reviews SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_exercise_reviews_touch_updated_at AFTER UPDATE ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE exercise_reviews SET updated_at = datetime('now') WHERE id = NEW.id;
END;

-- Rows that existed before synchronisation get a starting time; all of them are 'pending'.
UPDATE language_profiles SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE corrections SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE vocabulary_gaps SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE exercise_materials SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE exercise_reviews SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE correction_errors SET updated_at = datetime('now') WHERE updated_at IS NULL;
UPDATE correction_suggestions SET updated_at = datetime('now') WHERE updated_at IS NULL;
UPDATE exercise_progress SET updated_at = datetime('now') WHERE updated_at IS NULL;
