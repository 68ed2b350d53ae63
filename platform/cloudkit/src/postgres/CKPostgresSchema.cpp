/*
 * Holds the SQL that builds a container's database step by step, and the C++ that applies it or
 * checks it. A database is known only by the number in schema_version, which is compared with the
 * length of the step list. The admin's path takes the advisory lock, makes the group role and the
 * database over the maintenance connection, then migrates over a connection to the new database.
 * That order matters, since the steps grant privileges to the role. An account's connection only
 * compares the numbers and throws when they differ.
 */
#include "postgres/CKPostgresSchema.h"

#include <CloudKit/CKError.h>

#include <array>

#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresSchemaSteps.h"

namespace {

// Step 1: the tables, their security and the server functions. Every table of an account's
// data carries its owner (the role that wrote the row, by default), and the foreign keys
// include it, so that no row can point at another account's row.
constexpr const char* kStep1 = R"sql(
CREATE TABLE schema_version (version integer NOT NULL);

CREATE TABLE accounts (
  name text PRIMARY KEY,
  quota bigint CHECK (quota IS NULL OR quota >= 0),
  used bigint NOT NULL DEFAULT 0,
  last_created double precision NOT NULL DEFAULT 0);

-- An asset whose record is deleted is released, not removed: whoever still holds the record
-- from a query can copy its bytes out for a while yet. Released bytes no longer count against
-- the quota; saves and deletions sweep what has been released for longer than a grace period.
-- `stored` is the server's own count of the asset's bytes.
CREATE TABLE assets (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  owner text NOT NULL DEFAULT current_user CHECK (owner <> 'gameshell_players'),
  size bigint,
  sha256 text,
  stored bigint NOT NULL DEFAULT 0,
  released double precision,
  UNIQUE (id, owner));
CREATE INDEX assets_released ON assets (owner, released) WHERE released IS NOT NULL;

CREATE TABLE asset_chunks (
  asset bigint NOT NULL,
  owner text NOT NULL DEFAULT current_user CHECK (owner <> 'gameshell_players'),
  seq integer NOT NULL CHECK (seq >= 0),
  bytes bytea NOT NULL,
  PRIMARY KEY (asset, seq),
  FOREIGN KEY (asset, owner) REFERENCES assets (id, owner) ON DELETE CASCADE);
-- Saves are mostly compressed already; storing them as they are saves the server the work.
ALTER TABLE asset_chunks ALTER COLUMN bytes SET STORAGE EXTERNAL;

CREATE TABLE records (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  owner text NOT NULL DEFAULT current_user CHECK (owner <> 'gameshell_players'),
  record_name text NOT NULL,
  record_type text NOT NULL,
  file_name text,
  created double precision NOT NULL DEFAULT 0,
  UNIQUE (owner, record_name),
  UNIQUE (id, owner));
CREATE INDEX records_by_type_and_name ON records (owner, record_type, file_name, created);
CREATE INDEX records_by_age ON records (owner, created);

CREATE TABLE fields (
  record bigint NOT NULL,
  owner text NOT NULL DEFAULT current_user CHECK (owner <> 'gameshell_players'),
  name text NOT NULL,
  text_value text,
  asset bigint,
  PRIMARY KEY (record, name),
  CHECK ((text_value IS NULL) <> (asset IS NULL)),
  FOREIGN KEY (record, owner) REFERENCES records (id, owner) ON DELETE CASCADE,
  FOREIGN KEY (asset, owner) REFERENCES assets (id, owner) ON DELETE CASCADE);
CREATE INDEX fields_by_asset ON fields (asset) WHERE asset IS NOT NULL;

-- Each chunk's bytes count against its owner's quota, in the transaction that stores it: the
-- save that would go beyond the quota fails, whoever wrote its SQL.
CREATE FUNCTION count_chunk_bytes() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
DECLARE
  now_used bigint;
  allowed bigint;
BEGIN
  UPDATE assets SET stored = stored + octet_length(NEW.bytes)
    WHERE id = NEW.asset AND owner = NEW.owner AND released IS NULL;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the asset has been released' USING ERRCODE = '42501';
  END IF;
  UPDATE accounts SET used = used + octet_length(NEW.bytes) WHERE name = NEW.owner
    RETURNING used, quota INTO now_used, allowed;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the account has no place in this container' USING ERRCODE = 'GSA01';
  END IF;
  IF allowed IS NOT NULL AND now_used > allowed THEN
    RAISE EXCEPTION 'the record would take the account beyond its quota of % bytes', allowed
      USING ERRCODE = 'GSQ01';
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER chunk_bytes_counted AFTER INSERT ON asset_chunks
  FOR EACH ROW EXECUTE FUNCTION count_chunk_bytes();

-- An asset removed before it was released leaves the quota now.
CREATE FUNCTION uncount_asset() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  IF OLD.released IS NULL THEN
    UPDATE accounts SET used = greatest(used - OLD.stored, 0) WHERE name = OLD.owner;
  END IF;
  RETURN OLD;
END $$;
CREATE TRIGGER asset_uncounted BEFORE DELETE ON assets
  FOR EACH ROW EXECUTE FUNCTION uncount_asset();

-- The asset of a deleted field is released, and leaves the quota.
CREATE FUNCTION release_field_asset() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
DECLARE
  freed bigint;
BEGIN
  IF OLD.asset IS NULL THEN
    RETURN NULL;
  END IF;
  UPDATE assets SET released = extract(epoch FROM clock_timestamp())::double precision
    WHERE id = OLD.asset AND owner = OLD.owner AND released IS NULL
    RETURNING stored INTO freed;
  IF FOUND THEN
    UPDATE accounts SET used = greatest(used - freed, 0) WHERE name = OLD.owner;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER field_asset_released AFTER DELETE ON fields
  FOR EACH ROW EXECUTE FUNCTION release_field_asset();

-- Creation dates strictly increase across an account's records, in the order the records
-- are stored: each is stamped under the account's row lock, held until the save commits.
CREATE FUNCTION stamp_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  IF NEW.owner IS DISTINCT FROM session_user THEN
    RAISE EXCEPTION 'a record belongs to the account that stores it' USING ERRCODE = '42501';
  END IF;
  UPDATE accounts
    SET last_created = greatest(extract(epoch FROM clock_timestamp())::double precision,
                                last_created + 0.001)
    WHERE name = NEW.owner
    RETURNING last_created INTO NEW.created;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the account has no place in this container' USING ERRCODE = 'GSA01';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER record_stamped BEFORE INSERT ON records
  FOR EACH ROW EXECUTE FUNCTION stamp_record();

REVOKE ALL ON FUNCTION count_chunk_bytes(), uncount_asset(), release_field_asset(), stamp_record()
  FROM PUBLIC;

ALTER TABLE accounts ENABLE ROW LEVEL SECURITY;
ALTER TABLE accounts FORCE ROW LEVEL SECURITY;
CREATE POLICY own_account ON accounts FOR SELECT USING (name = current_user);
CREATE POLICY managed_by_admin ON accounts TO CURRENT_USER USING (true) WITH CHECK (true);

ALTER TABLE records ENABLE ROW LEVEL SECURITY;
ALTER TABLE records FORCE ROW LEVEL SECURITY;
CREATE POLICY own_rows ON records USING (owner = current_user) WITH CHECK (owner = current_user);
CREATE POLICY managed_by_admin ON records TO CURRENT_USER USING (true) WITH CHECK (true);

ALTER TABLE fields ENABLE ROW LEVEL SECURITY;
ALTER TABLE fields FORCE ROW LEVEL SECURITY;
CREATE POLICY own_rows ON fields USING (owner = current_user) WITH CHECK (owner = current_user);
CREATE POLICY managed_by_admin ON fields TO CURRENT_USER USING (true) WITH CHECK (true);

ALTER TABLE assets ENABLE ROW LEVEL SECURITY;
ALTER TABLE assets FORCE ROW LEVEL SECURITY;
CREATE POLICY own_rows ON assets USING (owner = current_user) WITH CHECK (owner = current_user);
CREATE POLICY managed_by_admin ON assets TO CURRENT_USER USING (true) WITH CHECK (true);

ALTER TABLE asset_chunks ENABLE ROW LEVEL SECURITY;
ALTER TABLE asset_chunks FORCE ROW LEVEL SECURITY;
CREATE POLICY own_rows ON asset_chunks
  USING (owner = current_user) WITH CHECK (owner = current_user);
CREATE POLICY managed_by_admin ON asset_chunks TO CURRENT_USER USING (true) WITH CHECK (true);

-- Only the data manipulation an account's store does, on the columns it writes.
REVOKE ALL ON schema_version, accounts, assets, asset_chunks, records, fields FROM PUBLIC;
GRANT SELECT ON schema_version, accounts TO gameshell_players;
GRANT SELECT ON assets, asset_chunks, records, fields TO gameshell_players;
GRANT DELETE ON assets, records, fields TO gameshell_players;
GRANT INSERT (size, sha256), UPDATE (size, sha256) ON assets TO gameshell_players;
GRANT INSERT (asset, seq, bytes) ON asset_chunks TO gameshell_players;
GRANT INSERT (record_name, record_type, file_name) ON records TO gameshell_players;
GRANT INSERT (record, name, text_value, asset) ON fields TO gameshell_players;
)sql";

// Step 2: the history and references between records. A removal moves a record (and the
// records that belong to it) to the history: `replaced` says when, `version` names the past
// version it went with (the removed record's name). Its rows and assets stay, counted against
// the quota, until they are purged; a restore stores them again with new creation dates.
constexpr const char* kStep2 = R"sql(
ALTER TABLE records ADD COLUMN replaced double precision;
ALTER TABLE records ADD COLUMN version text;
ALTER TABLE fields ADD COLUMN reference text;
ALTER TABLE fields ADD COLUMN reference_action smallint CHECK (reference_action IN (0, 1));
DO $$
DECLARE
  found name;
BEGIN
  FOR found IN SELECT conname FROM pg_constraint
      WHERE conrelid = 'public.fields'::regclass AND contype = 'c'
        AND pg_get_constraintdef(oid) LIKE '%text_value IS NULL%' LOOP
    EXECUTE format('ALTER TABLE fields DROP CONSTRAINT %I', found);
  END LOOP;
END $$;
ALTER TABLE fields ADD CONSTRAINT fields_hold_one_value
  CHECK (num_nonnulls(text_value, asset, reference) = 1);

DROP INDEX records_by_type_and_name;
CREATE INDEX records_by_type_and_name ON records (owner, record_type, file_name, created)
  WHERE replaced IS NULL;
CREATE INDEX records_by_version ON records (owner, version) WHERE version IS NOT NULL;
CREATE INDEX fields_by_reference ON fields (owner, reference) WHERE reference IS NOT NULL;

-- A record brought back from the history is stamped anew, after every record stored before;
-- otherwise creation dates are the server's alone.
CREATE FUNCTION restamp_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = public, pg_temp AS $$
BEGIN
  IF OLD.replaced IS NOT NULL AND NEW.replaced IS NULL THEN
    UPDATE accounts
      SET last_created = greatest(extract(epoch FROM clock_timestamp())::double precision,
                                  last_created + 0.001)
      WHERE name = NEW.owner
      RETURNING last_created INTO NEW.created;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'the account has no place in this container' USING ERRCODE = 'GSA01';
    END IF;
  ELSE
    NEW.created := OLD.created;
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER record_restamped BEFORE UPDATE ON records
  FOR EACH ROW EXECUTE FUNCTION restamp_record();
REVOKE ALL ON FUNCTION restamp_record() FROM PUBLIC;

GRANT UPDATE (replaced, version) ON records TO gameshell_players;
GRANT INSERT (reference, reference_action) ON fields TO gameshell_players;
)sql";

// The entry at index i takes a schema from step i to step i + 1, so order and position are part of
// what existing databases rely on: a new step goes at the end, and one already applied is not run
// again if its text changes. Later steps build on earlier ones: the disk measure step indexes
// assets.touched, a column neither of the first two creates. The array is const and not constexpr
// because that step's pointer is defined in another source file.
const std::array kSteps{kStep1,
                        kStep2,
                        kCKSchemaFencingStep,
                        kCKSchemaDiskMeasureStep,
                        kCKSchemaRetentionStep,
                        kCKSchemaLeanHotPathStep};

// How long the admin waits for a lock before it gives up with a clear error.
constexpr const char* kAdminLockTimeout = "30s";

// Returns 0 both for a database without the version table and for one whose table is empty, so a
// migration starts at the first step in either case. It raises no error over a missing table,
// which lets CKPostgresMigrate call it inside its transaction, where one failed statement would
// abort all the rest.
int storedVersion(CKPostgresConnection& connection) {
  // to_regclass gives null for a name that does not exist, where a cast to regclass would fail.
  const auto exists = connection.exec("SELECT to_regclass('public.schema_version') IS NOT NULL");
  if (exists.text(0, 0) != "t") return 0;
  // This has to be a statement of its own: PostgreSQL resolves table names before running
  // anything, so a query naming a missing table fails even if it would never read it.
  const auto version = connection.exec("SELECT max(version) FROM public.schema_version");
  // max over no rows still returns one row, holding null.
  return version.isNull(0, 0) ? 0 : static_cast<int>(version.integer(0, 0));
}

// Shared by the account's check and the migration, so both refuse a newer schema in the same
// words. With six steps known and 7 stored, the message reads "schema 7, this version knows 6".
// Being noreturn, it lets callers carry on below without an else.
[[noreturn]] void newerSchema(int found) {
  throw CKPostgresFailure(CKErrorMake(
      CKErrorCode::IncompatibleVersion,
      "The container's database was made by a newer version (schema " + std::to_string(found) +
          ", this version knows " + std::to_string(CKPostgresSchemaVersion()) + ")"));
}

}  // namespace

// Derived from the list, so adding a step raises the version by itself, and with it the default
// target of CKPostgresMigrate.
int CKPostgresSchemaVersion() {
  return static_cast<int>(kSteps.size());
}

// Demands an exact match, since an older schema is as unusable here as a newer one.
// CKPostgresPool::take runs this on each connection it opens, before leasing it out; a throw there
// gives the connection's place back to the pool.
void CKPostgresCheckSchema(CKPostgresConnection& connection) {
  int found = 0;
  try {
    // One round trip wherever the schema is in place; outside any transaction, so that a
    // database without it only fails this statement.
    const auto version = connection.exec("SELECT max(version) FROM public.schema_version");
    // Reads the number directly, where storedVersion would spend a second round trip on every new
    // connection.
    found = version.isNull(0, 0) ? 0 : static_cast<int>(version.integer(0, 0));
  } catch (const CKPostgresFailure&) {
    // Tells a missing table from a real failure by asking again. Without the table this yields 0
    // and the check below reports a database not set up; if the connection is broken, the new
    // query throws too and that exception reaches the caller.
    found = storedVersion(connection);  // none at all, or the failure itself
  }
  if (found > CKPostgresSchemaVersion()) newerSchema(found);
  // An account cannot run the missing steps itself, as the admin role owns the tables, so the
  // message sends the user to the admin. A schema at 4 with six steps known ends here.
  if (found < CKPostgresSchemaVersion()) {
    throw CKPostgresFailure(CKErrorMake(
        CKErrorCode::BadDatabase,
        "The container's database is not set up for this version (schema " + std::to_string(found) +
            "); the admin sets it up with \"cloudctl account add\""));
  }
}

// Makes only what lives outside the container: the role and the empty database. The tables come
// from CKPostgresMigrate. Looking first and creating afterwards is not atomic, so the caller must
// hold the lock of CKPostgresLockForAdmin, or two admins could both find nothing and both create.
void CKPostgresPrepareContainer(CKPostgresConnection& maintenance, const std::string& database) {
  const auto group = maintenance.exec("SELECT 1 FROM pg_roles WHERE rolname = $1",
                                      CKPostgresParams().text(kCKPlayersRole));
  // Roles belong to the whole server, so a second container finds the group already there, and
  // CREATE ROLE has no IF NOT EXISTS. The name is spelled out here and in the steps' SQL, and must
  // stay equal to kCKPlayersRole.
  if (group.count() == 0) {
    maintenance.execScript("CREATE ROLE gameshell_players NOLOGIN NOINHERIT");
  }
  const auto found = maintenance.exec("SELECT 1 FROM pg_database WHERE datname = $1",
                                      CKPostgresParams().text(database));
  // A database that exists keeps its encoding and privileges; nothing below runs for it.
  if (found.count() != 0) return;
  // From template1 when it can be: the server's superuser has taken from it (and so from every
  // database made from it) what no account may use. Each account is let in on its own.
  const auto template1 = maintenance.exec(
      "SELECT 1 FROM pg_database WHERE datname = 'template1' AND datistemplate AND "
      "pg_encoding_to_char(encoding) = 'UTF8'");
  // A database name in CREATE DATABASE cannot be a bound parameter as in the look-up above, so it
  // goes into the text as a quoted identifier.
  const auto name = maintenance.quoteIdentifier(database);
  // PostgreSQL copies template1 only in its own encoding, while template0 accepts any. If
  // template1 is LATIN1, the query above counts 0 rows and template0 is used, as asking for UTF8
  // would otherwise fail.
  maintenance.execScript(("CREATE DATABASE " + name + " TEMPLATE " +
                          (template1.count() != 0 ? "template1" : "template0") + " ENCODING 'UTF8'")
                             .c_str());
  // PostgreSQL lets every role connect to a new database and make temporary tables in it by
  // default.
  maintenance.execScript(("REVOKE ALL ON DATABASE " + name + " FROM PUBLIC").c_str());
}

// Runs the steps after the stored one up to toStep in one transaction, together with the new
// version number, so the number and the tables cannot disagree. From 2 to 6 it runs indexes 2 to 5
// and then stores 6. toStep must not exceed CKPostgresSchemaVersion(), since it bounds the index
// into kSteps unchecked.
void CKPostgresMigrate(CKPostgresConnection& container, int toStep) {
  const int before = storedVersion(container);
  if (before > CKPostgresSchemaVersion()) newerSchema(before);
  // Returning before the sessions are ended means an up-to-date container can be prepared again
  // without disturbing its users. A schema beyond toStep is left alone too, as there is no way
  // back.
  if (before >= toStep) return;
  // Clients of the schema as it is cannot work with the next one, and any of their sessions
  // could hold a table the change needs: they are ended first, and come back to the new one.
  try {
    // Runs before the transaction opens, so that a refusal here does not abort the migration.
    // Sessions of the admin's own role are spared, among them another admin at work. The server
    // only signals the sessions, so their locks may outlast this statement for a moment.
    container.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND pid <> pg_backend_pid() AND usename <> current_user");
  } catch (const CKPostgresFailure&) {
    // Without the right to end them, the change waits for them (up to the lock timeout).
  }
  CKPostgresTransaction(container, "BEGIN", [&container, toStep] {
    // The last argument, true, limits the timeout to this transaction. SET takes no bound
    // parameters, hence set_config.
    container.exec("SELECT set_config('lock_timeout', $1, true)",
                   CKPostgresParams().text(kAdminLockTimeout));
    // Admins take turns on the version table, which accounts may only read; a database
    // without one yet is reached by no account.
    if (storedVersion(container) > 0) {
      // This mode conflicts with itself and with writes, but not with plain reads, so accounts can
      // still check the version while an admin waits or works.
      container.exec("LOCK TABLE schema_version IN SHARE ROW EXCLUSIVE MODE");
    }
    // Read again under the lock, because another admin may have migrated during the wait. If the
    // first reading was 4 and the other admin reached 6, found is now 6 and no step runs twice.
    const int found = storedVersion(container);
    if (found > CKPostgresSchemaVersion()) newerSchema(found);
    for (int step = found; step < toStep; ++step) {
      container.execScript(kSteps[static_cast<std::size_t>(step)]);
    }
    // Keeps a stored number above toStep from being lowered.
    if (found < toStep) {
      // Deleting and inserting leaves exactly one row, also when step 1 has just made the table
      // empty and an UPDATE would change nothing.
      container.exec("DELETE FROM schema_version");
      container.exec("INSERT INTO schema_version (version) VALUES ($1)",
                     CKPostgresParams().integer(toStep));
    }
  });
}

// Advisory locks count per database, so admins exclude one another only when they connect to the
// same maintenance database. The lock belongs to the session and not to a transaction, because
// CREATE DATABASE has to run while it is held.
void CKPostgresLockForAdmin(CKPostgresConnection& maintenance) {
  // Set first, so that it bounds the wait for the lock itself; false makes it last for the
  // session, beyond this statement.
  maintenance.exec("SELECT set_config('lock_timeout', $1, false)",
                   CKPostgresParams().text(kAdminLockTimeout));
  maintenance.exec("SELECT pg_advisory_lock(hashtext('gameshell container setup'))");
}

// Being noexcept, it can run during cleanup while another exception is on its way, without
// replacing it.
void CKPostgresUnlockForAdmin(CKPostgresConnection& maintenance) noexcept {
  try {
    // Releases every advisory lock of the session, however often each was taken, where
    // pg_advisory_unlock would undo just one taking.
    maintenance.exec("SELECT pg_advisory_unlock_all()");
  } catch (const CKPostgresFailure&) {
    // The lock ends with the session.
  }
}
