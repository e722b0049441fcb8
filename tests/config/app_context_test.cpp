/*
 * Builds the application context once and checks what it says about the product, its package, the
 * main window, the updater and the icon. Windows are looked up by label through the context, and
 * an unknown label gives a null pointer. The second half checks parse_semver on its own: first
 * which texts it accepts, then how the parsed values compare.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(AppContext, DescribesTheMainWindowAndProduct) {
  auto context = build_app_context();
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Quillory");
  EXPECT_EQ(context->config.version, "0.7.2");
  EXPECT_EQ(context->config.identifier, "com.lumbrast.client.app");
  EXPECT_EQ(context->package.name, "Quillory");
  const WindowConfig* main = context->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quillory");
  EXPECT_EQ(main->width, 1100);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->min_width, 1000);
  EXPECT_EQ(main->min_height, 700);
  EXPECT_EQ(context->window("other"), nullptr);
  // A release build names its server; a build without one has no endpoint
  // at all (never an empty address).
  EXPECT_LE(context->config.updater.endpoints.size(), 1u);
  for (const std::string& endpoint : context->config.updater.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  }
  EXPECT_EQ(context->config.updater.pubkey.size(), 152u);
  EXPECT_EQ(context->default_icon.size(), 4096u);
}

TEST(SemVer, ParsesAndOrders) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"0.7.2", true},  {"10.0.1-rc.1", true}, {"1.2.3+build", true},
               {"1.2", false},   {"1.2.3.4", false},    {"01.2.3", false},
               {"1.x.3", false}, {"1.2.3-", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
  // Parts compare as numbers: as text, "0.7.10" would sort before "0.7.2".
  EXPECT_LT(*parse_semver("0.7.2"), *parse_semver("0.7.10"));
  EXPECT_LT(*parse_semver("0.7.2"), *parse_semver("0.8.0"));
  // A pre-release ranks below its release, while text after a plus sign takes no part in equality.
  EXPECT_LT(*parse_semver("0.8.0-rc.1"), *parse_semver("0.8.0"));
  EXPECT_EQ(*parse_semver("0.7.2+abc"), *parse_semver("0.7.2"));
}

}  // namespace
}  // namespace quillory
