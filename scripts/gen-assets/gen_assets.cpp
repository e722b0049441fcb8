// Build-time generator of the embedded front-end asset table.
//
// Usage: gen_assets [--allow-missing] <dist dir> <out.cpp> <out.bin>
//
// Every regular file under <dist dir> becomes one entry keyed by "/" + its
// relative path, its value one Brotli stream. The streams are concatenated
// into <out.bin>, which <out.cpp> pulls in with .incbin so the compiler never
// parses a megabyte of byte literals. Scripts also get their CSP hash.
//
// The outputs are rewritten only when the inputs changed (a digest of every
// key and content is stored in the .cpp's first line), so an unchanged front
// end costs one directory walk and no recompilation.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;
  std::string bytes;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return {reinterpret_cast<char*>(digest), length};
}

std::string hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Keys are file names from the build: escape everything but plain characters
// so no name can break out of the generated literal.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '@') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// The path inside .incbin "..." inside a C++ literal: octal escapes survive
// both the compiler (as "\\ooo") and the assembler.
std::string asm_path(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\\\%03o", c);
      out += buf;
    }
  }
  return out;
}

std::string compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Without a front-end build the program still needs a page to open.
std::vector<Input> placeholder() {
  return {{"/index.html",
           "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"></head>"
           "<body>Loading...</body></html>"}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != 0) args.emplace_back(argv[i]);
  }
  bool allow_missing = false;
  if (!args.empty() && args[0] == "--allow-missing") {
    allow_missing = true;
    args.erase(args.begin());
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: gen_assets [--allow-missing] <dist dir> <out.cpp> <out.bin>\n");
    return 2;
  }
  const fs::path dist = args[0], out_cpp = args[1], out_bin = args[2];

  std::vector<Input> inputs;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      inputs.push_back(
          {"/" + fs::relative(it->path(), dist).generic_string(), read_file(it->path())});
    }
    if (ec) {
      std::fprintf(stderr, "gen_assets: cannot read %s: %s\n", dist.c_str(), ec.message().c_str());
      return 1;
    }
  } else if (allow_missing) {
    std::fprintf(stderr, "gen_assets: %s is missing; embedding a placeholder page\n", dist.c_str());
    inputs = placeholder();
  } else {
    std::fprintf(stderr, "gen_assets: %s is missing\n", dist.c_str());
    return 1;
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.key < b.key; });

  std::string all;
  for (const auto& in : inputs) {
    all += in.key;
    all += '\0';
    all += sha256(in.bytes);
  }
  const std::string stamp = "// inputs " + hex(sha256(all)) + "\n";
  {
    std::ifstream existing(out_cpp);
    std::string first;
    std::getline(existing, first);
    if (existing && first + "\n" == stamp && fs::exists(out_bin)) return 0;
  }

  std::string blob;
  std::ostringstream entries, hashes;
  for (const auto& in : inputs) {
    std::string packed = compress(in.bytes);
    if (packed.empty() && !in.bytes.empty()) {
      std::fprintf(stderr, "gen_assets: cannot compress %s\n", in.key.c_str());
      return 1;
    }
    entries << "    {" << cpp_literal(in.key) << ", {quillory_asset_blob + " << blob.size() << ", "
            << packed.size() << "}},\n";
    blob += packed;
    if (is_script(in.key)) {
      hashes << "    \"'sha256-" << base64(sha256(in.bytes)) << "'\",\n";
    }
  }
  // incbin of an empty file would leave the symbol pointing at nothing useful.
  if (blob.empty()) blob.push_back('\0');

  std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
  bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
  bin.close();

  std::ofstream cpp(out_cpp, std::ios::trunc);
  cpp << stamp << "// Generated by gen_assets from the front-end build; do not edit.\n"
      << "#include <string_view>\n\n#include \"config/assets.h\"\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.local quillory_asset_blob\\n"
      << "quillory_asset_blob:\\n.incbin \\\"" << asm_path(fs::absolute(out_bin).string())
      << "\\\"\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char quillory_asset_blob[];\n\n"
      << "namespace quillory {\nnamespace {\n\nconst AssetEntry kEntries[] = {\n"
      << entries.str() << "};\n\nconst std::string_view kScriptHashes[] = {\n"
      << hashes.str() << "    \"\"};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(kEntries, std::span(kScriptHashes).first("
      << "std::size(kScriptHashes) - 1));\n  return table;\n}\n\n}  // namespace quillory\n";
  return cpp ? 0 : 1;
}
