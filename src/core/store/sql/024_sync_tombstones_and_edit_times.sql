-- Deletions of rows the cloud knows travel to the other devices as tombstones: each delete of a synced
-- table's row that has a cloud id leaves its table, cloud id and time here until the next sync uploads it.
CREATE TABLE sync_tombstones (
    table_name TEXT NOT NULL,
    remote_id TEXT NOT NULL,
    deleted_at TEXT NOT NULL,
    PRIMARY KEY (table_name, remote_id)
);

CREATE TRIGGER trg_language_profiles_tombstone AFTER DELETE ON language_profiles
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('language_profiles', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_corrections_tombstone AFTER DELETE ON corrections
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('corrections', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_vocabulary_gaps_tombstone AFTER DELETE ON vocabulary_gaps
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('vocabulary_gaps', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_correction_errors_tombstone AFTER DELETE ON correction_errors
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('correction_errors', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_correction_suggestions_tombstone AFTER DELETE ON correction_suggestions
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('correction_suggestions', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_exercise_materials_tombstone AFTER DELETE ON exercise_materials
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('exercise_materials', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_exercise_progress_tombstone AFTER DELETE ON exercise_progress
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('exercise_progress', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

CREATE TRIGGER trg_exercise_reviews_tombstone AFTER DELETE ON exercise_reviews
FOR EACH ROW WHEN OLD.remote_id IS NOT NULL AND OLD.remote_id <> ''
BEGIN
    INSERT OR REPLACE INTO sync_tombstones (table_name, remote_id, deleted_at)
    VALUES ('exercise_reviews', OLD.remote_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
END;

-- The newer edit wins between devices, so edit times carry milliseconds (two edits within one second
-- are still ordered; the text keeps SQLite's form, which sorts after the old whole-second one). A cloud
-- id given to a row before its upload (so a repeated upload updates the same cloud row) is bookkeeping,
-- not an edit: the edit time stays as it was.
DROP TRIGGER trg_language_profiles_set_updated_at;
CREATE TRIGGER trg_language_profiles_set_updated_at AFTER INSERT ON language_profiles
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE language_profiles SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_language_profiles_touch_updated_at;
CREATE TRIGGER trg_language_profiles_touch_updated_at AFTER UPDATE ON language_profiles
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE language_profiles SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_corrections_set_updated_at;
CREATE TRIGGER trg_corrections_set_updated_at AFTER INSERT ON corrections
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE corrections SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_corrections_touch_updated_at;
CREATE TRIGGER trg_corrections_touch_updated_at AFTER UPDATE ON corrections
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE corrections SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_vocabulary_gaps_set_updated_at;
CREATE TRIGGER trg_vocabulary_gaps_set_updated_at AFTER INSERT ON vocabulary_gaps
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE vocabulary_gaps SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_vocabulary_gaps_touch_updated_at;
CREATE TRIGGER trg_vocabulary_gaps_touch_updated_at AFTER UPDATE ON vocabulary_gaps
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE vocabulary_gaps SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_correction_errors_set_updated_at;
CREATE TRIGGER trg_correction_errors_set_updated_at AFTER INSERT ON correction_errors
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE correction_errors SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_correction_errors_touch_updated_at;
CREATE TRIGGER trg_correction_errors_touch_updated_at AFTER UPDATE ON correction_errors
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.profile_id IS OLD.profile_id AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE correction_errors SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_correction_suggestions_set_updated_at;
CREATE TRIGGER trg_correction_suggestions_set_updated_at AFTER INSERT ON correction_suggestions
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE correction_suggestions SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_correction_suggestions_touch_updated_at;
CREATE TRIGGER trg_correction_suggestions_touch_updated_at AFTER UPDATE ON correction_suggestions
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE correction_suggestions SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_materials_set_updated_at;
CREATE TRIGGER trg_exercise_materials_set_updated_at AFTER INSERT ON exercise_materials
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_materials SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_materials_touch_updated_at;
CREATE TRIGGER trg_exercise_materials_touch_updated_at AFTER UPDATE ON exercise_materials
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE exercise_materials SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_progress_set_updated_at;
CREATE TRIGGER trg_exercise_progress_set_updated_at AFTER INSERT ON exercise_progress
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_progress SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_progress_touch_updated_at;
CREATE TRIGGER trg_exercise_progress_touch_updated_at AFTER UPDATE ON exercise_progress
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE exercise_progress SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_reviews_set_updated_at;
CREATE TRIGGER trg_exercise_reviews_set_updated_at AFTER INSERT ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
    UPDATE exercise_reviews SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER trg_exercise_reviews_touch_updated_at;
CREATE TRIGGER trg_exercise_reviews_touch_updated_at AFTER UPDATE ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.remote_id IS OLD.remote_id
BEGIN
    UPDATE exercise_reviews SET updated_at = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE id = NEW.id;
END;
