#pragma once
// A Platform whose answers a test sets: a registry of maps, a set of existing paths, canned outputs.

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::testing {

namespace fs = std::filesystem;

class FakePlatform : public platform::Platform {
 public:
  using Hive = platform::RegistryHive;
  using View = platform::RegistryView;

  std::optional<fs::path> roamingAppDataDir;
  std::map<std::string, std::string> environment;
  std::set<std::string> existingPaths;  // path texts; parents are not implied
  std::optional<std::string> taskListing;
  fs::path tempDir;
  std::vector<std::optional<fs::path>> pickedFolders;  // answers of successive pickFolder calls
  std::vector<platform::FontFile> fonts;
  bool refuseThreads = false;  // as a system out of threads

  // Everything the program asked of the seam, for tests that check calls.
  std::vector<std::string> registryReads;
  std::vector<std::string> openedFolders;
  std::vector<std::string> openedUrls;
  int processListings = 0;
  int pickerCalls = 0;

  // Registry keys and value names compare case-insensitively, as on Windows.
  void setRegistry(Hive hive, View view, std::string_view key, std::string_view value, std::string data) {
    registry_[{hive, view, text::toLowerAscii(key), text::toLowerAscii(value)}] = std::move(data);
  }
  void addPath(const fs::path& path) { existingPaths.insert(platform::pathToText(path)); }

  std::optional<fs::path> roamingAppData() override { return roamingAppDataDir; }
  std::optional<std::string> environmentVariable(std::string_view name) override {
    const auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> readRegistryString(Hive hive, View view, std::string_view key,
                                                std::string_view value) override {
    registryReads.push_back(std::string(key) + "|" + std::string(value));
    const auto it = registry_.find({hive, view, text::toLowerAscii(key), text::toLowerAscii(value)});
    if (it == registry_.end()) return std::nullopt;
    return it->second;
  }
  fs::path windowsPath(std::string_view text) override { return platform::pathFromText(text); }
  bool pathExists(const fs::path& path) override {
    return existingPaths.count(platform::pathToText(path)) != 0;
  }
  std::optional<std::string> processListing(std::string_view) override {
    ++processListings;
    return taskListing;
  }
  fs::path temporaryDirectory() override { return tempDir; }
  std::optional<fs::path> pickFolder(std::string_view) override {
    if (pickerCalls >= static_cast<int>(pickedFolders.size())) return std::nullopt;
    return pickedFolders[pickerCalls++];
  }
  void openFolder(const fs::path& folder) override { openedFolders.push_back(platform::pathToText(folder)); }
  void openUrl(std::string_view url) override { openedUrls.emplace_back(url); }
  std::vector<platform::FontFile> cjkFontCandidates() override { return fonts; }
  bool startThread(std::function<void()> work) override {
    return !refuseThreads && Platform::startThread(std::move(work));
  }

 private:
  std::map<std::tuple<Hive, View, std::string, std::string>, std::string> registry_;
};

}  // namespace vexto::testing
