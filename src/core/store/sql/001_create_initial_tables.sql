CREATE TABLE IF NOT EXISTS language_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    lang_code TEXT NOT NULL,
    level TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS corrections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
    original TEXT NOT NULL,
    corrected TEXT NOT NULL,
    perceived TEXT NOT NULL,
    confidence REAL NOT NULL,
    source_app TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS correction_errors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    correction_id INTEGER NOT NULL REFERENCES corrections(id) ON DELETE CASCADE,
    original_fragment TEXT NOT NULL,
    fixed_fragment TEXT NOT NULL,
    category TEXT NOT NULL CHECK (category IN ('grammar', 'word-choice', 'style', 'meaning')),
    explanation TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS vocabulary_gaps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
    query_text TEXT NOT NULL,
    query_lang TEXT NOT NULL,
    translation TEXT NOT NULL,
    target_lang TEXT NOT NULL,
    context TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Flashcards of the first builds; replaced by exercise material.
CREATE TABLE IF NOT EXISTS practice_cards (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
    front TEXT NOT NULL,
    back TEXT NOT NULL,
    source_error_id INTEGER REFERENCES correction_errors(id) ON DELETE SET NULL,
    easiness REAL NOT NULL DEFAULT 2.5,
    interval INTEGER NOT NULL DEFAULT 0,
    repetitions INTEGER NOT NULL DEFAULT 0,
    next_review TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS practice_reviews (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    card_id INTEGER NOT NULL REFERENCES practice_cards(id) ON DELETE CASCADE,
    grade INTEGER NOT NULL CHECK (grade BETWEEN 0 AND 5),
    reviewed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_corrections_profile ON corrections(profile_id);
CREATE INDEX IF NOT EXISTS idx_corrections_created ON corrections(created_at);
CREATE INDEX IF NOT EXISTS idx_correction_errors_correction ON correction_errors(correction_id);
CREATE INDEX IF NOT EXISTS idx_correction_errors_category ON correction_errors(category);
