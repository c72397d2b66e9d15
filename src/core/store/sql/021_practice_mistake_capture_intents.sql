-- A wrong answer may carry a mistake to be stored as a correction; the intent is frozen once
-- written and acknowledged exactly once with the id of the stored correction.
ALTER TABLE practice_attempt_commits ADD COLUMN capture_original TEXT;
ALTER TABLE practice_attempt_commits ADD COLUMN capture_result_json TEXT;
ALTER TABLE practice_attempt_commits ADD COLUMN capture_correction_id INTEGER;

CREATE TRIGGER trg_practice_attempt_capture_valid BEFORE INSERT ON practice_attempt_commits
FOR EACH ROW
WHEN (NEW.capture_original IS NULL) <> (NEW.capture_result_json IS NULL)
  OR (NEW.capture_original IS NOT NULL
      AND (NEW.is_correct IS NOT 0
           OR trim(NEW.capture_original, ' ') = ''
           OR NOT json_valid(NEW.capture_result_json)))
BEGIN
    SELECT RAISE(ABORT, 'Practice mistake capture payload is invalid');
END;

CREATE TRIGGER trg_practice_attempt_capture_immutable
BEFORE UPDATE OF capture_original, capture_result_json ON practice_attempt_commits
FOR EACH ROW
WHEN NEW.capture_original IS NOT OLD.capture_original OR NEW.capture_result_json IS NOT OLD.capture_result_json
BEGIN
    SELECT RAISE(ABORT, 'Practice mistake capture intent is immutable');
END;

CREATE TRIGGER trg_practice_attempt_capture_ack_owner
BEFORE UPDATE OF capture_correction_id ON practice_attempt_commits
FOR EACH ROW
WHEN NEW.capture_correction_id IS NOT OLD.capture_correction_id
BEGIN
    SELECT RAISE(ABORT, 'Practice mistake capture acknowledgement rejected by account boundary')
    WHERE OLD.capture_correction_id IS NOT NULL
       OR NEW.capture_correction_id IS NULL
       OR NOT EXISTS (
           SELECT 1 FROM practice_attempts a
           JOIN corrections c ON c.id = NEW.capture_correction_id
                             AND c.profile_id = a.profile_id
                             AND c.source_app = 'practice-judge'
                             AND c.source_event_id = a.attempt_id
           WHERE a.attempt_id = NEW.attempt_id
             AND NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT a.account_marker)
       );
END;
