-- The answer journal: an answer is stored with exactly what was shown, then graded (commit) and
-- settled (progress event) by single inserts whose triggers do the rest, so retries apply once.
CREATE TABLE practice_attempts (
    attempt_id TEXT PRIMARY KEY,
    account_marker TEXT NOT NULL,
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    exercise_key TEXT NOT NULL,
    material_id INTEGER NOT NULL,
    progress_id INTEGER NOT NULL,
    exercise_type TEXT NOT NULL,
    source_type TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    source_snapshot TEXT NOT NULL,
    exercise_snapshot TEXT NOT NULL,
    material_pattern TEXT NOT NULL,
    material_sentences TEXT NOT NULL,
    user_answer TEXT NOT NULL,
    response_time_ms INTEGER NOT NULL CHECK (response_time_ms >= 0),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'graded', 'settled', 'abandoned')),
    failure_code TEXT,
    retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX idx_practice_attempts_owner_status ON practice_attempts(account_marker, profile_id, status, created_at);
CREATE INDEX idx_practice_attempts_session ON practice_attempts(session_id, exercise_key);

CREATE TABLE practice_attempt_commits (
    attempt_id TEXT PRIMARY KEY REFERENCES practice_attempts(attempt_id) ON DELETE CASCADE,
    is_correct INTEGER NOT NULL CHECK (is_correct IN (0, 1)),
    grade INTEGER NOT NULL CHECK (grade BETWEEN 0 AND 5),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE practice_attempt_progress (
    attempt_id TEXT PRIMARY KEY REFERENCES practice_attempts(attempt_id) ON DELETE CASCADE,
    grade INTEGER NOT NULL CHECK (grade BETWEEN 0 AND 5),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE practice_progress_events (
    event_id TEXT PRIMARY KEY,
    account_marker TEXT NOT NULL,
    progress_id INTEGER NOT NULL REFERENCES exercise_progress(id) ON DELETE CASCADE,
    grade INTEGER NOT NULL CHECK (grade BETWEEN 0 AND 5),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TRIGGER trg_practice_attempt_snapshot_immutable
BEFORE UPDATE OF attempt_id, account_marker, profile_id, session_id, exercise_key, material_id, progress_id,
                 exercise_type, source_type, source_id, source_snapshot, exercise_snapshot, material_pattern,
                 material_sentences, user_answer, response_time_ms, created_at
ON practice_attempts
FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'Practice attempt snapshot is immutable');
END;

CREATE TRIGGER trg_practice_attempt_commit_owner BEFORE INSERT ON practice_attempt_commits
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM practice_attempts a
    WHERE a.attempt_id = NEW.attempt_id
      AND a.status = 'pending'
      AND NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT a.account_marker)
)
BEGIN
    SELECT RAISE(ABORT, 'Practice attempt write rejected by account boundary');
END;

CREATE TRIGGER trg_practice_attempt_commit_review AFTER INSERT ON practice_attempt_commits
FOR EACH ROW
BEGIN
    INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, correct_answer,
                                  is_correct, response_time_ms)
    SELECT a.material_id, a.profile_id, a.exercise_type, json_extract(a.exercise_snapshot, '$.prompt'), a.user_answer,
           json_extract(a.exercise_snapshot, '$.correctAnswer'), NEW.is_correct, a.response_time_ms
    FROM practice_attempts a
    WHERE a.attempt_id = NEW.attempt_id;

    UPDATE practice_attempts
    SET status = 'graded', failure_code = NULL, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE attempt_id = NEW.attempt_id;
END;

CREATE TRIGGER trg_practice_attempt_progress_owner BEFORE INSERT ON practice_attempt_progress
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM practice_attempts a
    JOIN exercise_progress p ON p.id = a.progress_id AND p.profile_id = a.profile_id AND p.material_id = a.material_id
    WHERE a.attempt_id = NEW.attempt_id
      AND a.status = 'graded'
      AND NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT a.account_marker)
)
BEGIN
    SELECT RAISE(ABORT, 'Practice progress write rejected by account boundary');
END;

CREATE TRIGGER trg_practice_attempt_apply_progress AFTER INSERT ON practice_attempt_progress
FOR EACH ROW
BEGIN
    INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade)
    SELECT a.attempt_id, a.account_marker, a.progress_id, NEW.grade
    FROM practice_attempts a
    WHERE a.attempt_id = NEW.attempt_id;

    UPDATE practice_attempts
    SET status = 'settled', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE attempt_id = NEW.attempt_id;
END;

CREATE TRIGGER trg_practice_progress_event_owner BEFORE INSERT ON practice_progress_events
FOR EACH ROW
WHEN NOT EXISTS (SELECT 1 FROM exercise_progress WHERE id = NEW.progress_id)
  OR EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT NEW.account_marker)
BEGIN
    SELECT RAISE(ABORT, 'Practice progress write rejected by account boundary');
END;

-- SM-2. Every right-hand side reads the row as it was, so the interval uses the old easiness.
CREATE TRIGGER trg_practice_progress_event_apply AFTER INSERT ON practice_progress_events
FOR EACH ROW
BEGIN
    UPDATE exercise_progress
    SET easiness = max(1.3, easiness + 0.1 - (5 - NEW.grade) * (0.08 + (5 - NEW.grade) * 0.02)),
        interval = CASE
            WHEN NEW.grade < 3 THEN 1
            WHEN repetitions = 0 THEN 1
            WHEN repetitions = 1 THEN 6
            ELSE CAST(round(interval * easiness) AS INTEGER)
        END,
        repetitions = CASE WHEN NEW.grade < 3 THEN 0 ELSE repetitions + 1 END,
        state = CASE
            WHEN state = 'suspended' THEN state
            WHEN NEW.grade < 3 OR repetitions = 0 OR repetitions = 1 OR round(interval * easiness) < 7 THEN 'learning'
            WHEN round(interval * easiness) <= 30 THEN 'reviewing'
            ELSE 'mature'
        END,
        last_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
        next_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+' || (CASE
            WHEN NEW.grade < 3 THEN 1
            WHEN repetitions = 0 THEN 1
            WHEN repetitions = 1 THEN 6
            ELSE CAST(round(interval * easiness) AS INTEGER)
        END) || ' days'),
        sync_status = 'pending'
    WHERE id = NEW.progress_id;
END;
