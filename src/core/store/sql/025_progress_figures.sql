-- Local only, never sent to the cloud: per correction its profile, its UTC day, the number of words the
-- learner wrote and its mistakes per category, so the weekly progress figures of a profile are one scan
-- of one index instead of a join of every correction with every mistake. A word is a run of characters
-- between spaces, tabs and line breaks.
CREATE TABLE correction_figures (
    correction_id INTEGER PRIMARY KEY REFERENCES corrections(id) ON DELETE CASCADE,
    profile_id INTEGER NOT NULL,
    day TEXT NOT NULL,
    words INTEGER NOT NULL,
    grammar INTEGER NOT NULL,
    word_choice INTEGER NOT NULL,
    style INTEGER NOT NULL,
    meaning INTEGER NOT NULL,
    punctuation INTEGER NOT NULL
);

-- Stored times come as "YYYY-MM-DD HH:MM:SS" or ISO 8601: the first ten characters are the day in both.
-- The unary plus keeps the category index out of the per-correction counts: the correction's own index
-- finds its few mistakes. char(1) || char(2) marks each blank so that a run of blanks collapses into one before they are counted.
CREATE VIEW correction_figure_source AS
SELECT s.id AS correction_id, s.profile_id, substr(s.created_at, 1, 10) AS day,
       CASE WHEN c = '' THEN 0 ELSE length(c) - length(replace(c, ' ', '')) + 1 END AS words,
       (SELECT COUNT(*) FROM correction_errors e WHERE e.correction_id = s.id AND +e.category = 'grammar') AS grammar,
       (SELECT COUNT(*) FROM correction_errors e WHERE e.correction_id = s.id AND +e.category = 'word-choice') AS word_choice,
       (SELECT COUNT(*) FROM correction_errors e WHERE e.correction_id = s.id AND +e.category = 'style') AS style,
       (SELECT COUNT(*) FROM correction_errors e WHERE e.correction_id = s.id AND +e.category = 'meaning') AS meaning,
       (SELECT COUNT(*) FROM correction_errors e WHERE e.correction_id = s.id AND +e.category = 'punctuation') AS punctuation
FROM (SELECT id, profile_id, created_at, replace(replace(replace(
          trim(replace(replace(replace(original, char(9), ' '), char(10), ' '), char(13), ' ')),
          ' ', char(1) || char(2)), char(2) || char(1), ''), char(1) || char(2), ' ') AS c
      FROM corrections) AS s;

INSERT INTO correction_figures SELECT * FROM correction_figure_source;

-- Every way a correction is written (the ingest, a sync download) or changed.
CREATE TRIGGER trg_correction_figures_insert AFTER INSERT ON corrections
FOR EACH ROW
BEGIN
    INSERT OR REPLACE INTO correction_figures SELECT * FROM correction_figure_source WHERE correction_id = NEW.id;
END;

CREATE TRIGGER trg_correction_figures_update AFTER UPDATE OF original, profile_id, created_at ON corrections
FOR EACH ROW
BEGIN
    INSERT OR REPLACE INTO correction_figures SELECT * FROM correction_figure_source WHERE correction_id = NEW.id;
END;

-- A mistake's row only ever updates its correction's figures: a correction being deleted takes them along.
CREATE TRIGGER trg_correction_figures_add_error AFTER INSERT ON correction_errors
FOR EACH ROW
BEGIN
    UPDATE correction_figures
    SET grammar = grammar + (NEW.category = 'grammar'), word_choice = word_choice + (NEW.category = 'word-choice'),
        style = style + (NEW.category = 'style'), meaning = meaning + (NEW.category = 'meaning'),
        punctuation = punctuation + (NEW.category = 'punctuation')
    WHERE correction_id = NEW.correction_id;
END;

CREATE TRIGGER trg_correction_figures_remove_error AFTER DELETE ON correction_errors
FOR EACH ROW
BEGIN
    UPDATE correction_figures
    SET grammar = grammar - (OLD.category = 'grammar'), word_choice = word_choice - (OLD.category = 'word-choice'),
        style = style - (OLD.category = 'style'), meaning = meaning - (OLD.category = 'meaning'),
        punctuation = punctuation - (OLD.category = 'punctuation')
    WHERE correction_id = OLD.correction_id;
END;

CREATE TRIGGER trg_correction_figures_change_error AFTER UPDATE OF category, correction_id ON correction_errors
FOR EACH ROW
BEGIN
    UPDATE correction_figures
    SET grammar = grammar - (OLD.category = 'grammar'), word_choice = word_choice - (OLD.category = 'word-choice'),
        style = style - (OLD.category = 'style'), meaning = meaning - (OLD.category = 'meaning'),
        punctuation = punctuation - (OLD.category = 'punctuation')
    WHERE correction_id = OLD.correction_id;
    UPDATE correction_figures
    SET grammar = grammar + (NEW.category = 'grammar'), word_choice = word_choice + (NEW.category = 'word-choice'),
        style = style + (NEW.category = 'style'), meaning = meaning + (NEW.category = 'meaning'),
        punctuation = punctuation + (NEW.category = 'punctuation')
    WHERE correction_id = NEW.correction_id;
END;

-- Covering: the weekly figures read nothing but this index.
CREATE INDEX idx_correction_figures_profile_day
    ON correction_figures(profile_id, day, words, grammar, word_choice, style, meaning, punctuation);
-- The practice figures read one profile's rows in time order.
CREATE INDEX idx_exercise_reviews_profile_created ON exercise_reviews(profile_id, created_at);
CREATE INDEX idx_exercise_progress_profile_state ON exercise_progress(profile_id, state, next_review);
