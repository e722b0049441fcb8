// Signature verification against keys and signatures made by `minisign`.
#include "platform/minisign/minisign.h"

#include <stdlib.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/minisign/test_signer.h"

namespace quillory::minisign {
namespace {

using testing::base64;
using testing::TestSigner;

// Checks parsing and verification against real minisign output. The suite creates one temporary
// directory, a package file and two key pairs, shared through static members because each pair
// costs a run of the external program. Tests sign the package, turn the texts into values with key
// and signature, and pass them to verify or verify_file. Tampering is done on copies in memory, so
// package.bin stays the same for every test. Each signing replaces the signature file beside the
// package, so tests work from the returned text.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-minisign-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable string, and
    // dir_ can be set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so all 200003 bytes are written
    // before anything signs the file.
    std::ofstream(dir_ / "package.bin", std::ios::binary) << std::string(200000, 'q') << "end";
    signer_.emplace(dir_, "release");
    other_.emplace(dir_, "other");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static PublicKey key(const TestSigner& signer) {
    auto k = parse_public_key(signer.public_key_base64());
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  static Signature signature(const std::string& text) {
    auto s = parse_signature(text);
    EXPECT_TRUE(s) << s.error();
    return *s;
  }

  static inline std::filesystem::path dir_;
  // Optional, because a signer writes its key files when constructed and so has to wait until dir_
  // exists.
  static inline std::optional<TestSigner> signer_;
  static inline std::optional<TestSigner> other_;
};

TEST_F(MinisignTest, PublicKeyFormsAgreeAndKeyIdMatchesMinisign) {
  const PublicKey from_base64 = key(*signer_);
  // The whole file, the bare key line and that line with a newline must give the same key as the
  // base64 form.
  for (const std::string& form : {signer_->public_key_file(), signer_->public_key_line(),
                                  signer_->public_key_line() + "\n"}) {
    auto parsed = parse_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->key, from_base64.key);
    EXPECT_EQ(parsed->key_id, from_base64.key_id);
  }
  // minisign writes the id as a plain hexadecimal number, without leading
  // zeros (one key in sixteen starts with a zero digit).
  std::string id = key_id_hex(from_base64.key_id);
  // The min keeps the last digit when all are zeros and find_first_not_of returns npos: "00AB"
  // becomes "AB", and "0000" becomes "0".
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(signer_->public_key_file().find("minisign public key " + id + "\n"), std::string::npos)
      << key_id_hex(from_base64.key_id);
}

TEST_F(MinisignTest, GoodSignaturesVerifyInBothAlgorithms) {
  const auto file = dir_ / "package.bin";
  for (bool legacy : {false, true}) {
    const std::string text = signer_->sign(file, legacy);
    for (const std::string& form : {text, base64(text)}) {
      const Signature sig = signature(form);
      // The legacy algorithm signs the file's bytes themselves, the default one a hash of them.
      EXPECT_EQ(sig.prehashed, !legacy);
      EXPECT_EQ(sig.trusted_comment, "release");
      EXPECT_TRUE(verify_file(key(*signer_), sig, file)) << "legacy=" << legacy;
      const std::string bytes = testing::read_text(file);
      EXPECT_TRUE(verify(key(*signer_), sig,
                         {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
  }
}

TEST_F(MinisignTest, RefusesTamperedFilesCommentsAndOtherKeys) {
  const auto file = dir_ / "package.bin";
  const std::string good = signer_->sign(file);
  const Signature sig = signature(good);

  const std::string content = testing::read_text(file);
  std::string tampered = content;
  // Flips a single bit and keeps the length; the second check below changes the length instead.
  tampered[1000] ^= 1;
  auto bytes = [](const std::string& s) {
    // The span only borrows the string. The temporary content + "x" lives until the end of its
    // full statement, which outlasts the call to verify.
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(verify(key(*signer_), sig, bytes(tampered)).error(), "signature mismatch");
  EXPECT_EQ(verify(key(*signer_), sig, bytes(content + "x")).error(), "signature mismatch");

  Signature recommented = sig;
  // A second signature covers the trusted comment. The file's own signature still holds here, so
  // the error has to name the comment.
  recommented.trusted_comment = "release 9.9.9";
  EXPECT_EQ(verify(key(*signer_), recommented, bytes(content)).error(),
            "trusted comment signature mismatch");

  // The signature carries the signer's key id, so a different key is reported by id rather than as
  // a plain mismatch.
  const auto wrong_id = verify(key(*other_), sig, bytes(content));
  ASSERT_FALSE(wrong_id);
  EXPECT_NE(wrong_id.error().find("key id"), std::string::npos);

  // Another key carrying this key's id still fails on the signature itself.
  PublicKey impostor = key(*other_);
  impostor.key_id = key(*signer_).key_id;
  EXPECT_EQ(verify(impostor, sig, bytes(content)).error(), "signature mismatch");
}

TEST_F(MinisignTest, MalformedTextsAreRefused) {
  const std::string good = signer_->sign(dir_ / "package.bin");
  const std::string lines[] = {good.substr(0, good.find("trusted comment"))};
  const std::string bad_signatures[] = {
      "", "garbage", base64("garbage"), lines[0],
      // The signature line cut short by one character.
      good.substr(0, good.find('\n') + 10) + good.substr(good.find('\n', good.find('\n') + 1))};
  for (const std::string& text : bad_signatures) {
    EXPECT_FALSE(parse_signature(text)) << text;
  }
  // Cutting four base64 characters removes exactly three bytes, so the rest is still well-formed
  // base64 and the refusal has to come from the content.
  const std::string bad_keys[] = {"", "RWQ", base64("untrusted comment: x\nRWQ\n"),
                                  signer_->public_key_base64().substr(4)};
  for (const std::string& text : bad_keys) {
    EXPECT_FALSE(parse_public_key(text)) << text;
  }
}

}  // namespace
}  // namespace quillory::minisign
