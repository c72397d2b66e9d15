-- The cloud backend's tables as the hosted project keeps them: every row belongs to the user whose
-- access token wrote it, and row-level security shows each user only their own rows. updated_at is the
-- writer's edit time and the newer edit wins: a write older than the stored row is refused. synced_at is
-- the server's clock at the row's last write, what readers ask "changed since" by. A deletion is a
-- tombstone (deleted_at set) that stays, so every device sees it however late it syncs.

CREATE ROLE anon NOLOGIN;
CREATE ROLE authenticated NOLOGIN;

CREATE SCHEMA auth;
GRANT USAGE ON SCHEMA auth TO anon, authenticated;

CREATE TABLE auth.users (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    email text NOT NULL UNIQUE,
    created_at timestamptz NOT NULL DEFAULT now()
);

-- The signed-in user as the request's JWT names it.
CREATE FUNCTION auth.uid() RETURNS uuid LANGUAGE sql STABLE AS $$
    SELECT nullif(current_setting('request.jwt.claims', true)::json ->> 'sub', '')::uuid
$$;

CREATE FUNCTION public.stamp_row() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.updated_at IS NULL THEN
        NEW.updated_at := clock_timestamp();
    END IF;
    -- An older edit never replaces a newer one, whichever device reaches the server last: the row is
    -- left as it is and the writer gets nothing back.
    IF TG_OP = 'UPDATE' AND OLD.updated_at IS NOT NULL AND NEW.updated_at < OLD.updated_at THEN
        RETURN NULL;
    END IF;
    -- Control requests may keep a given synced_at (to stage cloud rows from tests); API requests never can.
    IF current_user IN ('anon', 'authenticated') THEN
        NEW.synced_at := clock_timestamp();
    END IF;
    RETURN NEW;
END
$$;

CREATE TABLE language_profiles (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    lang_code text, level text, explanation_lang text,
    created_at timestamptz, updated_at timestamptz
);
CREATE TABLE corrections (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    profile_id text, original text, corrected text, perceived text, confidence double precision,
    source_app text, source_event_id text, created_at timestamptz, updated_at timestamptz
);
CREATE TABLE vocabulary_gaps (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    profile_id text, query_text text, query_lang text, translation text, target_lang text, context text,
    selected_formality text, created_at timestamptz, updated_at timestamptz
);
CREATE TABLE correction_errors (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    correction_id text, original_fragment text, fixed_fragment text, category text, explanation text,
    pattern_key text, updated_at timestamptz
);
CREATE TABLE correction_suggestions (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    correction_id text, text text, selected boolean, updated_at timestamptz
);
CREATE TABLE exercise_materials (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    profile_id text, source_type text, source_id text, pattern text, sentences jsonb, kind text,
    created_at timestamptz, updated_at timestamptz
);
CREATE TABLE exercise_progress (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    profile_id text, material_id text, state text, easiness double precision, "interval" integer,
    repetitions integer, next_review text, last_review text, updated_at timestamptz
);
CREATE TABLE exercise_reviews (
    id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
    owner uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id),
    profile_id text, material_id text, exercise_type text, prompt text, user_answer text,
    correct_answer text, is_correct boolean, response_time_ms integer, created_at timestamptz,
    updated_at timestamptz
);

DO $$
DECLARE t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['language_profiles', 'corrections', 'vocabulary_gaps', 'correction_errors',
                             'correction_suggestions', 'exercise_materials', 'exercise_progress',
                             'exercise_reviews'] LOOP
        -- A volatile default fills rows that predate the column, so devices still read them.
        EXECUTE format('ALTER TABLE %I ADD COLUMN deleted_at timestamptz,
                        ADD COLUMN synced_at timestamptz NOT NULL DEFAULT clock_timestamp()', t);
        EXECUTE format('CREATE TRIGGER touch BEFORE INSERT OR UPDATE ON %I
                        FOR EACH ROW EXECUTE FUNCTION public.stamp_row()', t);
        EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('ALTER TABLE %I FORCE ROW LEVEL SECURITY', t);
        EXECUTE format('CREATE POLICY own_rows ON %I FOR ALL TO authenticated
                        USING (owner = auth.uid()) WITH CHECK (owner = auth.uid())', t);
        EXECUTE format('GRANT SELECT, INSERT, UPDATE ON %I TO authenticated', t);
        EXECUTE format('CREATE INDEX ON %I (owner, synced_at)', t);
    END LOOP;
END
$$;
