/*
 * Builds a content server's tree on disk from `community.json` and the source folders, together
 * with an index of the paths, sizes and digests in it. `generate_sample` runs one `Generator` in a
 * scratch folder and then renames the results into place. Within it, `run` sets the order, because
 * later documents quote the programs, presets and mods made earlier. Contents are held in memory,
 * and sizes and digests are taken from the same bytes that are written out. Failures travel as
 * exceptions up to `generate_sample`, which returns their text.
 */
#include "sample_content.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "artwork.hpp"
#include "core/record.hpp"
#include "core/sha256.hpp"
#include "listing.hpp"
#include "picture.hpp"
#include "zip_archive.hpp"

namespace orlek::sample {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What the launcher's verification reads fully; every other listed file is checked for presence only.
const std::set<std::string> hashed_extensions = {"exe", "asi", "sf", "cs", "lua", "luac"};
// The stand-in launcher is padded to this size: the launch refuses a smaller one from a package.
constexpr std::size_t launcher_size = 1 << 20;
// The client package's samp.dll keeps this size whatever the build accepts in a game folder, so the
// package's digest (a build default) does not move with that setting.
constexpr std::size_t client_samp_dll_size = 1'466'368;
constexpr int background_width = 1129;
constexpr int background_height = 635;
// Only reported in the index; no step here writes a file of this name.
constexpr std::string_view launcher_arguments_file = "omp-launcher-args.txt";

// The whole content stays in memory, because the same bytes are hashed, packed and published by
// different steps.
struct GameFile {
  std::string path;  // relative, "/" separators
  std::string content;
};

// Opened as binary, so that the digest is that of the bytes on disk. A file that cannot be opened
// ends the generation by an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Makes the missing parent folders first, so callers can name a path in a folder that does not
// exist yet. An existing file is replaced.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_json(const fs::path& path, const Json& document) { write_file(path, core::to_pretty_text(document) + "\n"); }

// The parameter is an unsigned char because `std::tolower` must not be given a negative value,
// which a plain char above 127 could be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Without a slash the search gives `npos`, and adding 1 wraps to 0, so the whole path is the name.
// "cleo/Mod.LUA" gives "lua"; a name whose only dot comes first, as ".hidden", has no extension.
std::string extension_of(const std::string& path) {
  const auto name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  return lower(name.substr(dot + 1));
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// "excluded" (the game executable, which verification leaves to the launch), "hashed" or "presence".
std::string verification_kind(const std::string& path) {
  // Compares the whole path, in whatever letter case: a `gta_sa.exe` inside a subfolder is
  // "hashed" by its extension.
  if (lower(path) == "gta_sa.exe") return "excluded";
  return hashed_extensions.contains(extension_of(path)) ? "hashed" : "presence";
}

// Deterministic filler bytes that do not compress, behind a readable first line.
std::string filler(std::string_view label, std::size_t size, std::uint64_t seed) {
  std::string bytes = "ORLEK SAMPLE " + std::string(label) + "\n";
  Noise noise(seed);
  while (bytes.size() < size) bytes += static_cast<char>(noise.next() & 0xFF);
  // The label line counts towards `size` and is cut if it alone is longer, so the result has
  // exactly `size` bytes.
  bytes.resize(size);
  return bytes;
}

// Equal text gives an equal seed, so a filler seeded by its name changes only when its name, label
// or size does. The multiplication wraps at 64 bits, which unsigned arithmetic allows.
std::uint64_t seed_of(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// The padding lines begin with "#", which makes them comments to the shell; the script itself must
// end with a newline, or the first of them would join its last line.
std::string launcher_program(const fs::path& source) {
  std::string script = read_file(source / "programs" / "omp-launcher.sh");
  const std::string pad_line =
      "# ------------------------------------------------------------------------------------------ #\n";
  while (script.size() + pad_line.size() <= launcher_size) script += pad_line;
  // Fills what is left after the last whole padding line: "#" and the newline take two bytes and
  // dashes the rest, so 50 missing bytes become 48 dashes between them.
  script += "#" + std::string(launcher_size - script.size() - 2, '-') + "\n";
  return script;
}

std::string game_program(const fs::path& source) {
  auto bytes = bytes_from_listing(read_file(source / "programs" / "gta_sa.elf.txt"));
  if (!bytes) throw std::runtime_error("programs/gta_sa.elf.txt: " + bytes.error());
  // The literal is split because "\x7fE" would read the E as one more hexadecimal digit.
  if (!bytes->starts_with("\x7f" "ELF")) throw std::runtime_error("programs/gta_sa.elf.txt is not an ELF file");
  return *bytes;
}

// Every file below `folder`, by relative path in byte order.
std::vector<GameFile> files_below(const fs::path& folder) {
  // A folder that does not exist counts as empty, so a preset may name one without files.
  std::vector<GameFile> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({fs::relative(entry.path(), folder).generic_string(), read_file(entry.path())});
  }
  // Directory iteration has no fixed order; sorting keeps lists and archives the same from one run
  // to the next.
  std::sort(files.begin(), files.end(), [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
  return files;
}

// The digest and the size come from the content in memory, not from a file already published.
Json integrity_entry(const GameFile& file, bool critical) {
  return Json{{"path", file.path}, {"hash", core::sha256_hex(file.content)}, {"size", file.content.size()},
              {"critical", critical}};
}

// Holds the parsed `community.json` and the program bytes while the documents are made. Its steps
// write below `content_`, and `index` writes the stray files below `fixtures_`. Steps return what
// later documents must quote, such as URLs, digests and file lists.
class Generator {
 public:
  // Throws when `community.json` is missing or is not valid JSON, before anything is written.
  Generator(const GeneratorOptions& options, fs::path content, fs::path fixtures)
      : options_(options), content_(std::move(content)), fixtures_(std::move(fixtures)),
        community_(nlohmann::json::parse(read_file(options.source / "community.json"))),
        base_(options.content_server_url) {}

  // `programs` comes first, as `game` puts the programs it makes into every preset. The whitelist
  // needs the files of presets and mods, and the manifest needs the URLs and digests of finished
  // packages. `index` runs last, when all of these are known.
  Json run() {
    programs();
    const auto presets = game();
    const auto mods = mod_catalog();
    hash_whitelist(presets, mods);
    const auto cache = server_cache();
    const auto appearance = launcher_appearance();
    const auto carousel = dynamic_content();
    manifest(presets, appearance, carousel);
    return index(presets, mods, cache);
  }

 private:
  // Puts the slash in itself, so `document` has none in front; the same relative path then serves
  // for `publish`.
  std::string url(std::string_view document) const { return base_ + "/" + std::string(document); }

  void publish(std::string_view document, std::string_view bytes) { write_file(content_ / document, bytes); }

  // The launch's three packages and the programs they carry.
  void programs() {
    game_exe_ = game_program(options_.source);
    launcher_exe_ = launcher_program(options_.source);
    // Uses the same label and seed as the `samp.dll` of the client package below, so the shorter
    // of the two is the beginning of the longer; only the sizes are chosen separately.
    game_samp_dll_ = filler("samp.dll", options_.samp_dll_size, seed_of("samp.dll"));

    ZipArchive game_package;
    game_package.add("gta_sa.exe", game_exe_, ZipCompression::stored);
    publish("packages/gta_sa.zip", game_package.bytes());

    ZipArchive launcher_package;
    // The entry has an `.exe` name, but its content is the padded shell script.
    launcher_package.add("omp-launcher.exe", launcher_exe_, ZipCompression::deflate);
    publish("packages/omp-launcher.zip", launcher_package.bytes());

    // Stored entries only: the archive's digest is a build default and must not depend on zlib.
    ZipArchive client_package;
    client_package.add("omp-client.dll", filler("omp-client.dll", 64 * 1024, seed_of("omp-client.dll")),
                       ZipCompression::stored);
    client_package.add("samp.dll", filler("samp.dll", client_samp_dll_size, seed_of("samp.dll")),
                       ZipCompression::stored);
    // Kept in a member because `index` reports this archive's digest later.
    client_package_ = client_package.bytes();
    publish(client_package_document, client_package_);
  }

  // What one graphics preset passes on to the whitelist, the manifest and the index.
  // `package_size` is the size of the zip, `install_size` the sum of its files unpacked.
  struct Preset {
    std::string id;
    std::string integrity_url;
    std::string package_name;
    std::string package_url;
    std::string package_sha256;
    std::size_t package_size = 0;
    std::size_t install_size = 0;
    std::vector<GameFile> files;
  };

  // Compares exactly, letter case included, so the entries in `community.json` must be spelled as
  // the files' paths are.
  bool is_critical(const std::string& path) const {
    for (const auto& critical : community_["game"]["critical"]) {
      if (critical.get<std::string>() == path) return true;
    }
    return false;
  }

  // Gathers each preset's files, then writes its integrity list and its package from that one
  // sorted list, so both name the same files. The single files are published after the loop, once
  // for all presets.
  std::vector<Preset> game() {
    std::vector<Preset> presets;
    std::map<std::string, std::string> published;  // every preset's files share one file base
    for (const auto& description : community_["game"]["presets"]) {
      Preset preset;
      preset.id = description["id"].get<std::string>();
      // Every preset carries the three programs, whatever folders it names, so `programs` must
      // have filled these members already.
      preset.files = {{"gta_sa.exe", game_exe_}, {"omp-launcher.exe", launcher_exe_}, {"samp.dll", game_samp_dll_}};
      for (const auto& folder : description["folders"]) {
        auto files = files_below(options_.source / "game" / folder.get<std::string>());
        preset.files.insert(preset.files.end(), files.begin(), files.end());
      }
      // Sorted again after the folders are joined, so the order of entries does not depend on the
      // order in which the folders are named.
      std::sort(preset.files.begin(), preset.files.end(),
                [](const GameFile& a, const GameFile& b) { return a.path < b.path; });

      ZipArchive package;
      Json allowed = Json::array();
      for (const auto& file : preset.files) {
        // When the path is already taken, `emplace` leaves the first content in place and `at`
        // points to it. Equal content passes; different content must stop the run, because one URL
        // cannot serve both files.
        if (auto [at, fresh] = published.emplace(file.path, file.content); !fresh && at->second != file.content) {
          throw std::runtime_error("two presets hold different files at " + file.path);
        }
        allowed.push_back(integrity_entry(file, is_critical(file.path)));
        package.add(file.path, file.content, ZipCompression::deflate);
        // Counts unpacked sizes: files of 300 and 700 bytes add 1000, however small the zip
        // becomes.
        preset.install_size += file.content.size();
      }
      const auto integrity_document = "launcher-pc/integrity/" + preset.id + ".json";
      preset.integrity_url = url(integrity_document);
      write_json(content_ / integrity_document, Json{{"version", version()},
                                                     {"fileBaseUrl", url("launcher-pc/files")},
                                                     {"allowedFiles", allowed},
                                                     {"forbiddenFiles", community_["game"]["forbidden"]}});

      // Taken once, after the last file is added, so that the digest, the size and the published
      // archive describe the same bytes.
      const auto bytes = package.bytes();
      preset.package_name = "orlek-" + preset.id + ".zip";
      preset.package_url = url("launcher-pc/game/" + preset.package_name);
      preset.package_sha256 = core::sha256_hex(bytes);
      preset.package_size = bytes.size();
      publish("launcher-pc/game/" + preset.package_name, bytes);
      presets.push_back(std::move(preset));
    }
    // Reached only when no two presets disagree. Files shared by several presets are written once.
    for (const auto& [path, content] : published) publish("launcher-pc/files/" + path, content);
    return presets;
  }

  std::string version() const { return community_["game"]["version"].get<std::string>(); }

  struct Mod {
    std::string id;
    std::string name;
    std::vector<GameFile> files;
  };

  // `community_` is a plain `nlohmann::json`, whose objects are sorted by key, so the mods come in
  // the order of their ids and not in that of the file.
  std::vector<Mod> mod_catalog() {
    std::vector<Mod> mods;
    Json catalog_mods = Json::object();
    for (const auto& [id, description] : community_["mods"].items()) {
      Mod mod{id, description["name"].get<std::string>(), {}};
      Json files = Json::array();
      for (const auto& file : description["files"]) {
        const auto path = file["path"].get<std::string>();
        GameFile content{path, read_file(options_.source / "mods" / id / path)};
        // The source lies below the mod's id, but the published path leaves the id out. Paths must
        // therefore differ between mods, or a later mod's file would replace an earlier one.
        publish("launcher-pc/mods/" + path, content.content);
        // The digest is put in upper case here, unlike in the integrity lists, so a reader of both
        // has to compare without regard to letter case.
        files.push_back(Json{{"path", path},
                             {"hash", core::to_upper_ascii(core::sha256_hex(content.content))},
                             {"file_type", file["file_type"]},
                             {"size", content.content.size()}});
        // Moved only now, as the digest and the size above still read the content.
        mod.files.push_back(std::move(content));
      }
      catalog_mods[id] = Json{{"name", mod.name}, {"version", description["version"]}, {"files", files}};
      mods.push_back(std::move(mod));
    }
    write_json(content_ / "launcher-pc/mod.json",
               Json{{"version", "1.0.0"}, {"base_url", url("launcher-pc/mods")}, {"mods", catalog_mods}});
    return mods;
  }

  // Admits what verification would otherwise find stray in a good game folder: the game's plugins and
  // scripts that are not critical (the launch's second pass, over the critical files only, reports
  // every other hashed file as stray), the mods' plugins and scripts, and the community's extra
  // entries (written with other letter cases, as a community may write them).
  void hash_whitelist(const std::vector<Preset>& presets, const std::vector<Mod>& mods) {
    Json entries = Json::array();
    std::set<std::string> admitted;
    for (const auto& preset : presets) {
      for (const auto& file : preset.files) {
        // The two programs get no entry. `omp-launcher.exe` is named here because its extension
        // would make it "hashed"; `gta_sa.exe` is already "excluded" by its kind.
        const bool exempt = file.path == "gta_sa.exe" || file.path == "omp-launcher.exe";
        if (exempt || is_critical(file.path) || verification_kind(file.path) != "hashed") continue;
        // The path is enough to recognise a repeat, since `game` has refused presets with
        // different contents at one path.
        if (!admitted.insert(file.path).second) continue;
        // An entry holds the name without its folder, so "cleo/a.cs" is listed as "a.cs".
        entries.push_back(Json{{"fileName", base_name(file.path)}, {"hashes", Json::array({core::sha256_hex(file.content)})}});
      }
    }
    // Mod files do not pass through `admitted`: one that shares its path with a game file has a
    // content of its own and needs its own digest.
    for (const auto& mod : mods) {
      for (const auto& file : mod.files) {
        if (verification_kind(file.path) != "hashed") continue;
        entries.push_back(Json{{"fileName", base_name(file.path)}, {"hashes", Json::array({core::sha256_hex(file.content)})}});
      }
    }
    for (const auto& extra : community_["hashWhitelist"]) {
      // The content comes from `source`, while the entry's name comes from `fileName`; the two
      // names need not match.
      const auto content = read_file(options_.source / extra["source"].get<std::string>());
      entries.push_back(
          Json{{"fileName", extra["fileName"]}, {"hashes", Json::array({core::to_upper_ascii(core::sha256_hex(content))})}});
    }
    write_json(content_ / "launcher-pc/hash-whitelist.json", entries);
  }

  struct Cache {
    std::string folder_name;
    std::vector<GameFile> files;
  };

  // Makes up the server's cache files from the groups in `community.json`: their number, names and
  // folders are set there, their bytes and sizes follow from each path.
  Cache server_cache() {
    Cache cache;
    const auto& server = community_["server"];
    // The folder is named after the server, its address and port joined by a dot.
    cache.folder_name = server["ip"].get<std::string>() + "." + std::to_string(server["port"].get<int>());
    for (const auto& group : community_["cache"]["groups"]) {
      const int count = group["count"].get<int>();
      for (int n = 1; n <= count; ++n) {
        std::string number = std::to_string(n);
        // Pads to three digits: 7 becomes "007" and 12 becomes "012". The `min` keeps the unsigned
        // subtraction from going below zero, so 1000 stays as it is.
        number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
        const auto path = group["folder"].get<std::string>() + "/" + group["prefix"].get<std::string>() + number +
                          group["extension"].get<std::string>();
        const auto seed = seed_of(path);
        // The seed also sets the size, from 300 to 2999 bytes, so a file changes only when its
        // path does.
        cache.files.push_back({path, filler("cache file " + path, 300 + seed % 2700, seed)});
      }
    }
    std::sort(cache.files.begin(), cache.files.end(), [](const GameFile& a, const GameFile& b) { return a.path < b.path; });

    ZipArchive archive;
    Json files = Json::object();
    for (const auto& file : cache.files) {
      archive.add(file.path, file.content, ZipCompression::deflate);
      publish("launcher-pc/cache/files/" + file.path, file.content);
      // Entries are keyed by path and hold a size but no digest.
      files[file.path] = Json{{"size", file.content.size()}};
    }
    publish("launcher-pc/cache/cache.zip", archive.bytes());
    // This base URL ends with a slash, unlike `fileBaseUrl` in the integrity lists, so a path can
    // be appended to it directly.
    write_json(content_ / "launcher-pc/cache/integrity.json",
               Json{{"cacheBaseUrl", url("launcher-pc/cache/files/")}, {"files", files}});
    return cache;
  }

  Json launcher_appearance() {
    publish("launcher-pc/appearance/background.png", background_png(background_width, background_height));
    publish("launcher-pc/appearance/music.wav", music_wav());
    // The names must repeat those published just above, since nothing else ties the URLs to the
    // files.
    return Json{{"backgroundImgUrl", url("launcher-pc/appearance/background.png")},
                {"backgroundMusicUrl", url("launcher-pc/appearance/music.wav")}};
  }

  Json dynamic_content() {
    Json items = Json::array();
    int index = 0;
    for (const auto& card : community_["carousel"]) {
      const auto id = std::to_string(card["id"].get<int>());
      const auto title = card["title"].get<std::string>();
      // The picture follows the card's place in the list, while the file names carry its id. Ids
      // must differ, or two cards would share one page and one picture.
      publish("launcher-pc/news/card-" + id + ".png", thumbnail_png(index++));
      publish("launcher-pc/news/" + id + ".html",
              "<!doctype html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>" + title +
                  "</title></head>\n<body><h1>" + title + "</h1><p>Tin tức của cộng đồng mẫu Orlek.</p></body></html>\n");
      Json item{{"id", card["id"]}, {"url", url("launcher-pc/news/" + id + ".html")},
                {"thumbnail", url("launcher-pc/news/card-" + id + ".png")}};
      // A card without a duration gets no such key, rather than a null.
      if (card.contains("duration")) item["duration"] = card["duration"];
      item["title"] = title;
      items.push_back(item);
    }
    return Json{{"carouselItems", items}};
  }

  // Joins the results of the earlier steps into the one document that points to the others. It
  // computes no digest or size itself; those come from the presets.
  void manifest(const std::vector<Preset>& presets, const Json& appearance, const Json& carousel) {
    const auto& game = community_["game"];
    Json graphics = Json::array();
    Json packages = Json::array();
    for (std::size_t i = 0; i < presets.size(); ++i) {
      // The same position is the same preset, because `game` makes one for each description and
      // keeps their order. Skipping a description there would shift names against packages here.
      const auto& description = game["presets"][i];
      const auto& preset = presets[i];
      graphics.push_back(Json{{"id", preset.id},
                              {"name", description["name"]},
                              {"description", description["description"]},
                              {"isDefault", description["isDefault"]},
                              {"integrityDataUrl", preset.integrity_url},
                              {"installSizeBytes", preset.install_size},
                              {"downloadSize", preset.package_size},
                              {"requirements", {{"recommendedRam", description["recommendedRam"]}}}});
      packages.push_back(Json{{"graphicsPresetId", preset.id},
                              {"url", preset.package_url},
                              {"hash_sha256", preset.package_sha256},
                              {"name", preset.package_name},
                              {"size_bytes", preset.package_size}});
    }
    const auto& server = community_["server"];
    // In nested braces, nlohmann reads a list made only of pairs that start with a string as an
    // object, so `versioning` becomes an object with the key `latest`.
    Json document{
        {"game",
         {{"id", game["id"]},
          {"versioning", {{"latest", version()}}},
          {"graphicsPresets", graphics},
          {"downloadPackages", packages},
          {"cacheUrl", url("launcher-pc/cache/cache.zip")},
          {"integrityCacheUrl", url("launcher-pc/cache/integrity.json")},
          {"serverInfo", {{"ip", server["ip"]}, {"port", server["port"]}, {"password", server["password"]}}},
          {"gtaExeUrl", url("packages/gta_sa.zip")},
          {"ompLauncherUrl", url("packages/omp-launcher.zip")},
          {"fileHashWhitelistUrl", url("launcher-pc/hash-whitelist.json")}}},
        {"launcherAppearance", appearance},
        {"dynamicContent", carousel}};
    write_json(content_ / "launcher-pc/manifest.json", document);
  }

  // What the tests need to know of the content, so no road hard-codes a digest or a path.
  Json index(const std::vector<Preset>& presets, const std::vector<Mod>& mods, const Cache& cache) {
    Json preset_entries = Json::array();
    for (const auto& preset : presets) {
      Json files = Json::array();
      for (const auto& file : preset.files) {
        files.push_back(Json{{"path", file.path},
                             {"kind", verification_kind(file.path)},
                             {"critical", is_critical(file.path)},
                             {"size", file.content.size()},
                             {"sha256", core::sha256_hex(file.content)}});
      }
      preset_entries.push_back(Json{{"id", preset.id},
                                    {"integrityDataUrl", preset.integrity_url},
                                    {"package",
                                     {{"name", preset.package_name},
                                      {"url", preset.package_url},
                                      {"size", preset.package_size},
                                      {"sha256", preset.package_sha256}}},
                                    {"files", files}});
    }
    Json mod_entries = Json::array();
    for (const auto& mod : mods) {
      Json files = Json::array();
      for (const auto& file : mod.files) {
        files.push_back(Json{{"path", file.path},
                             {"size", file.content.size()},
                             {"sha256", core::sha256_hex(file.content)},
                             {"url", url("launcher-pc/mods/" + file.path)}});
      }
      mod_entries.push_back(Json{{"id", mod.id}, {"name", mod.name}, {"files", files}});
    }
    Json fixtures = Json::array();
    for (const auto& fixture : community_["strayFixtures"]) {
      const auto path = fixture["path"].get<std::string>();
      const auto content = read_file(options_.source / fixture["source"].get<std::string>());
      // Written beside the content and not below it, so these files are not part of the document
      // root.
      write_file(fixtures_ / path, content);
      // `file` still points into the scratch folder here; `generate_sample` puts the final path in
      // after the swap.
      fixtures.push_back(Json{{"path", path},
                              {"file", (fixtures_ / path).string()},
                              {"sha256", core::sha256_hex(content)},
                              {"whitelisted", whitelisted(path, content)},
                              {"forbidden", forbidden(path)}});
    }
    Json cache_files = Json::array();
    for (const auto& file : cache.files) cache_files.push_back(Json{{"path", file.path}, {"size", file.content.size()}});
    const auto& server = community_["server"];
    return Json{
        {"contentServerUrl", base_},
        {"documentRoot", content_.string()},
        {"manifestUrl", url("launcher-pc/manifest.json")},
        {"gameId", community_["game"]["id"]},
        {"version", version()},
        {"presets", preset_entries},
        {"forbiddenFiles", community_["game"]["forbidden"]},
        {"strayFixtures", fixtures},
        {"mods", mod_entries},
        {"cache",
         {{"url", url("launcher-pc/cache/cache.zip")},
          {"integrityUrl", url("launcher-pc/cache/integrity.json")},
          {"folderName", cache.folder_name},
          {"files", cache_files}}},
        {"server", server},
        {"programs",
         {{"gtaSaExeSha256", core::sha256_hex(game_exe_)},
          {"ompLauncherExeSha256", core::sha256_hex(launcher_exe_)},
          {"mpOpenLauncherZipSha256", core::sha256_hex(client_package_)},
          {"sampDllSize", options_.samp_dll_size},
          {"launcherArgumentsFile", launcher_arguments_file}}},
        {"gamePackageRoute", "/launcher-pc/game/"}};
  }

  // The name is compared without regard to case or folder, the content byte by byte. Both must
  // match: a whitelisted name with other content gives false.
  bool whitelisted(const std::string& path, const std::string& content) const {
    for (const auto& extra : community_["hashWhitelist"]) {
      // The name is tested first, so the source is read again only for an entry that could match.
      if (lower(extra["fileName"].get<std::string>()) == lower(base_name(path)) &&
          read_file(options_.source / extra["source"].get<std::string>()) == content) {
        return true;
      }
    }
    return false;
  }

  // Compares the whole path with its letter case, unlike `whitelisted`, which looks at the name
  // alone.
  bool forbidden(const std::string& path) const {
    for (const auto& entry : community_["game"]["forbidden"]) {
      if (entry.get<std::string>() == path) return true;
    }
    return false;
  }

  // A reference, so the options must outlive the generator.
  const GeneratorOptions& options_;
  fs::path content_;
  fs::path fixtures_;
  nlohmann::json community_;
  std::string base_;
  // This member and the three after it are empty until `programs` has run.
  std::string game_exe_;
  std::string launcher_exe_;
  std::string game_samp_dll_;
  std::string client_package_;
};

}  // namespace

// If generation fails, the previous content, fixtures and index are still in place, because
// nothing outside the scratch folder has been touched by then. Standard exceptions come back as
// error text.
std::expected<void, std::string> generate_sample(const GeneratorOptions& options) {
  try {
    // Generated aside and swapped in, so a running server never serves half a tree.
    const auto fresh = options.output / ".generating";
    // Clears what an interrupted run may have left, which would otherwise be mixed into the new
    // tree.
    fs::remove_all(fresh);
    auto index = Generator(options, fresh / "content", fresh / "fixtures").run();
    for (const auto* part : {"content", "fixtures"}) {
      // The old folder is moved aside first, because a directory cannot be renamed onto one that
      // still has files. It is deleted only once the new one has its name.
      const auto old = options.output / (std::string(".old-") + part);
      fs::remove_all(old);
      // On a first run there is no old folder to move.
      if (fs::exists(options.output / part)) fs::rename(options.output / part, old);
      fs::rename(fresh / part, options.output / part);
      fs::remove_all(old);
    }
    fs::remove_all(fresh);
    // The index names the final places of the content.
    index["documentRoot"] = (options.output / "content").string();
    // Each path is built again from the fixture's relative `path`, the part that does not depend
    // on where the tree was made.
    for (auto& fixture : index["strayFixtures"]) {
      fixture["file"] = (options.output / "fixtures" / fixture["path"].get<std::string>()).string();
    }
    // Written last, so a new index appears only after both folders are in place.
    write_json(options.output / "sample-index.json", index);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace orlek::sample
