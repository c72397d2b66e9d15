-- Local only, never sent to the cloud: each error carries its correction's profile, so the history's
-- counts per profile read one index instead of joining every error to its correction.
ALTER TABLE correction_errors ADD COLUMN profile_id INTEGER;

-- Filling it is no change of the row: the sync timestamp stays as it was.
DROP TRIGGER trg_correction_errors_touch_updated_at;
CREATE TRIGGER trg_correction_errors_touch_updated_at AFTER UPDATE ON correction_errors
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at AND NEW.profile_id IS OLD.profile_id
BEGIN
    UPDATE correction_errors SET updated_at = datetime('now') WHERE id = NEW.id;
END;

UPDATE correction_errors
SET profile_id = (SELECT c.profile_id FROM corrections c WHERE c.id = correction_errors.correction_id);

-- Every way an error is written (the ingest, a sync, a repair) and a correction moved to another profile.
CREATE TRIGGER trg_correction_errors_fill_profile AFTER INSERT ON correction_errors
FOR EACH ROW WHEN NEW.profile_id IS NULL
BEGIN
    UPDATE correction_errors SET profile_id = (SELECT profile_id FROM corrections WHERE id = NEW.correction_id)
    WHERE id = NEW.id;
END;

CREATE TRIGGER trg_corrections_move_error_profiles AFTER UPDATE OF profile_id ON corrections
FOR EACH ROW WHEN NEW.profile_id IS NOT OLD.profile_id
BEGIN
    UPDATE correction_errors SET profile_id = NEW.profile_id WHERE correction_id = NEW.id;
END;

CREATE INDEX idx_correction_errors_profile_category ON correction_errors(profile_id, category);
CREATE INDEX idx_correction_errors_profile_pattern_key ON correction_errors(profile_id, pattern_key);
