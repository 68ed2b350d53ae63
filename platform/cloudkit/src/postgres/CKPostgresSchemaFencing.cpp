#include "postgres/CKPostgresSchemaSteps.h"

// Accounts write only through the functions below, and the chunk rows of the assets they are
// storing: a table-level write privilege would let a session lock a whole table (LOCK TABLE),
// and with it every other account, for as long as it likes. Each function is one statement, so
// whatever rows it locks are free again the moment it returns; an asset's bytes are streamed in
// statements of their own against room reserved beforehand, so a device that stops halfway
// holds nothing that another device of its account needs.
//
// The quota counts the bytes of every asset the account keeps, at the size reserved for it,
// until its row is removed: while it is being stored, while a record (current or in the
// history) has it, and while it waits to be reclaimed. Records count against an allowance of
// their own that grows with the quota (64 KiB and 1/64 of it): the bytes of their names and
// values, and about what their rows and those of their assets take besides. When a save needs
// room, what waits to be reclaimed goes first, then the oldest history.
//
// The functions act for the caller: the session's role, or the account role an admin took
// (SET ROLE) to work in that account's name.
//
// Ids are random, so that no id tells how much other accounts store; account roles made from
// now on have names of their own that say nothing of the account (account_names maps them,
// for the admin only); each account may connect to its own container's database only, with at
// most a few sessions, each of which the server ends when its client goes silent.
const char* const kCKSchemaFencingStep = R"sql(
CREATE FUNCTION now_epoch() RETURNS double precision LANGUAGE sql VOLATILE
AS $$ SELECT extract(epoch FROM clock_timestamp())::double precision $$;

CREATE FUNCTION caller() RETURNS text LANGUAGE sql STABLE
AS $$ SELECT CASE current_setting('role') WHEN 'none' THEN session_user::text
                 ELSE current_setting('role') END $$;

CREATE FUNCTION random_id() RETURNS bigint LANGUAGE sql VOLATILE
AS $$ SELECT ('x' || substr(md5(gen_random_uuid()::text), 1, 15))::bit(60)::bigint $$;

ALTER TABLE assets ALTER COLUMN id DROP IDENTITY;
ALTER TABLE assets ALTER COLUMN id SET DEFAULT random_id();
ALTER TABLE records ALTER COLUMN id DROP IDENTITY;
ALTER TABLE records ALTER COLUMN id SET DEFAULT random_id();

-- `declared` is the size reserved for the asset, which its `chunks` rows fill; a pending asset is
-- still being stored by the session `writer` (its process id and start), which last wrote to
-- it at `touched`.
ALTER TABLE assets
  ADD COLUMN declared bigint NOT NULL DEFAULT 0 CHECK (declared >= 0),
  ADD COLUMN chunks integer NOT NULL DEFAULT 0,
  ADD COLUMN pending boolean NOT NULL DEFAULT false,
  ADD COLUMN writer integer,
  ADD COLUMN writer_start timestamptz,
  ADD COLUMN touched double precision NOT NULL DEFAULT 0;
UPDATE assets SET declared = stored;
CREATE INDEX assets_pending ON assets (owner) WHERE pending;
ALTER TABLE records ADD COLUMN cost bigint NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN records_used bigint NOT NULL DEFAULT 0;

-- Sizes an account cannot go beyond, whatever it sends (rows stored before keep theirs).
ALTER TABLE assets ADD CONSTRAINT asset_digest
  CHECK (sha256 IS NULL OR sha256 ~ '^[0-9a-f]{64}$') NOT VALID;
ALTER TABLE asset_chunks ADD CONSTRAINT chunk_size
  CHECK (octet_length(bytes) BETWEEN 1 AND 4194304) NOT VALID;
ALTER TABLE records ADD CONSTRAINT record_sizes
  CHECK (octet_length(record_name) <= 255 AND octet_length(record_type) <= 255
         AND coalesce(octet_length(file_name), 0) <= 1024) NOT VALID;
ALTER TABLE fields ADD CONSTRAINT field_sizes
  CHECK (octet_length(name) <= 255 AND coalesce(octet_length(text_value), 0) <= 4096
         AND coalesce(octet_length(reference), 0) <= 255) NOT VALID;

-- What a record costs of its account's allowance: the bytes of its names and values, and about
-- what its rows and indexes take besides; an asset's row adds kAssetRow.
CREATE FUNCTION record_cost(record_name text, record_type text, file_name text,
                            field_names text[], field_values text[])
RETURNS bigint LANGUAGE sql IMMUTABLE
AS $$
  SELECT 1024 + octet_length(record_name) + octet_length(record_type)
    + coalesce(octet_length(file_name), 0)
    + coalesce((SELECT sum(128 + octet_length(n) + coalesce(octet_length(v), 0))
                FROM unnest(field_names, field_values) AS f(n, v)), 0)::bigint
$$;
CREATE FUNCTION asset_row_cost() RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT 512::bigint $$;
-- The room an account's records may take, for its quota (none: unlimited).
CREATE FUNCTION records_allowance(quota bigint) RETURNS bigint LANGUAGE sql IMMUTABLE
AS $$ SELECT 65536 + quota / 64 $$;

UPDATE records r SET cost = record_cost(r.record_name, r.record_type, r.file_name,
  coalesce((SELECT array_agg(f.name ORDER BY f.name) FROM fields f WHERE f.record = r.id), '{}'),
  coalesce((SELECT array_agg(coalesce(f.text_value, f.reference) ORDER BY f.name)
            FROM fields f WHERE f.record = r.id), '{}'));
UPDATE accounts a SET
  used = coalesce((SELECT sum(s.declared) FROM assets s WHERE s.owner = a.name), 0),
  records_used =
    coalesce((SELECT sum(r.cost) FROM records r WHERE r.owner = a.name), 0)
    + asset_row_cost() * (SELECT count(*) FROM assets s WHERE s.owner = a.name);

-- Settings of the whole server, which its superuser keeps on the players' group role: no one
-- logs in as that role, so they apply to no session, and only the superuser can change them.
CREATE FUNCTION server_setting(setting text) RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT substr(option, length(setting) + 2)
  FROM pg_db_role_setting s, unnest(s.setconfig) AS option
  WHERE s.setdatabase = 0 AND s.setrole = (SELECT oid FROM pg_roles
                                            WHERE rolname = 'gameshell_players')
    AND starts_with(option, setting || '=')
  LIMIT 1
$$;

-- Bytes the server's data takes on disk: its databases and its write-ahead log.
CREATE FUNCTION cluster_bytes() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT (SELECT coalesce(sum(pg_database_size(oid)), 0) FROM pg_database WHERE datallowconn)::bigint
    + (SELECT coalesce(sum(size), 0) FROM pg_ls_waldir())::bigint
$$;

-- Refuses `bytes` more unless they, the bytes still on their way and the log they are written
-- to fit under the disk limit the server's superuser measured (gameshell.disk_limit): the
-- server then never fills its disk, which it could not start on again.
CREATE FUNCTION check_disk_room(bytes bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
DECLARE
  disk_limit bigint := nullif(server_setting('gameshell.disk_limit'), '')::bigint;
  on_the_way bigint;
BEGIN
  IF disk_limit IS NULL THEN
    RETURN;
  END IF;
  SELECT coalesce(sum(declared - stored), 0) INTO on_the_way FROM assets WHERE pending;
  IF cluster_bytes() + 2 * (on_the_way + bytes) > disk_limit THEN
    RAISE EXCEPTION 'the cloud server is short of disk space' USING ERRCODE = '53100';
  END IF;
END $$;

-- Removes the account's assets that wait to be reclaimed: those of deleted and erased records
-- once the grace period for readers who still hold them is over (or at once, with
-- `all_released`), and those that no session will finish storing.
CREATE FUNCTION reclaim_assets(me text, all_released boolean) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  DELETE FROM assets a WHERE a.owner = me AND (
    (a.released IS NOT NULL AND (all_released OR a.released < now_epoch() - 600))
    OR (a.pending AND (a.touched < now_epoch() - 600 OR NOT EXISTS (
      SELECT 1 FROM pg_stat_activity s
      WHERE s.pid = a.writer AND (s.backend_start IS NULL OR s.backend_start = a.writer_start)))));
END $$;

-- Takes `bytes` of the caller's quota and `record_bytes` of its records' allowance. What waits
-- to be reclaimed goes first when they do not fit, then the oldest past versions, one by one,
-- but none of those for a save that would not fit even without the whole history.
CREATE FUNCTION reserve_room(bytes bigint, record_bytes bigint) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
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

-- Makes an asset of `size` bytes, pending, with its room reserved: its chunks follow, each in a
-- statement of its own, and save_record makes it part of a record. Its id.
CREATE FUNCTION begin_asset(size bigint) RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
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
            (SELECT backend_start FROM pg_stat_activity WHERE pid = pg_backend_pid()), now_epoch())
    RETURNING id INTO made;
  RETURN made;
END $$;

-- Gives up a pending asset of the caller's, and its room.
CREATE FUNCTION discard_asset(asset bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
BEGIN
  DELETE FROM assets WHERE id = asset AND owner = me AND pending;
END $$;

-- A chunk goes only into a pending asset of its owner's, and only within the size reserved, in
-- rows of 64 KiB on average at least: rows of a byte each would take the server many times
-- what they count.
CREATE OR REPLACE FUNCTION count_chunk_bytes() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  UPDATE assets
    SET stored = stored + octet_length(NEW.bytes), chunks = chunks + 1, touched = now_epoch()
    WHERE id = NEW.asset AND owner = NEW.owner AND pending
      AND stored + octet_length(NEW.bytes) <= declared AND chunks <= declared / 65536;
  IF FOUND THEN
    RETURN NEW;
  END IF;
  IF EXISTS (SELECT 1 FROM assets WHERE id = NEW.asset AND owner = NEW.owner AND pending) THEN
    RAISE EXCEPTION 'the asset''s bytes go beyond the room reserved for it' USING ERRCODE = 'GSQ01';
  END IF;
  RAISE EXCEPTION 'the asset is not being stored' USING ERRCODE = '42501';
END $$;
DROP TRIGGER chunk_bytes_counted ON asset_chunks;
CREATE TRIGGER chunk_bytes_counted BEFORE INSERT ON asset_chunks
  FOR EACH ROW EXECUTE FUNCTION count_chunk_bytes();

-- An asset leaves the quota when its row goes.
CREATE OR REPLACE FUNCTION uncount_asset() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  UPDATE accounts SET used = greatest(used - OLD.declared, 0),
                      records_used = greatest(records_used - asset_row_cost(), 0)
    WHERE name = OLD.owner;
  RETURN OLD;
END $$;

-- The asset of a deleted field is released: it waits to be reclaimed, and counts until it is.
CREATE OR REPLACE FUNCTION release_field_asset() RETURNS trigger LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  IF OLD.asset IS NOT NULL THEN
    UPDATE assets SET released = now_epoch()
      WHERE id = OLD.asset AND owner = OLD.owner AND released IS NULL;
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION uncount_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  UPDATE accounts SET records_used = greatest(records_used - OLD.cost, 0) WHERE name = OLD.owner;
  RETURN OLD;
END $$;
CREATE TRIGGER record_uncounted BEFORE DELETE ON records
  FOR EACH ROW EXECUTE FUNCTION uncount_record();

-- Creation dates strictly increase across an account's records, in the order they are stored.
CREATE OR REPLACE FUNCTION stamp_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  IF NEW.owner IS DISTINCT FROM caller() THEN
    RAISE EXCEPTION 'a record belongs to the account that stores it' USING ERRCODE = '42501';
  END IF;
  UPDATE accounts
    SET last_created = greatest(now_epoch(), last_created + 0.001)
    WHERE name = NEW.owner
    RETURNING last_created INTO NEW.created;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the account has no place in this container' USING ERRCODE = 'GSA01';
  END IF;
  RETURN NEW;
END $$;

-- A record of the caller's of `wanted_type` and `wanted_file` that another stored record belongs
-- to (a DeleteSelf reference to it) and that was created after the record `seen`, other than
-- `seen` itself; with none seen, or one erased for good, any such record. None: there is none.
-- A conditional save stores nothing while there is one (save_record).
CREATE FUNCTION newer_group(wanted_type text, wanted_file text, seen text) RETURNS text
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  seen_created double precision;
  found_name text;
BEGIN
  SELECT s.created INTO seen_created FROM records s WHERE s.owner = me AND s.record_name = seen;
  SELECT r.record_name INTO found_name FROM records r
    WHERE r.owner = me AND r.record_type = wanted_type AND r.file_name = wanted_file
      AND r.replaced IS NULL AND r.created > coalesce(seen_created, '-infinity')
      AND r.record_name IS DISTINCT FROM seen
      AND EXISTS (SELECT 1 FROM fields f JOIN records m ON m.id = f.record
                  WHERE f.owner = me AND f.reference = r.record_name AND f.reference_action = 1
                    AND m.replaced IS NULL)
    LIMIT 1;
  RETURN found_name;
END $$;

-- Stores a record of the caller's with its text fields, its references (a DeleteSelf one only
-- to a record stored now, which it then goes to the history with) and its assets (pending ones
-- of the caller's, each stored whole, with its SHA-256); its creation date. A record of that
-- name there already, current or past, fails it (unique_violation). With a condition (a
-- `condition_type`), it stores nothing and names the record that breaks it (newer_group) in
-- `overtaken_by` when there is one once the account's row is locked, which no other save of the
-- account gets past before this one commits.
CREATE FUNCTION save_record(new_name text, new_type text, new_file_name text,
                            text_names text[], text_values text[],
                            reference_names text[], reference_targets text[],
                            reference_actions smallint[],
                            asset_names text[], asset_ids bigint[], asset_digests text[],
                            condition_type text, condition_file text, condition_seen text,
                            OUT saved_at double precision, OUT overtaken_by text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  all_names text[];
  cost bigint;
  made bigint;
  attached integer;
  target record;
BEGIN
  IF text_names IS NULL OR text_values IS NULL OR reference_names IS NULL
     OR reference_targets IS NULL OR reference_actions IS NULL OR asset_names IS NULL
     OR asset_ids IS NULL OR asset_digests IS NULL
     OR cardinality(text_names) <> cardinality(text_values)
     OR cardinality(reference_names) <> cardinality(reference_targets)
     OR cardinality(reference_names) <> cardinality(reference_actions)
     OR cardinality(asset_names) <> cardinality(asset_ids)
     OR cardinality(asset_ids) <> cardinality(asset_digests) THEN
    RAISE EXCEPTION 'the record''s fields and their values do not pair up' USING ERRCODE = '22023';
  END IF;
  all_names := text_names || reference_names || asset_names;
  IF cardinality(all_names) > 64 THEN
    RAISE EXCEPTION 'a record has at most 64 fields' USING ERRCODE = '54000';
  END IF;
  IF octet_length(new_name) > 255 OR octet_length(new_type) > 255
     OR EXISTS (SELECT 1 FROM unnest(all_names || reference_targets) AS n
                WHERE octet_length(n) > 255) THEN
    RAISE EXCEPTION 'a record''s name, type, field names and references hold at most 255 bytes each'
      USING ERRCODE = '54000';
  END IF;
  IF octet_length(new_file_name) > 1024
     OR EXISTS (SELECT 1 FROM unnest(text_values) AS v WHERE octet_length(v) > 4096) THEN
    RAISE EXCEPTION 'a record''s file name holds at most 1024 bytes and a field value 4096'
      USING ERRCODE = '54000';
  END IF;
  -- A writer that another one overtook hears of that, whatever the other's replacement took
  -- away of what this record refers to.
  IF condition_type IS NOT NULL THEN
    overtaken_by := newer_group(condition_type, condition_file, condition_seen);
    IF overtaken_by IS NOT NULL THEN
      RETURN;
    END IF;
  END IF;
  FOR target IN SELECT n, t FROM unnest(reference_names, reference_targets, reference_actions)
                  AS r(n, t, a) WHERE a = 1 LOOP
    -- Locked, so that it cannot go to the history before this record is stored.
    PERFORM 1 FROM records WHERE owner = me AND record_name = target.t AND replaced IS NULL
      FOR SHARE;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'The record % that "%" refers to is not stored', target.t, target.n
        USING ERRCODE = 'GSR01';
    END IF;
  END LOOP;
  cost := record_cost(new_name, new_type, new_file_name, all_names,
                      text_values || reference_targets
                        || array_fill(NULL::text, ARRAY[cardinality(asset_names)]));
  IF condition_type IS NOT NULL THEN
    PERFORM 1 FROM accounts WHERE name = me FOR UPDATE;
    overtaken_by := newer_group(condition_type, condition_file, condition_seen);
    IF overtaken_by IS NOT NULL THEN
      RETURN;
    END IF;
  END IF;
  PERFORM reserve_room(0, cost);
  INSERT INTO records (owner, record_name, record_type, file_name, cost)
    VALUES (me, new_name, new_type, new_file_name, cost)
    RETURNING id, created INTO made, saved_at;
  INSERT INTO fields (record, owner, name, text_value)
    SELECT made, me, f.n, f.v FROM unnest(text_names, text_values) AS f(n, v);
  INSERT INTO fields (record, owner, name, reference, reference_action)
    SELECT made, me, f.n, f.t, f.a
    FROM unnest(reference_names, reference_targets, reference_actions) AS f(n, t, a);
  UPDATE assets a SET pending = false, size = a.stored, sha256 = d.digest, writer = NULL,
                      writer_start = NULL
    FROM unnest(asset_ids, asset_digests) AS d(id, digest)
    WHERE a.id = d.id AND a.owner = me AND a.pending AND a.stored = a.declared;
  GET DIAGNOSTICS attached = ROW_COUNT;
  IF attached <> cardinality(asset_ids) THEN
    RAISE EXCEPTION 'an asset of the record is not stored whole' USING ERRCODE = '42501';
  END IF;
  INSERT INTO fields (record, owner, name, asset)
    SELECT made, me, f.n, f.id FROM unnest(asset_names, asset_ids) AS f(n, id);
END $$;

-- The history. A removal moves a stored record of `me`'s, and every stored record that belongs
-- to it at any depth, to the history as the past version named after it; whether there was one.
CREATE FUNCTION move_members(me text, removed text, moved_at double precision) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  PERFORM 1 FROM records
    WHERE owner = me AND record_name = removed AND replaced IS NULL FOR UPDATE;
  IF NOT FOUND THEN
    RETURN false;
  END IF;
  WITH RECURSIVE members(member) AS (
    SELECT removed
    UNION
    SELECT r.record_name FROM records r JOIN fields f ON f.record = r.id
      JOIN members m ON f.reference = m.member
      WHERE f.reference_action = 1 AND r.replaced IS NULL AND r.owner = me)
  UPDATE records SET replaced = moved_at, version = removed
    WHERE owner = me AND replaced IS NULL AND record_name IN (SELECT member FROM members);
  RETURN true;
END $$;

CREATE FUNCTION move_to_history(removed text, moved_at double precision) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  moved boolean;
BEGIN
  moved := move_members(me, removed, moved_at);
  PERFORM reclaim_assets(me, false);
  RETURN moved;
END $$;

-- Makes the past version `wanted` current again, after moving the records stored now with its
-- record's type and fileName to the history; their names. None when there is no such version.
CREATE FUNCTION restore_version(wanted text, restored_at double precision) RETURNS text[]
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  root record;
  current_name text;
  displaced text[] := '{}';
  restored bigint;
BEGIN
  SELECT record_type, file_name INTO root FROM records
    WHERE owner = me AND record_name = wanted AND version = wanted AND replaced IS NOT NULL
    FOR UPDATE;
  IF NOT FOUND THEN
    RETURN NULL;
  END IF;
  FOR current_name IN SELECT record_name FROM records
      WHERE owner = me AND replaced IS NULL AND record_type = root.record_type
        AND file_name IS NOT DISTINCT FROM root.file_name
      ORDER BY created FOR UPDATE LOOP
    -- One that belonged to another of them has gone with it already.
    IF move_members(me, current_name, restored_at) THEN
      displaced := displaced || current_name;
    END IF;
  END LOOP;
  -- The record first, then what belongs to it, in the order they were first created: each is
  -- stamped anew as it comes back (restamp_record).
  FOR restored IN SELECT id FROM records WHERE owner = me AND version = wanted
      ORDER BY record_name = wanted DESC, created LOOP
    UPDATE records SET replaced = NULL, version = NULL WHERE owner = me AND id = restored;
  END LOOP;
  PERFORM reclaim_assets(me, false);
  RETURN displaced;
END $$;

-- Erases for good what `erased` names: a stored record with what belongs to it, a whole past
-- version, or one record of one; how many records. None when no record has that name.
CREATE FUNCTION erase_record(erased text) RETURNS integer LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  found_id bigint;
  is_current boolean;
  found_version text;
  erased_count integer;
BEGIN
  SELECT id, replaced IS NULL, version INTO found_id, is_current, found_version FROM records
    WHERE owner = me AND record_name = erased FOR UPDATE;
  IF NOT FOUND THEN
    RETURN NULL;
  END IF;
  IF is_current THEN
    WITH RECURSIVE members(member) AS (
      SELECT erased
      UNION
      SELECT r.record_name FROM records r JOIN fields f ON f.record = r.id
        JOIN members m ON f.reference = m.member
        WHERE f.reference_action = 1 AND r.replaced IS NULL AND r.owner = me)
    DELETE FROM records
      WHERE owner = me AND replaced IS NULL AND record_name IN (SELECT member FROM members);
  ELSIF found_version = erased THEN
    DELETE FROM records WHERE owner = me AND version = erased AND replaced IS NOT NULL;
  ELSE
    DELETE FROM records WHERE owner = me AND id = found_id;
  END IF;
  GET DIAGNOSTICS erased_count = ROW_COUNT;
  PERFORM reclaim_assets(me, false);
  RETURN erased_count;
END $$;

-- Erases the caller's past versions of these names (the retention's); how many records.
CREATE FUNCTION erase_versions(versions text[]) RETURNS integer LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  erased_count integer;
BEGIN
  DELETE FROM records WHERE owner = me AND version = ANY (versions) AND replaced IS NOT NULL;
  GET DIAGNOSTICS erased_count = ROW_COUNT;
  PERFORM reclaim_assets(me, false);
  RETURN erased_count;
END $$;

-- Erases every past version whose record has type `wanted_type` and fileName `wanted_file`
-- (none: any); how many versions.
CREATE FUNCTION purge_history(wanted_type text, wanted_file text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  me text := caller();
  purged integer;
BEGIN
  WITH gone AS (
    DELETE FROM records WHERE owner = me AND replaced IS NOT NULL AND version IN (
      SELECT record_name FROM records
      WHERE owner = me AND replaced IS NOT NULL AND version = record_name
        AND (wanted_type IS NULL OR record_type = wanted_type)
        AND (wanted_file IS NULL OR file_name = wanted_file))
    RETURNING version)
  SELECT count(DISTINCT version) INTO purged FROM gone;
  PERFORM reclaim_assets(me, false);
  RETURN purged;
END $$;

-- Account roles, for the admin: which name each account has, and the limits each role works
-- within (its connections, and timeouts that end a session whose client has gone silent or
-- sits on a transaction).
CREATE TABLE account_names (name text PRIMARY KEY, role text NOT NULL UNIQUE);
INSERT INTO account_names (name, role) SELECT name, name FROM accounts;

-- The caller's own account name: of the mapping, an account sees its own row alone.
CREATE FUNCTION account_name() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = public, pg_temp AS $$ SELECT name FROM account_names WHERE role = caller() $$;

CREATE FUNCTION apply_account_limits(role text) RETURNS void LANGUAGE plpgsql
SET search_path = public, pg_temp AS $$
BEGIN
  EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 16', role);
  EXECUTE format('ALTER ROLE %I SET idle_in_transaction_session_timeout = ''30s''', role);
  EXECUTE format('ALTER ROLE %I SET idle_session_timeout = ''5min''', role);
  EXECUTE format('ALTER ROLE %I SET lock_timeout = ''5s''', role);
  EXECUTE format('ALTER ROLE %I SET statement_timeout = ''30s''', role);
  EXECUTE format('ALTER ROLE %I SET tcp_keepalives_idle = 10', role);
  EXECUTE format('ALTER ROLE %I SET tcp_keepalives_interval = 5', role);
  EXECUTE format('ALTER ROLE %I SET tcp_keepalives_count = 3', role);
  EXECUTE format('ALTER ROLE %I SET tcp_user_timeout = 20000', role);
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), role);
END $$;

-- Sets a role's password from its SCRAM verifier. The statement that does it is never part of
-- an error: the error's context, and so the server's log, would show the verifier.
CREATE FUNCTION set_account_password(role text, verifier text) RETURNS void LANGUAGE plpgsql
SET search_path = public, pg_temp AS $$
BEGIN
  EXECUTE format('ALTER ROLE %I PASSWORD %L', role, verifier);
EXCEPTION WHEN OTHERS THEN
  RAISE EXCEPTION 'the password of role % could not be set', role USING ERRCODE = SQLSTATE;
END $$;

DO $$
DECLARE
  account record;
BEGIN
  EXECUTE format('REVOKE CONNECT ON DATABASE %I FROM gameshell_players', current_database());
  FOR account IN SELECT a.name FROM accounts a JOIN pg_roles r ON r.rolname = a.name LOOP
    PERFORM apply_account_limits(account.name);
  END LOOP;
END $$;

ALTER DEFAULT PRIVILEGES REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;
REVOKE ALL ON account_names FROM PUBLIC;
REVOKE ALL ON FUNCTION now_epoch(), caller(), random_id(),
  record_cost(text, text, text, text[], text[]), asset_row_cost(), records_allowance(bigint),
  server_setting(text), cluster_bytes(), check_disk_room(bigint), reclaim_assets(text, boolean),
  reserve_room(bigint, bigint), begin_asset(bigint), discard_asset(bigint), uncount_record(),
  newer_group(text, text, text),
  save_record(text, text, text, text[], text[], text[], text[], smallint[], text[], bigint[],
              text[], text, text, text),
  move_members(text, text, double precision), move_to_history(text, double precision),
  restore_version(text, double precision), erase_record(text), erase_versions(text[]),
  purge_history(text, text), account_name(), apply_account_limits(text),
  set_account_password(text, text) FROM PUBLIC;
REVOKE INSERT, UPDATE, DELETE ON assets, records, fields FROM gameshell_players;
GRANT EXECUTE ON FUNCTION begin_asset(bigint), discard_asset(bigint),
  newer_group(text, text, text),
  save_record(text, text, text, text[], text[], text[], text[], smallint[], text[], bigint[],
              text[], text, text, text),
  move_to_history(text, double precision), restore_version(text, double precision),
  erase_record(text), erase_versions(text[]), purge_history(text, text), account_name()
  TO gameshell_players;
)sql";
