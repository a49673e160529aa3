/*
 * Splits an address with libcurl's URL parser into the pieces the host's rules compare. Both
 * parse_address and origin_of go through parse_handle, then fetch each component with part, which
 * copies libcurl's text into an owned string. A failed parse becomes an error text in the first
 * but an empty string in the second.
 */
#include "host/address.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/sha256.hpp"

namespace orlek::host {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// libcurl allocates the text it returns; the destructor releases it once part has copied it, and
// on the early return too.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// A component the address lacks and a failed lookup both give nullopt, so callers cannot tell them
// apart.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  CurlText value;
  if (curl_url_get(handle, which, &value.text, flags) != CURLUE_OK || value.text == nullptr) return std::nullopt;
  return std::string(value.text);
}

std::expected<UrlHandle, std::string> parse_handle(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  // Strict: no guessed scheme; any scheme is parsed, the rules decide which they accept.
  const auto code = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected("invalid address " + std::string(url) + ": " + curl_url_strerror(code));
  return handle;
}

}  // namespace

std::expected<ParsedAddress, std::string> parse_address(std::string_view url) {
  auto handle = parse_handle(url);
  if (!handle) return std::unexpected(std::move(handle.error()));
  ParsedAddress parsed;
  parsed.scheme = core::to_lower_ascii(part(handle->get(), CURLUPART_SCHEME).value_or(""));
  parsed.host = core::to_lower_ascii(part(handle->get(), CURLUPART_HOST).value_or(""));
  if (parsed.host.empty()) return std::unexpected("invalid address " + std::string(url) + ": no host");
  parsed.has_user_info =
      part(handle->get(), CURLUPART_USER).has_value() || part(handle->get(), CURLUPART_PASSWORD).has_value();
  // The flag supplies the scheme's own port when none is written, so https gives 443; with no
  // known default, port stays 0.
  if (auto port = part(handle->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    const long value = std::stol(*port);
    if (value > 0 && value <= 65535) parsed.port = static_cast<std::uint16_t>(value);
  }
  return parsed;
}

std::string origin_of(std::string_view url) {
  auto handle = parse_handle(url);
  if (!handle) return {};
  auto scheme = part(handle->get(), CURLUPART_SCHEME);
  auto host = part(handle->get(), CURLUPART_HOST);
  if (!scheme || !host) return {};
  std::string origin = core::to_lower_ascii(*scheme) + "://" + core::to_lower_ascii(*host);
  // Without the default-port flag, https with no port gets no suffix, while a written 443 is kept.
  if (auto port = part(handle->get(), CURLUPART_PORT)) origin += ":" + *port;
  return origin;
}

}  // namespace orlek::host
