// Test helper: a throwaway minisign key pair made with Debian's `minisign`,
// and signatures made by it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/process.h"

namespace quillory::testing {

// Runs the installed minisign program to create keys and signatures, so the code under test is
// checked against an independent implementation. The TestSigner constructor writes a key pair into
// the caller's directory, and sign writes a signature beside the signed file; both go through run,
// and read_text brings the resulting files back as strings, empty if one cannot be opened. A
// signer holds only paths, so the directory must exist beforehand and outlast it.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended over the others. "Man" gives "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left, padded to four characters: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class TestSigner {
 public:
  // Makes a key pair in `dir` (named by `name`).
  TestSigner(const std::filesystem::path& dir, const std::string& name)
      : public_file_(dir / (name + ".pub")), secret_file_(dir / (name + ".key")) {
    // -W creates the secret key without a password, so neither this nor a later signing stops to
    // ask for one.
    run({"-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
  }

  // The public key file's text, and the forms a setting carries it in.
  std::string public_key_file() const { return read_text(public_file_); }
  std::string public_key_base64() const { return base64(public_key_file()); }
  std::string public_key_line() const {
    const std::string text = public_key_file();
    // Skips the comment line: "c\nKEY\n" gives "KEY". Without a newline, npos + 1 wraps to 0 and
    // the whole text is returned.
    const auto first = text.find('\n') + 1;
    return text.substr(first, text.find('\n', first) - first);
  }

  // Signs `file` and returns the signature file's text.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "release") const {
    const auto sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", secret_file_.string(), "-m", file.string(), "-x",
                                     sig,  "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run(args);
    return read_text(sig);
  }

 private:
  // Returns void because ASSERT macros need it. A failed one leaves only this function, so the
  // caller still carries on.
  static void run(std::vector<std::string> args) {
    const auto program = process::find_in_path("minisign");
    ASSERT_TRUE(program) << "minisign is not installed";
    auto result = process::run_and_capture(*program, std::move(args));
    ASSERT_TRUE(result) << result.error();
    // A program that started may still have failed, so its exit status is checked separately from
    // the launch.
    ASSERT_TRUE(result->status.success()) << result->err;
  }

  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace quillory::testing
