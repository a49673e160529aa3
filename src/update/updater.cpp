/*
 * Checks a release document for a newer version and downloads the update it names. These are two
 * separate calls: check() yields an AvailableUpdate, which the caller hands to download(), and the
 * address in it is put to the policy there, not in check(). Both calls use the same client, limits
 * and policy and return their failures as text. The downloaded bytes stay in memory and leave
 * download() only once the signature holds.
 */
#include "update/updater.hpp"

#include <utility>

#include "config/application.hpp"
#include "core/sha256.hpp"
#include "core/transfer.hpp"
#include "update/minisign.hpp"
#include "update/semantic_version.hpp"

namespace orlek::update {
namespace {

std::string transfer_failure(std::string_view what, std::string_view url, const core::TransferFailure& failure) {
  return std::string(what) + " could not be fetched from " + std::string(url) + ": " + core::describe(failure);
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

std::expected<Updater, std::string> Updater::create(const core::Settings& settings,
                                                    const core::HttpClientResult& client) {
  if (!client) return std::unexpected(client.error());
  // The target, the limits and the policy keep their defaults, so require_https applies.
  return Updater(UpdaterSettings{.endpoint = settings.updater_endpoint,
                                 .public_key = settings.updater_pubkey,
                                 .current_version = std::string(config::product_version),
                                 .installer_kind = std::string(config::installer_kind)},
                 *client);
}

std::function<bool(std::string_view)> Updater::redirect_check() const {
  // The policy is captured by value, so the returned function does not depend on this Updater
  // staying alive. The policy's failure text is dropped: a refused redirect is just false.
  return [policy = policy_](std::string_view next_url) { return policy(next_url).has_value(); };
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  if (settings_.endpoint.empty()) return std::nullopt;
  const std::string& url = settings_.endpoint;
  // The redirect check covers only the addresses that follow, so the first one is asked about
  // here.
  if (auto allowed = policy_(url); !allowed) return std::unexpected(allowed.error());
  // The running version is read before the request, so one that does not parse fails without
  // network traffic.
  const auto current = parse_semantic_version(settings_.current_version);
  if (!current) return std::unexpected("the running version cannot be compared: " + current.error());

  core::StatusCheck status;
  core::MemorySink body(limits_.document_cap);
  auto received = core::download(client_,
                                 {.url = url,
                                  .total_timeout = limits_.check_timeout,
                                  .low_speed = limits_.low_speed,
                                  .allow_redirect = redirect_check()},
                                 body, {&status});
  if (!received) return std::unexpected(transfer_failure("the release document", url, received.error()));

  auto document = core::decode_document<ReleaseDocument>(body.body());
  if (!document) return std::unexpected("the release document could not be read: " + document.error());
  const auto offered = parse_semantic_version(document->version);
  if (!offered) return std::unexpected("the release document could not be read: " + offered.error());
  // Equal precedence is no update: with "1.1.2" running, "1.1.2+7" gives nullopt. This comes
  // before the platform lookup, so a document that is not newer does not fail for lacking this
  // platform.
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
  // Without a key nothing could be verified, so the call ends before a request is made, as it does
  // for a key that does not decode.
  if (settings_.public_key.empty()) {
    return std::unexpected(std::string("the update cannot be verified: no public key is configured"));
  }
  const auto key = decode_public_key(settings_.public_key);
  if (!key) return std::unexpected("the update cannot be verified: " + key.error());
  const std::string& url = update.artefact.url;
  if (auto allowed = policy_(url); !allowed) return std::unexpected(allowed.error());

  core::StatusCheck status;
  core::BasicMemorySink<std::vector<std::byte>> content(limits_.update_cap);
  const core::TransferObserver progress{
      .on_head =
          [&](const core::HttpResponseHead& head) {
            if (observer.started) observer.started(head.content_length);
          },
      .on_chunk =
          [&](std::size_t length) {
            if (observer.progress) observer.progress(length);
          },
  };
  // Unlike check(), this sets no total time-out: a long download may go on as long as it stays
  // above the low-speed limit.
  auto received =
      core::download(client_, {.url = url, .low_speed = limits_.low_speed, .allow_redirect = redirect_check()}, content,
                     {&status}, progress);
  if (!received) {
    // An overrun of the cap is told apart from a network failure so that the message can name the
    // limit, 268435456 bytes by default.
    if (std::holds_alternative<core::BodyOverrun>(received.error())) {
      return std::unexpected("the update is larger than " + std::to_string(limits_.update_cap) + " bytes");
    }
    return std::unexpected(transfer_failure("the update", url, received.error()));
  }
  if (observer.finished) observer.finished();

  // The signature covers the complete body, which is why the bytes are collected first and not
  // passed on chunk by chunk.
  if (auto verified = verify_signature(content.body(), update.artefact.signature, *key); !verified) {
    return std::unexpected("the update was refused: " + verified.error());
  }
  return content.take();
}

}  // namespace orlek::update
