-- Material of non-English profiles was generated in the wrong language; it is regenerated on demand.
DELETE FROM exercise_materials
WHERE profile_id IN (SELECT id FROM language_profiles WHERE lang_code NOT LIKE 'en%');
