#include "postgres/CKPostgresRetention.h"

namespace {

// A null fileName is a name of its own, and names compare byte by byte where the retention
// breaks a tie, as CKExpiredVersions does. Of the two look-ups of a name's last versions, the
// one that does not fit c's fileName returns at once.
constexpr const char* kExpiredVersionsSql = R"sql(
SELECT c.record_name FROM records c
WHERE c.owner = current_user COLLATE "default" AND c.version = c.record_name
  AND c.replaced <= $1::double precision
  AND c.record_name <> ALL (ARRAY(
    (SELECT k.record_name FROM records k
     WHERE k.owner = c.owner AND k.version = k.record_name AND k.record_type = c.record_type
       AND k.file_name = c.file_name
     ORDER BY k.replaced DESC, k.record_name COLLATE "C" DESC LIMIT $2::bigint)
    UNION ALL
    (SELECT k.record_name FROM records k
     WHERE k.owner = c.owner AND k.version = k.record_name AND k.record_type = c.record_type
       AND k.file_name IS NULL AND c.file_name IS NULL
     ORDER BY k.replaced DESC, k.record_name COLLATE "C" DESC LIMIT $2::bigint)))
)sql";

}  // namespace

CKPostgresStatement CKPostgresExpiredVersions(const CKHistoryRetention& retention, double now) {
  return {
      kExpiredVersionsSql,
      CKPostgresParams().real(CKExpiryCut(retention, now)).integer(CKKeptOfEachName(retention))};
}
