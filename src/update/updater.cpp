#include "update/updater.hpp"

#include <utility>

#include "config/application.hpp"
#include "core/sha256.hpp"
#include "update/minisign.hpp"
#include "update/semantic_version.hpp"

namespace orlek::update {
namespace {

bool is_success(int status) { return status >= 200 && status < 300; }

std::string transfer_failure(std::string_view what, std::string_view url, const core::HttpError& error) {
  return std::string(what) + " could not be fetched from " + std::string(url) + ": " + error.message;
}

}  // namespace

std::expected<void, std::string> require_https(std::string_view url) {
  if (auto valid = core::check_http_url(url); !valid) return valid;
  const std::string scheme = core::to_lower_ascii(url.substr(0, url.find(':')));
  if (scheme != "https") return std::unexpected("the updater only uses https, not " + std::string(url));
  return {};
}

Updater::Updater(UpdaterSettings settings, core::HttpClient client, UpdaterLimits limits, AddressPolicy policy)
    : settings_(std::move(settings)), client_(std::move(client)), limits_(limits), policy_(std::move(policy)) {}

std::expected<Updater, std::string> Updater::create(const core::Settings& settings) {
  auto client = core::HttpClient::create();
  if (!client) return std::unexpected(client.error());
  return Updater(UpdaterSettings{.endpoint = settings.updater_endpoint,
                                 .public_key = settings.updater_pubkey,
                                 .current_version = std::string(config::product_version),
                                 .installer_kind = std::string(config::installer_kind)},
                 std::move(*client));
}

std::function<bool(std::string_view)> Updater::redirect_check() const {
  return [policy = policy_](std::string_view next_url) { return policy(next_url).has_value(); };
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  if (settings_.endpoint.empty()) return std::nullopt;
  const std::string& url = settings_.endpoint;
  if (auto allowed = policy_(url); !allowed) return std::unexpected(allowed.error());
  const auto current = parse_semantic_version(settings_.current_version);
  if (!current) return std::unexpected("the running version cannot be compared: " + current.error());

  auto response = client_.fetch({.url = url,
                                 .total_timeout = limits_.check_timeout,
                                 .low_speed = limits_.low_speed,
                                 .allow_redirect = redirect_check()},
                                limits_.document_cap);
  if (!response) return std::unexpected(transfer_failure("the release document", url, response.error()));
  if (!is_success(response->head.status)) {
    return std::unexpected("the release document could not be fetched from " + url + ": " +
                           core::status_line_text(response->head.status));
  }

  auto document = core::decode_document<ReleaseDocument>(response->body);
  if (!document) return std::unexpected("the release document could not be read: " + document.error());
  const auto offered = parse_semantic_version(document->version);
  if (!offered) return std::unexpected("the release document could not be read: " + offered.error());
  if (compare_precedence(*offered, *current) != std::strong_ordering::greater) return std::nullopt;

  const auto keys = platform_keys(settings_.target, settings_.installer_kind);
  auto artefact = find_artefact(*document, keys);
  if (!artefact) return std::unexpected(artefact.error());
  return AvailableUpdate{.version = document->version,
                         .date = document->pub_date,
                         .body = document->notes,
                         .artefact = std::move(*artefact)};
}

std::expected<std::vector<std::byte>, std::string> Updater::download(const AvailableUpdate& update,
                                                                     const DownloadObserver& observer) const {
  if (settings_.public_key.empty()) {
    return std::unexpected(std::string("the update cannot be verified: no public key is configured"));
  }
  const auto key = decode_public_key(settings_.public_key);
  if (!key) return std::unexpected("the update cannot be verified: " + key.error());
  const std::string& url = update.artefact.url;
  if (auto allowed = policy_(url); !allowed) return std::unexpected(allowed.error());

  std::vector<std::byte> content;
  // A refusal of the handlers below, which is the whole story of the failure.
  std::optional<std::string> refusal;
  const auto refuse = [&refusal](std::string text) -> core::HandlerVerdict {
    refusal = text;
    return std::unexpected(std::move(text));
  };
  const std::string too_large = "the update is larger than " + std::to_string(limits_.update_cap) + " bytes";
  core::HttpHandlers handlers{
      .on_head = [&](const core::HttpResponseHead& head) -> core::HandlerVerdict {
        if (!is_success(head.status)) {
          return refuse("the update could not be fetched from " + url + ": " + core::status_line_text(head.status));
        }
        if (head.content_length && *head.content_length > limits_.update_cap) return refuse(too_large);
        if (head.content_length) content.reserve(static_cast<std::size_t>(*head.content_length));
        if (observer.started) observer.started(head.content_length);
        return core::Flow::proceed;
      },
      .on_chunk = [&](std::span<const std::byte> chunk) -> core::HandlerVerdict {
        if (chunk.size() > limits_.update_cap - content.size()) return refuse(too_large);
        content.insert(content.end(), chunk.begin(), chunk.end());
        if (observer.progress) observer.progress(chunk.size());
        return core::Flow::proceed;
      },
  };
  auto sent = client_.send({.url = url, .low_speed = limits_.low_speed, .allow_redirect = redirect_check()}, handlers);
  if (!sent) return std::unexpected(refusal ? *refusal : transfer_failure("the update", url, sent.error()));
  if (observer.finished) observer.finished();

  if (auto verified = verify_signature(content, update.artefact.signature, *key); !verified) {
    return std::unexpected("the update was refused: " + verified.error());
  }
  return content;
}

}  // namespace orlek::update
