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
-- row lock, as the lock and the check of the way that frees room would. That way, as it was
-- (reclaiming, then the oldest history, or the refusal), is taken only when it is not.
ALTER FUNCTION reserve_room(bigint, bigint) RENAME TO reserve_freed_room;
CREATE FUNCTION reserve_room(bytes bigint, record_bytes bigint) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
BEGIN
  UPDATE accounts SET used = used + bytes, records_used = records_used + record_bytes
    WHERE name = me
      AND (quota IS NULL OR (used + bytes <= quota
                             AND records_used + record_bytes <= records_allowance(quota)));
  IF NOT FOUND THEN
    PERFORM reserve_freed_room(bytes, record_bytes);
  END IF;
END $$;
REVOKE ALL ON FUNCTION reserve_room(bigint, bigint) FROM PUBLIC;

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
