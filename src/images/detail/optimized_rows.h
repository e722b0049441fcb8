// The rows of a file the optimiser rewrote (internal to images).
//
// Library folders may nest (P and P/Trips): one file then has a row in
// each, on one path. The optimiser works for one folder, but the file it
// moves is every folder's: every visible row on the source's path follows
// the WebP in the write of the optimising folder's own row, so no folder is
// left with a row on a path that is gone (to be removed a minute later with
// its favourites and collections while the WebP comes in as a new row).
//
// That write and the files agree at all times: when it fails, the disk is put
// back as it was (write_or_put_back); when the program was killed between
// the files and the write, the WebP arriving without a row takes the row
// waiting on its original (take_stranded_row, optimize_recovery.cpp).
//
// Thread-safety: reentrant; carry_other_rows runs on its caller's
// connection inside its write transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/error.h"
#include "images/detail/optimize.h"
#include "media/file_hash.h"

namespace quillory {

// The file an optimisation left, as the rows that follow it store it.
struct RewrittenFile {
  std::string from;         // the source's path: where the rows are
  std::string source_hash;  // the content the optimiser read; empty when unknown
  std::string to;           // the WebP's path (`from` when it took its name)
  std::int64_t modified = 0;
  const StampedHash* hashed = nullptr;  // the WebP's hash, stamp and link target
};

// Inside the write of folder `folder_id`'s own row: every visible row of
// another folder on `file.from` takes the WebP (path, hash, date, stamp,
// device, inode, link target, optimised). Each drops its vector, which
// shows the file it no longer names, for its folder's post-processing to
// ask again; faces stay where the row's content was the source's (the same
// picture re-encoded) and follow the folder's rule where it was not. A
// folder that already has a visible row on `file.to` keeps both as they are
// for its own watcher to sort out.
Status carry_other_rows(const Connection& connection, const RewrittenFile& file,
                        std::int64_t folder_id, std::string_view method, const ContextMap& context);

// Runs `body` in one write transaction of its own; when the write did not
// commit, puts `file` back (OptimizedFile::put_back), so the rows and the
// disk keep agreeing. A failed put-back's Error (it says where the files
// are) is answered in place of the write's.
template <class Body>
auto write_or_put_back(OptimizedFile& file, const TransactionTexts& texts,
                       const ContextMap& context, Body&& body)
    -> std::invoke_result_t<Body&, const Connection&> {
  bool committed = false;
  auto written = with_connection([&](const Connection& connection) {
    auto result = in_write_transaction(connection, texts, context, body);
    committed = result.has_value();
    return result;
  });
  if (written || committed) return written;
  if (auto back = file.put_back(context); !back) return std::unexpected(back.error());
  return written;
}

// A WebP at `path` of folder `folder_id` without a row there: when an
// optimisation killed before its write left it, the folder's row on its
// source (whose file is gone, and whose content is what "_original" keeps
// under the source's name with the WebP's date) takes it, as that write
// would have; its id when one did, nullopt when there is none.
Result<std::optional<std::int64_t>> take_stranded_row(const std::string& path,
                                                      std::int64_t folder_id,
                                                      const StampedHash& hashed,
                                                      const ContextMap& context);

}  // namespace quillory
