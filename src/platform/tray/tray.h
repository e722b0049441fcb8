// The tray icon, through libayatana-appindicator3 loaded at run time.
//
// The library is optional: when it is missing, create() answers nullptr and
// the program runs without a tray. The icon must be a file (the indicator
// service reads it by path), so the caller writes it somewhere first.
//
// Thread-safety: main thread only; the menu callback runs on the main loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

struct TrayItem {
  std::string id;
  std::string label;
};

class Tray {
 public:
  using OnItem = std::function<void(std::string_view id)>;
  static std::unique_ptr<Tray> create(const std::string& app_id,
                                      const std::filesystem::path& icon_png,
                                      const std::string& title, const std::vector<TrayItem>& items,
                                      OnItem on_item);
  ~Tray();

  // Writes a size x size RGBA image as a PNG file (the indicator needs a file).
  static bool write_icon(const std::filesystem::path& png, std::span<const std::uint8_t> rgba,
                         int size);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory
