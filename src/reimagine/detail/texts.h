// The failure texts of the re-imagine commands, spelled once.
#pragma once

#include <string_view>

#include "core/error.h"

namespace quillory::reimagine_detail {

// The name that errors of the generating command are filed under; get_reimagines and
// delete_reimagine pass their own names instead.
inline constexpr std::string_view kMethod = "reimagine";
// Shared by the steps after the service's reply where simply running the command again may help.
inline constexpr std::string_view kActionRetry = "Please try again";
inline constexpr std::string_view kActionPermissions =
    "Please check folder permissions and try again";

// Each entry holds three texts in order: what failed technically, what the user could not get, and
// what to do next. kActionRetryOrRestart comes from core/error.h.
inline constexpr ErrorTexts kEncodeFailed{"Failed to encode image", "Could not encode image",
                                          kActionRetryOrRestart};
inline constexpr ErrorTexts kSendFailed{"Failed to send request to reimagine service",
                                        "Could not connect to the image service",
                                        "Please check your internet connection and try again"};
inline constexpr ErrorTexts kParseFailed{
    "Failed to parse reimagine service response",
    "Received an invalid response from the image service",
    "The service may be experiencing issues - please try again later"};
// The reply's picture is decoded in two stages: this entry is for the base64 text, kImageFailed
// for the bytes it yields.
inline constexpr ErrorTexts kBase64Failed{"Failed to decode base64 image",
                                          "Could not decode the generated image", kActionRetry};
inline constexpr ErrorTexts kImageFailed{"Failed to parse image bytes",
                                         "Could not read the generated image", kActionRetry};
// Also covers a symbolic link at _reimagines or at the image id's folder, which fails the
// directory step.
inline constexpr ErrorTexts kDirectoryFailed{"Failed to create output directory",
                                             "Could not create the reimagine directory",
                                             kActionPermissions};
inline constexpr ErrorTexts kCreateFileFailed{
    "Failed to create output file", "Could not save the generated image", kActionPermissions};
// Shares its second text with kCreateFileFailed, but advises a retry rather than a look at folder
// permissions.
inline constexpr ErrorTexts kWriteWebpFailed{"Failed to write WebP image",
                                             "Could not save the generated image", kActionRetry};
inline constexpr ErrorTexts kPrepareInsertFailed{"Failed to prepare insert for reimagine metadata",
                                                 "Could not save reimagine metadata", kActionRetry};
inline constexpr ErrorTexts kInsertFailed{"Failed to insert reimagine metadata",
                                          "Could not store generated image info", kActionRetry};

// Covers only preparing the query; failures while stepping through or reading rows become
// database_operation_error in group_variants.
inline constexpr ErrorTexts kPrepareSelectFailed{"Failed to prepare select for reimagines",
                                                 "Could not get reimagines", kActionRetryOrRestart};
// Differs from kDeleteFailed only in the first text, which alone tells a statement that could not
// be prepared from one that failed when run.
inline constexpr ErrorTexts kPrepareDeleteFailed{
    "Failed to prepare delete for reimagine", "Could not delete reimagine", kActionRetryOrRestart};
inline constexpr ErrorTexts kDeleteFailed{"Failed to delete reimagine",
                                          "Could not delete reimagine", kActionRetryOrRestart};

}  // namespace quillory::reimagine_detail
