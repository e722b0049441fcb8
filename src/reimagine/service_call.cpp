/*
 * Posts the request body as JSON to the service and parses its answer. A transport failure and an
 * error status share kSendFailed and differ in message, while an unreadable body gives
 * kParseFailed.
 */
#include "reimagine/detail/service_call.h"

#include "platform/http/http.h"
#include "reimagine/detail/texts.h"

namespace quillory::reimagine_detail {

Result<GetReimagineResponse> request_variant(const GetReimagineBody& body,
                                             const ContextMap& context) {
  // The header goes out even with an empty key: the service answers for it.
  const http::Header key_header{"x-app-key", get_app_key()};
  http::Options options;
  options.connect_timeout = kConnectTimeout;
  // Equal to the whole limit, so a quiet spell while the service works does not end the call
  // sooner.
  options.low_speed_time = kTotalTimeout;
  options.total_timeout = kTotalTimeout;
  auto response =
      http::post_json(get_server_url() + "/reimagine", write_body(body), {&key_header, 1}, options);
  if (!response) {
    return std::unexpected(to_app_error(response.error().message, kMethod, context, kSendFailed));
  }
  // An answer with an error status is still a response, so it is caught here before its body
  // reaches the parser.
  if (response->status >= 400) {
    return std::unexpected(to_app_error("HTTP status " + std::to_string(response->status), kMethod,
                                        context, kSendFailed));
  }
  auto reply = read_get_reimagine_response(response->body);
  if (!reply) return std::unexpected(to_app_error(reply.error(), kMethod, context, kParseFailed));
  return std::move(*reply);
}

}  // namespace quillory::reimagine_detail
