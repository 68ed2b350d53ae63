#pragma once
// A process may open the stores behind its containers its own way: the tests' in-memory cloud
// does (the testing library). The app sets no opener: its containers open the configured store.

#include <memory>
#include <optional>
#include <string>

class CKStore;

// None: the container is left to the configured store. Otherwise the store, or nullptr when
// the opener counts `identifier` as not entitled.
using CKContainerStoreOpener =
    std::optional<std::shared_ptr<CKStore>> (*)(const std::string& identifier);

// nullptr: none. Any thread; containers opened before keep their store.
void CKSetContainerStoreOpener(CKContainerStoreOpener opener);
// What the opener set says of `identifier`; none when no opener is set.
std::optional<std::shared_ptr<CKStore>> CKOpenStoreWithSetOpener(const std::string& identifier);
