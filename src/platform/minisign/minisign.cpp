/*
 * Turns key and signature texts into fixed-size binary structs and checks messages or files
 * against them with libsodium. Parsing first normalises the text to plain file contents, splits it
 * into lines and decodes the base64 lines, checking exact lengths before any bytes are copied.
 * Both verify entry points reduce their input to the bytes that were signed, a hash or the whole
 * content, and share one routine for the key id and the two signature checks. Each public parse or
 * verify call initialises libsodium first, and failures come back as text in the expected value.
 */
#include "platform/minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace quillory::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// False when libsodium cannot initialise (no usable randomness source):
// nothing may then be verified.
bool init_sodium() {
  // The static runs sodium_init once even with concurrent first callers; it returns 1 when the
  // library was already initialised, so anything from 0 up counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view text) {
  // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
  // be.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Room for three bytes per four characters plus a spare group: the 56 characters of a 42-byte
  // key line get 45 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the end must also be compared with the end of the text. This variant requires the
  // standard alphabet with padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// The lines are views into `text`, which must outlive them. Empty lines at the end are dropped,
// while those in the middle stay and count towards the callers' exact line totals.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The file text: as given when it starts with the comment line, else the
// decoded base64 of it.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded) return std::nullopt;
  std::string out(decoded->begin(), decoded->end());
  if (!out.starts_with(kUntrusted)) return std::nullopt;
  return out;
}

// Copies exactly N bytes without a bounds check, so callers check the decoded length beforehand.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto bytes = from_base64(line);
  // The 42 bytes are the two algorithm letters, 8 of key id and 32 of key, hence the offsets 2 and
  // 10 below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::nullopt;
  }
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Verified verify_signatures(const PublicKey& key, const Signature& sig,
                           std::span<const std::uint8_t> signed_bytes) {
  // Comparing ids first gives a wrong key its own message; the id by itself proves nothing about
  // the content.
  if (sig.key_id != key.key_id) {
    return std::unexpected("signature key id " + key_id_hex(sig.key_id) +
                           " is not the public key's " + key_id_hex(key.key_id));
  }
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("signature mismatch");
  }
  // The global signature covers the 64 raw signature bytes followed directly by the comment text
  // without its "trusted comment: " prefix.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("trusted comment signature mismatch");
  }
  return {};
}

}  // namespace

// For example, the bytes 01 00 00 00 00 00 00 AB give "AB00000000000001".
std::string key_id_hex(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kDigits[*it >> 4];
    out += kDigits[*it & 0xF];
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (!init_sodium()) return std::unexpected("crypto library unavailable");
  // A bare key line is tried first. File contents fail here on the characters of their comment
  // line, and an encoded file fails the length or letter check, so both fall through to file_text.
  if (auto key = key_from_line(trim(text))) return *key;
  // Must stay alive while `lines` is used, since the lines point into it.
  const auto contents = file_text(text);
  if (!contents) return std::unexpected("public key is neither a key line nor a key file");
  const auto lines = split_lines(*contents);
  if (lines.size() != 2) return std::unexpected("public key file must have two lines");
  auto key = key_from_line(lines[1]);
  if (!key) return std::unexpected("public key line is not an Ed25519 minisign key");
  return *key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!init_sodium()) return std::unexpected("crypto library unavailable");
  const auto contents = file_text(text);
  if (!contents) return std::unexpected("signature is not a minisign signature file");
  const auto lines = split_lines(*contents);
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("signature file must have four lines with a trusted comment");
  }
  const auto body = from_base64(lines[1]);
  // 74 bytes are two algorithm letters, 8 of key id and 64 of signature. The second letter is
  // judged separately below, so an unknown variant gets its own error.
  if (!body || body->size() != 74 || (*body)[0] != 'E') {
    return std::unexpected("signature line is not an Ed25519 minisign signature");
  }
  Signature sig;
  if ((*body)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*body)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::unexpected("unsupported signature algorithm");
  }
  copy_into(sig.key_id, body->data() + 2);
  copy_into(sig.signature, body->data() + 10);
  // Copied into an owned string because the line is a view into the local `contents`.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("global signature is malformed");
  copy_into(sig.global_signature, global->data());
  return sig;
}

Verified verify(const PublicKey& key, const Signature& signature,
                std::span<const std::uint8_t> message) {
  if (!init_sodium()) return std::unexpected("crypto library unavailable");
  if (!signature.prehashed) return verify_signatures(key, signature, message);
  // 64 bytes, the full BLAKE2b-512 length; a shorter hash would be a different value and could not
  // match the signature.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return verify_signatures(key, signature, hash);
}

Verified verify_file(const PublicKey& key, const Signature& signature,
                     const std::filesystem::path& file) {
  if (!init_sodium()) return std::unexpected("crypto library unavailable");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  std::vector<char> buffer(1 << 16);
  if (!signature.prehashed) {
    std::vector<std::uint8_t> whole;
    // The last read is usually short and sets the fail state, so gcount decides whether bytes
    // remain. A file of 100000 bytes arrives as 65536, then 34464, then a read of 0 ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + in.gcount());
    }
    // End of file also fails the stream, so only bad() marks a real read error; without this check
    // a partly read file would be reported as a signature mismatch.
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    return verify_signatures(key, signature, whole);
  }
  crypto_generichash_state state;
  // The output length is a parameter of the hash itself, so it must be the same here and in the
  // final call, and the same as in verify.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verify_signatures(key, signature, hash);
}

}  // namespace quillory::minisign
