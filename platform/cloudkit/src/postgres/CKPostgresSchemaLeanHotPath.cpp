#include "postgres/CKPostgresSchemaSteps.h"

// What a new session pays for on the way to its first asset: each function, statement and
// catalog it touches is compiled, planned or read for the first time in it, and every upload
// makes a session of its own. The guards stay as they are; they read less to get there: one
// backend's activity rather than the view over every session, the players' role by its name
// rather than through pg_roles, the room taken in one statement when it is there, and what the
// disk guard counts of the assets in one pass.
const char* const kCKSchemaLeanHotPathStep = R"sql(
-- Reading one session's row of the activity, not the whole view: the view joins the database
-- and role catalogs, which a new session has to read and plan for first.
CREATE OR REPLACE FUNCTION reclaim_assets(me text, all_released boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  DELETE FROM assets a WHERE a.owner = me AND (
    (a.released IS NOT NULL AND (all_released OR a.released < now_epoch() - 600))
    OR (a.pending AND (a.touched < now_epoch() - 600 OR NOT EXISTS (
      SELECT 1 FROM pg_stat_get_activity(a.writer) s
      WHERE s.pid = a.writer AND (s.backend_start IS NULL OR s.backend_start = a.writer_start)))));
END $$;

CREATE OR REPLACE FUNCTION begin_asset(size bigint) RETURNS bigint LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  made bigint;
BEGIN
  IF size IS NULL OR size < 0 THEN
    RAISE EXCEPTION 'an asset''s size is a number of bytes, 0 or more' USING ERRCODE = '22023';
  END IF;
  PERFORM reclaim_assets(me, false);
  PERFORM reserve_room(size, asset_row_cost());
  PERFORM check_disk_room(size);
  INSERT INTO assets (owner, declared, pending, writer, writer_start, touched)
    VALUES (me, size, true, pg_backend_pid(),
            (SELECT s.backend_start FROM pg_stat_get_activity(pg_backend_pid()) s), now_epoch())
    RETURNING id INTO made;
  RETURN made;
END $$;

-- The role's settings by its name's cast, not through pg_roles (a view of two catalogs). A
-- plpgsql function keeps its plan for the session; a SQL one is planned at every call.
CREATE OR REPLACE FUNCTION server_setting(setting text) RETURNS text LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN (SELECT substr(option, length(setting) + 2)
          FROM pg_db_role_setting s, unnest(s.setconfig) AS option
          WHERE s.setdatabase = 0 AND s.setrole = to_regrole('gameshell_players')
            AND starts_with(option, setting || '=')
          LIMIT 1);
END $$;

-- The common case first: the room is there, and one statement takes it under the account's
-- row lock, as the lock and the check below would.
CREATE OR REPLACE FUNCTION reserve_room(bytes bigint, record_bytes bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  allowed bigint;
  allowance bigint;
  now_used bigint;
  now_records bigint;
  past_bytes bigint;
  past_records bigint;
  oldest text;
BEGIN
  UPDATE accounts SET used = used + bytes, records_used = records_used + record_bytes
    WHERE name = me
      AND (quota IS NULL OR (used + bytes <= quota
                             AND records_used + record_bytes <= records_allowance(quota)));
  IF FOUND THEN
    RETURN;
  END IF;
  SELECT quota, used, records_used INTO allowed, now_used, now_records FROM accounts
    WHERE name = me FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the account has no place in this container' USING ERRCODE = 'GSA01';
  END IF;
  allowance := records_allowance(allowed);
  IF allowed IS NOT NULL
     AND (now_used + bytes > allowed OR now_records + record_bytes > allowance) THEN
    PERFORM reclaim_assets(me, true);
    SELECT used, records_used INTO now_used, now_records FROM accounts WHERE name = me;
    SELECT coalesce(sum(a.declared), 0), coalesce(count(a.id), 0) * asset_row_cost()
      INTO past_bytes, past_records
      FROM records r JOIN fields f ON f.record = r.id JOIN assets a ON a.id = f.asset
      WHERE r.owner = me AND r.replaced IS NOT NULL AND a.released IS NULL;
    past_records := past_records + (SELECT coalesce(sum(cost), 0) FROM records
                                     WHERE owner = me AND replaced IS NOT NULL);
    IF now_used - past_bytes + bytes <= allowed
       AND now_records - past_records + record_bytes <= allowance THEN
      WHILE now_used + bytes > allowed OR now_records + record_bytes > allowance LOOP
        SELECT record_name INTO oldest FROM records
          WHERE owner = me AND replaced IS NOT NULL AND version = record_name
          ORDER BY replaced, record_name COLLATE "C" LIMIT 1;
        EXIT WHEN NOT FOUND;
        DELETE FROM records WHERE owner = me AND version = oldest AND replaced IS NOT NULL;
        PERFORM reclaim_assets(me, true);
        SELECT used, records_used INTO now_used, now_records FROM accounts WHERE name = me;
      END LOOP;
    END IF;
    IF now_used + bytes > allowed THEN
      RAISE EXCEPTION '% bytes are needed and % of the account''s % are free', bytes,
        greatest(allowed - now_used, 0), allowed USING ERRCODE = 'GSQ01';
    END IF;
    IF now_records + record_bytes > allowance THEN
      RAISE EXCEPTION 'the account''s records take all the % bytes they may', allowance
        USING ERRCODE = 'GSQ01';
    END IF;
  END IF;
  UPDATE accounts SET used = used + bytes, records_used = records_used + record_bytes
    WHERE name = me;
END $$;

-- What was written since the measure and what is still on its way, in one pass over the
-- assets.
CREATE OR REPLACE FUNCTION check_disk_room(bytes bigint) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  disk_limit bigint := nullif(server_setting('gameshell.disk_limit'), '')::bigint;
  started double precision := now_epoch();
  on_the_way bigint;
  written bigint;
  used bigint;
  since double precision;
BEGIN
  IF disk_limit IS NULL THEN
    RETURN;
  END IF;
  SELECT m.bytes, m.measured INTO used, since FROM disk_measure m WHERE m.measured >= started - 1;
  IF NOT FOUND THEN
    PERFORM 1 FROM disk_measure FOR UPDATE SKIP LOCKED;
    IF FOUND THEN
      used := cluster_bytes();
      since := started;
      UPDATE disk_measure SET bytes = used, measured = since;
    ELSE
      SELECT m.bytes, m.measured INTO used, since FROM disk_measure m;
      -- Never measured yet: there is no measure to go on with.
      IF since = '-infinity' THEN
        used := cluster_bytes();
        since := started;
      END IF;
    END IF;
  END IF;
  SELECT coalesce(sum(a.declared) FILTER (WHERE a.touched >= since), 0),
         coalesce(sum(a.declared - a.stored) FILTER (WHERE a.pending), 0)
    INTO written, on_the_way
    FROM assets a WHERE a.touched >= since OR a.pending;
  IF used + 2 * written + 2 * (on_the_way + bytes) > disk_limit THEN
    RAISE EXCEPTION 'the cloud server is short of disk space' USING ERRCODE = '53100';
  END IF;
END $$;
)sql";
