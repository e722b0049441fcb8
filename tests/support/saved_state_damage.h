// The ways a pass's saved state can reach the next start other than whole:
// the passes must then compute what the state would have spared, and write
// the rows a pass remembering nothing writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillory::test {

enum class StateDamage {
  flipped_byte,  // one byte of the contents changed, the length kept
  cut_short,     // a write that stopped half way
  removed,       // never written, or deleted
  not_a_state,   // some other file under the name
};

struct StateDamageCase {
  const char* name;
  StateDamage damage;
  const char* reason;  // as the pass logs it
};

inline constexpr StateDamageCase kStateDamageCases[] = {
    {"a byte flipped", StateDamage::flipped_byte, "damaged"},
    {"cut short", StateDamage::cut_short, "damaged"},
    {"removed", StateDamage::removed, "none saved"},
    {"not a state file", StateDamage::not_a_state, "not a state file"},
};

inline void damage_state_file(const std::filesystem::path& file, StateDamage damage) {
  std::vector<char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 64u);
  switch (damage) {
    case StateDamage::flipped_byte:
      bytes[bytes.size() - 5] ^= 0x01;
      break;
    case StateDamage::cut_short:
      bytes.resize(bytes.size() / 2);
      break;
    case StateDamage::removed:
      std::filesystem::remove(file);
      return;
    case StateDamage::not_a_state:
      bytes.assign(100, 'x');
      break;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quillory::test
