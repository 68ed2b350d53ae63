/*
 * Lets tests run containers against a store in memory. Constructing a cloud builds a store and
 * adds it to a process-wide list, and the opener installed along with it answers with the store of
 * the newest entry. Destroying a cloud takes its entry out, so the one before it, if still alive,
 * answers again. Entitlements live in that list, under its mutex; the other settings and queries
 * go to the cloud's own store, with operation names turned into kinds and failed outcomes into
 * plain values on the way.
 */
#include <CloudKit/CKTestCloud.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "memory/CKMemoryStore.h"
#include "store/CKCloudEnvironment.h"
#include "store/CKContainerStoreOpener.h"

namespace {

struct ActiveCloud {
  std::shared_ptr<CKMemoryStore> store;
  std::optional<std::vector<std::string>> entitled;  // none: any "iCloud." identifier
};

struct Registry {
  std::mutex mutex;
  std::vector<ActiveCloud> clouds;  // newest last
};

// Built on the first call, so a cloud made during static initialization finds it ready whatever
// the order of the translation units.
Registry& registry() {
  static Registry clouds;
  return clouds;
}

CKOperationKind operationNamed(const std::string& name) {
  const auto kind = CKOperationKindFromName(name);
  if (!kind) {
    throw std::invalid_argument("unknown operation \"" + name + "\": query, save or delete");
  }
  return *kind;
}

// While a test cloud lives, every container opens the newest one's store, or none when that
// cloud does not count `identifier` as entitled.
std::optional<std::shared_ptr<CKStore>> openTestCloudStore(const std::string& identifier) {
  auto& active = registry();
  std::lock_guard lock(active.mutex);
  // There are three answers: an empty optional when no test cloud lives, a null pointer inside the
  // optional when the newest cloud refuses the identifier, and otherwise its store. Older clouds
  // are not asked after a refusal.
  if (active.clouds.empty()) return std::nullopt;
  const auto& newest = active.clouds.back();
  if (newest.entitled && std::find(newest.entitled->begin(), newest.entitled->end(), identifier) ==
                             newest.entitled->end()) {
    return std::shared_ptr<CKStore>();
  }
  return std::shared_ptr<CKStore>(newest.store);
}

}  // namespace

CKTestCloud::CKTestCloud()
    : store_(std::make_shared<CKMemoryStore>(std::make_shared<CKFaultPlan>(),
                                             CKEnvironmentBandwidth())) {
  auto& active = registry();
  std::lock_guard lock(active.mutex);
  active.clouds.push_back({store_, std::nullopt});
  CKSetContainerStoreOpener(openTestCloudStore);
}

CKTestCloud::~CKTestCloud() {
  {
    auto& active = registry();
    std::lock_guard lock(active.mutex);
    // Matched by store rather than by position, since clouds may be destroyed in any order.
    std::erase_if(active.clouds,
                  [this](const ActiveCloud& cloud) { return cloud.store == store_; });
  }
  // Held operations must be let go before the wait, which they would otherwise keep from ending.
  // The registry's lock is already released here, so a container opening meanwhile is not blocked
  // by the wait.
  store_->releaseHeld();
  // A false result only means that an hour has passed, so the wait starts again until the store is
  // idle.
  while (!store_->waitUntilIdle(std::chrono::hours(1))) {
  }
}

void CKTestCloud::addFaults(const std::string& rules) {
  store_->faults().add(CKParseFaultRules(rules));
}

void CKTestCloud::setQueryOrder(CKTestQueryOrder order) {
  store_->setQueryOrder(order);
}

void CKTestCloud::setQuota(std::optional<std::int64_t> bytes) {
  store_->setQuota(bytes);
}

void CKTestCloud::setHistoryRetention(std::int64_t days, std::int64_t keep) {
  store_->setHistoryRetention({days, keep});
}

std::vector<CKTestCloud::PastVersion> CKTestCloud::history(
    const std::string& recordType, const std::optional<std::string>& fileName) const {
  std::vector<PastVersion> versions;
  const auto found = store_->history(recordType, fileName);
  // A failed listing looks the same to the test as an empty history.
  if (!found.ok()) return versions;
  for (const auto& past : found.value()) {
    // The replaced record comes first, then the members that went with it.
    PastVersion version{past.version, past.replacedAt, {past.record.record}};
    for (const auto& member : past.members) version.records.push_back(member.record);
    versions.push_back(std::move(version));
  }
  return versions;
}

bool CKTestCloud::restore(const std::string& version) {
  return store_->restore(version).ok();
}

void CKTestCloud::setEntitledContainers(std::vector<std::string> identifiers) {
  auto& active = registry();
  std::lock_guard lock(active.mutex);
  const auto ours =
      std::find_if(active.clouds.begin(), active.clouds.end(),
                   [this](const ActiveCloud& cloud) { return cloud.store == store_; });
  // An empty list entitles nothing, unlike the initial state without a list, which lets through
  // whatever identifier is asked for.
  if (ours != active.clouds.end()) ours->entitled = std::move(identifiers);
}

void CKTestCloud::hold(const std::string& operation, const std::string& recordType) {
  store_->hold(operationNamed(operation), recordType);
}

std::size_t CKTestCloud::heldCount() const {
  return store_->heldCount();
}

void CKTestCloud::releaseHeld() {
  store_->releaseHeld();
}

std::shared_ptr<CKRecord> CKTestCloud::seed(const std::string& recordType,
                                            const std::map<std::string, SeedValue>& fields) {
  return store_->seed(recordType, fields);
}

std::vector<std::shared_ptr<CKRecord>> CKTestCloud::records(
    const std::string& recordType, const std::optional<std::string>& fileName) const {
  return store_->records(recordType, fileName);
}

std::optional<NSData> CKTestCloud::assetBytes(const CKRecord& record,
                                              const std::string& field) const {
  return store_->assetBytes(record, field);
}

bool CKTestCloud::damageAsset(const CKRecord& record, const std::string& field) {
  return store_->damageAsset(record, field);
}

void CKTestCloud::cutPower() {
  store_->cutPower();
}

std::size_t CKTestCloud::operationCount(const std::string& operation) const {
  // An empty name asks for the count without choosing a kind; an unknown one throws.
  if (operation.empty()) return store_->operationCount(std::nullopt);
  return store_->operationCount(operationNamed(operation));
}

bool CKTestCloud::waitUntilIdle(std::chrono::milliseconds timeout) const {
  return store_->waitUntilIdle(timeout);
}
