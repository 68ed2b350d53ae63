#include "postgres/CKPostgresSchemaSteps.h"

// Measuring what the server's data takes (cluster_bytes) stats every file of every database:
// it was most of what reserving room for an asset cost, and every asset did it. A measure now
// serves the whole container for a second. What was written since is counted from the assets
// touched since (each at its whole size, in its table and in the log), so the guard errs on
// the side of refusing, never on that of filling the disk. One session measures at a time;
// the others go on with the measure there is, and none waits for another.
const char* const kCKSchemaDiskMeasureStep = R"sql(
CREATE TABLE disk_measure (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  bytes bigint NOT NULL,
  measured double precision NOT NULL);
INSERT INTO disk_measure (bytes, measured) VALUES (0, '-infinity');
REVOKE ALL ON disk_measure FROM PUBLIC;
CREATE INDEX assets_touched ON assets (touched);

CREATE OR REPLACE FUNCTION check_disk_room(bytes bigint) RETURNS void LANGUAGE plpgsql
SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  disk_limit bigint := nullif(server_setting('gameshell.disk_limit'), '')::bigint;
  started double precision := now_epoch();
  on_the_way bigint;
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
  used := used + 2 * (SELECT coalesce(sum(a.declared), 0) FROM assets a WHERE a.touched >= since);
  SELECT coalesce(sum(declared - stored), 0) INTO on_the_way FROM assets WHERE pending;
  IF used + 2 * (on_the_way + bytes) > disk_limit THEN
    RAISE EXCEPTION 'the cloud server is short of disk space' USING ERRCODE = '53100';
  END IF;
END $$;
REVOKE ALL ON FUNCTION check_disk_room(bigint) FROM PUBLIC;
)sql";
