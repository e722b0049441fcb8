// Verification of minisign signatures (Ed25519), both the prehashed form
// ("ED": the signature covers the BLAKE2b-512 hash of the file) and the
// legacy form ("Ed": it covers the file itself).
//
// A signature is accepted only when its key id is the public key's, the
// file's signature verifies, and the global signature over the file's
// signature and the trusted comment verifies too, so neither the file nor
// the trusted comment can be swapped.
//
// Key and signature texts are accepted as the file contents ("untrusted
// comment: ..." lines included) or as the base64 of those contents, which is
// how an updater setting or a release manifest carries them; a public key
// may also be given as its key line alone.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quillory::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Failures are one-line reasons ("unknown key id", "signature mismatch").
using Verified = std::expected<void, std::string>;

std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
std::expected<Signature, std::string> parse_signature(std::string_view text);

Verified verify(const PublicKey& key, const Signature& signature,
                std::span<const std::uint8_t> message);
// Reads the file in pieces for prehashed signatures (whole for legacy ones).
Verified verify_file(const PublicKey& key, const Signature& signature,
                     const std::filesystem::path& file);

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_hex(const KeyId& id);

}  // namespace quillory::minisign
