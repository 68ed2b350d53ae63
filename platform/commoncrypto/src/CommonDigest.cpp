#include <CommonCrypto/CommonDigest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// A digest needs nothing of the system's OpenSSL configuration nor its table of every cipher,
// and setting those up took a good share of a short process's start. The implementation is
// fetched once: a digest started from EVP_sha256() looks it up anew each time.
const EVP_MD* sha256() {
  static const EVP_MD* const digest = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return digest;
}

}  // namespace

struct CC_SHA256_CTX::State {
  struct Free {
    void operator()(EVP_MD_CTX* owned) const { EVP_MD_CTX_free(owned); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

CC_SHA256_CTX::CC_SHA256_CTX() = default;
CC_SHA256_CTX::CC_SHA256_CTX(CC_SHA256_CTX&&) noexcept = default;
CC_SHA256_CTX& CC_SHA256_CTX::operator=(CC_SHA256_CTX&&) noexcept = default;
CC_SHA256_CTX::~CC_SHA256_CTX() = default;

int CC_SHA256_Init(CC_SHA256_CTX* context) {
  if (context == nullptr) return 0;
  context->state = std::make_unique<CC_SHA256_CTX::State>();
  if (!context->state->context) return 0;
  return EVP_DigestInit_ex(context->state->context.get(), sha256(), nullptr) == 1 ? 1 : 0;
}

int CC_SHA256_Update(CC_SHA256_CTX* context, const void* data, CC_LONG len) {
  if (context == nullptr || !context->state || !context->state->context) return 0;
  if (len == 0) return 1;
  return EVP_DigestUpdate(context->state->context.get(), data, len) == 1 ? 1 : 0;
}

int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* context) {
  if (md == nullptr || context == nullptr || !context->state || !context->state->context) return 0;
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(context->state->context.get(), md, &length) == 1 &&
                  length == CC_SHA256_DIGEST_LENGTH;
  context->state.reset();
  return ok ? 1 : 0;
}

unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md) {
  if (md == nullptr || (data == nullptr && len != 0)) return nullptr;
  CC_SHA256_CTX context;
  if (CC_SHA256_Init(&context) != 1) return nullptr;
  if (CC_SHA256_Update(&context, data, len) != 1) return nullptr;
  if (CC_SHA256_Final(md, &context) != 1) return nullptr;
  return md;
}
