-- Local only, never sent to the cloud: how often each pattern key occurs among a profile's errors, kept by
-- the errors' own writes, so the practice generator learns which mistakes recur without counting a long
-- history on every run.
CREATE TABLE correction_pattern_key_counts (
    profile_id INTEGER NOT NULL,
    pattern_key TEXT NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (profile_id, pattern_key)
) WITHOUT ROWID;

INSERT INTO correction_pattern_key_counts (profile_id, pattern_key, n)
SELECT profile_id, pattern_key, COUNT(*) FROM correction_errors
WHERE profile_id IS NOT NULL AND pattern_key IS NOT NULL GROUP BY profile_id, pattern_key;

-- An error's profile is usually filled in by the update right after its insert; both ways are counted.
CREATE TRIGGER trg_correction_errors_count_insert AFTER INSERT ON correction_errors
FOR EACH ROW WHEN NEW.profile_id IS NOT NULL AND NEW.pattern_key IS NOT NULL
BEGIN
    INSERT INTO correction_pattern_key_counts (profile_id, pattern_key, n) VALUES (NEW.profile_id, NEW.pattern_key, 1)
    ON CONFLICT (profile_id, pattern_key) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER trg_correction_errors_count_delete AFTER DELETE ON correction_errors
FOR EACH ROW WHEN OLD.profile_id IS NOT NULL AND OLD.pattern_key IS NOT NULL
BEGIN
    UPDATE correction_pattern_key_counts SET n = n - 1
    WHERE profile_id = OLD.profile_id AND pattern_key = OLD.pattern_key;
    DELETE FROM correction_pattern_key_counts
    WHERE profile_id = OLD.profile_id AND pattern_key = OLD.pattern_key AND n <= 0;
END;

CREATE TRIGGER trg_correction_errors_count_update AFTER UPDATE OF profile_id, pattern_key ON correction_errors
FOR EACH ROW WHEN NEW.profile_id IS NOT OLD.profile_id OR NEW.pattern_key IS NOT OLD.pattern_key
BEGIN
    UPDATE correction_pattern_key_counts SET n = n - 1
    WHERE OLD.profile_id IS NOT NULL AND OLD.pattern_key IS NOT NULL
      AND profile_id = OLD.profile_id AND pattern_key = OLD.pattern_key;
    DELETE FROM correction_pattern_key_counts
    WHERE profile_id = OLD.profile_id AND pattern_key = OLD.pattern_key AND n <= 0;
    INSERT INTO correction_pattern_key_counts (profile_id, pattern_key, n)
    SELECT NEW.profile_id, NEW.pattern_key, 1 WHERE NEW.profile_id IS NOT NULL AND NEW.pattern_key IS NOT NULL
    ON CONFLICT (profile_id, pattern_key) DO UPDATE SET n = n + 1;
END;

-- The generator reads a profile's errors in id order a page at a time.
CREATE INDEX idx_correction_errors_profile ON correction_errors(profile_id);
