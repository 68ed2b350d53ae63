#!/usr/bin/env bash
# Seeds COUNT accounts of PER records each ("SaveGame" records slot-1.sav ... slot-PER.sav,
# as the app stores them, without assets) into the container database of a test server,
# straight through SQL as the cluster's superuser: storing them one by one through the app
# would spend the benchmark's set-up on round trips.
# Usage: bench/server/seed-accounts.sh TEST_SERVER DIR COUNT PER
set -euo pipefail
harness=$1 dir=$2 count=$3 per=$4
[[ "$count" =~ ^[0-9]+$ && "$per" =~ ^[0-9]+$ ]] || { echo "COUNT and PER are numbers" >&2; exit 1; }
"$harness" sql "$dir" "
DO \$\$ BEGIN
  FOR a IN 1..$count LOOP
    EXECUTE format('CREATE ROLE %I NOLOGIN IN ROLE gameshell_players', 'bench_seed_' || a);
  END LOOP;
END \$\$;" container
# Replica mode skips the triggers that stamp and count what an account stores itself.
"$harness" sql "$dir" "
SET session_replication_role = replica;
INSERT INTO accounts (name) SELECT 'bench_seed_' || a FROM generate_series(1, $count) a;
INSERT INTO records (owner, record_name, record_type, file_name, created)
  SELECT 'bench_seed_' || a, 'seed-' || a || '-' || r, 'SaveGame', 'slot-' || r || '.sav',
         1.7e9 + a * $per + r
  FROM generate_series(1, $count) a, generate_series(1, $per) r;
INSERT INTO fields (record, owner, name, text_value)
  SELECT id, owner, 'fileName', file_name FROM records WHERE owner LIKE 'bench\\_seed\\_%';
ANALYZE;" container
