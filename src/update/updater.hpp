// The self-updater's network side: the check of the release document and the download of the update,
// whose minisign signature is verified before the caller gets a byte of it.
//
// Only HTTPS is spoken: every address (the release document, the update, and every redirect) passes
// the address policy before it is asked. Every
// request has a connect and a low-speed time-out, so a server that stops answering cannot hold the
// page's splash screen for ever; the check has a total limit as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/settings.hpp"
#include "update/release_document.hpp"

namespace orlek::update {

struct UpdaterSettings {
  // The address of the release document; none configured means that this build has no updates.
  std::string endpoint{};
  // The base64 text of the minisign public-key file that every update must be signed with.
  std::string public_key{};
  // The running program's version.
  std::string current_version{};
  // What the program was packaged as ("MSI"); its platform entry is preferred.
  std::string installer_kind{};
  // The operating system and processor of this build, as release documents name them.
  std::string target = "linux-x86_64";
};

struct UpdaterLimits {
  std::chrono::milliseconds check_timeout{60'000};
  core::LowSpeedLimit low_speed{.bytes_per_second = 1, .duration = std::chrono::seconds(30)};
  std::size_t document_cap = 1024 * 1024;
  // The update is held in memory until its signature is verified.
  std::size_t update_cap = 256 * 1024 * 1024;
};

// Decides whether an address may be used; the failure is the text the caller sees.
using AddressPolicy = std::function<std::expected<void, std::string>(std::string_view url)>;

// The policy of the product: a well-formed https address.
std::expected<void, std::string> require_https(std::string_view url);

struct AvailableUpdate {
  std::string version{};
  std::optional<std::string> date{};
  std::optional<std::string> body{};
  ReleaseArtefact artefact{};
};

// What the download reports while it runs, in this order: started once the response head arrived
// (with its Content-Length when it had one), progress for every chunk, finished when the body is
// complete (before the signature is checked).
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started{};
  std::function<void(std::size_t chunk_length)> progress{};
  std::function<void()> finished{};
};

class Updater {
 public:
  Updater(UpdaterSettings settings, core::HttpClient client, UpdaterLimits limits = {},
          AddressPolicy policy = require_https);

  // The build's updater: endpoint and key from the settings, this program's version and installer kind,
  // fetching with the application's client (a client that could not be made is the updater's failure).
  static std::expected<Updater, std::string> create(const core::Settings& settings,
                                                    const core::HttpClientResult& client);

  // The release the document names when it is strictly newer than the running version, none otherwise
  // (also when no endpoint is configured).
  [[nodiscard]] std::expected<std::optional<AvailableUpdate>, std::string> check() const;

  // The update's bytes, once their signature has been verified with the configured key.
  [[nodiscard]] std::expected<std::vector<std::byte>, std::string> download(const AvailableUpdate& update,
                                                                            const DownloadObserver& observer) const;

 private:
  // Lets the client follow a redirect only to an address the policy admits.
  [[nodiscard]] std::function<bool(std::string_view)> redirect_check() const;

  UpdaterSettings settings_;
  core::HttpClient client_;
  UpdaterLimits limits_;
  AddressPolicy policy_;
};

}  // namespace orlek::update
