/*
 * Decodes the base64 Ed25519 public key and checks a release's base64 signature against its bytes
 * with OpenSSL's one-shot verify. Any bad input gives no key or false rather than throwing.
 */
#include "core/updates/UpdateSignature.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace kivo {

namespace {

// Strict decoding: a character outside the base64 alphabet gives no value at all, never a partial
// result.
std::optional<QByteArray> decodeBase64(std::string_view text) {
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

} // namespace

std::optional<UpdatePublicKey> decodeUpdatePublicKey(std::string_view base64) {
    auto bytes = decodeBase64(base64);
    // Only the exact key length is taken, so a cut-short or padded key text fails here before
    // OpenSSL sees it.
    if (!bytes || bytes->size() != static_cast<qsizetype>(UpdatePublicKey().size())) return std::nullopt;
    UpdatePublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verifyUpdateSignature(const UpdatePublicKey& key, std::string_view bytes, std::string_view signatureBase64) {
    auto signature = decodeBase64(signatureBase64);
    // An Ed25519 signature is always 64 bytes; any other length is refused before a key object is
    // built.
    if (!signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!publicKey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes internally, so the whole archive is verified in
    // one call rather than by update and final steps.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                            static_cast<std::size_t>(signature->size()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

} // namespace kivo
