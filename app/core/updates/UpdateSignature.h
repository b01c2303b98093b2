#pragma once

#include "core/updates/UpdateFeed.h"

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The 32 bytes of an Ed25519 public key from its base64 text; nothing for anything else.
std::optional<UpdatePublicKey> decodeUpdatePublicKey(std::string_view base64);

// Whether the base64 signature is the key's Ed25519 signature of the bytes.
bool verifyUpdateSignature(const UpdatePublicKey& key, std::string_view bytes, std::string_view signatureBase64);

} // namespace kivo
