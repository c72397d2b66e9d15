-- Local only, never sent to the cloud: the model servers on the user's side (base URL and model id) that
-- refused or ignored a JSON schema, so a later run asks them in JSON mode straight away instead of
-- spending a refused request on every start.
CREATE TABLE local_server_json_mode (
    base_url TEXT NOT NULL,
    model_id TEXT NOT NULL,
    PRIMARY KEY (base_url, model_id)
) WITHOUT ROWID;
