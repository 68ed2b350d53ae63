/*
 * Keeps one process-wide opener in an atomic, so that one thread may replace it while others open
 * stores; with none set, the answer is nullopt.
 */
#include "store/CKContainerStoreOpener.h"

#include <atomic>

#include "store/CKStore.h"

namespace {
std::atomic<CKContainerStoreOpener> containerStoreOpener{nullptr};
}  // namespace

void CKSetContainerStoreOpener(CKContainerStoreOpener opener) {
  containerStoreOpener.store(opener);
}

std::optional<std::shared_ptr<CKStore>> CKOpenStoreWithSetOpener(const std::string& identifier) {
  const auto opener = containerStoreOpener.load();
  if (opener == nullptr) return std::nullopt;
  return opener(identifier);
}
