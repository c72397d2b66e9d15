-- Older builds wrote a material and its progress in two steps; complete the local ones that
-- lost the second step. Cloud materials are left alone: their progress may still arrive.
INSERT INTO exercise_progress (profile_id, material_id)
SELECT m.profile_id, m.id
FROM exercise_materials m
WHERE m.sync_status = 'pending'
  AND m.remote_id IS NULL
  AND NOT EXISTS (SELECT 1 FROM exercise_progress p WHERE p.material_id = m.id);

CREATE VIEW exercise_material_ingest AS
SELECT profile_id, source_type, source_id, pattern, sentences, kind, remote_id
FROM exercise_materials
WHERE 0;

CREATE TRIGGER trg_exercise_material_ingest INSTEAD OF INSERT ON exercise_material_ingest
FOR EACH ROW
BEGIN
    INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences, kind, remote_id, sync_status)
    VALUES (NEW.profile_id, NEW.source_type, NEW.source_id, NEW.pattern, NEW.sentences, NEW.kind, NEW.remote_id, 'pending');
    INSERT INTO exercise_progress (profile_id, material_id)
    VALUES (NEW.profile_id, last_insert_rowid());
END;
