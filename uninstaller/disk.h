// The disk's answers to what the uninstall decisions ask (UninstallQuestions
// in uninstaller/decisions.h), read from the disk and the registry without
// changing either. The engine's actions and a preview of an uninstall both
// take them from here, so that both are told the same and decide the same.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "quarvel/quarvel.h"
#include "uninstaller/decisions.h"

class DiskAnswers final : public UninstallQuestions {
 public:
  bool writable(const char *path) override;
  bool writable_beside(const char *path) override;
  bool others_installed(const char *name) override;
  std::unordered_map<std::string, std::string> recorded_by_others(
      const std::vector<std::string> &paths, const char *manifest) override;
  bool is_deployed_script(const char *path, registry_product *product) override;
  bool may_exist(const char *path) override;
  bool changed_since_recorded(const char *path, const unsigned char *digest) override;
  bool original_changed(registry_entry *entry) override;
};

// Actions whose questions the disk answers (through DiskAnswers); the
// engine's and a preview's actions derive from it.
class DiskAnsweredActions : public UninstallActions {
 public:
  bool writable(const char *path) override { return disk_.writable(path); }
  bool writable_beside(const char *path) override { return disk_.writable_beside(path); }
  bool others_installed(const char *name) override { return disk_.others_installed(name); }
  std::unordered_map<std::string, std::string> recorded_by_others(
      const std::vector<std::string> &paths, const char *manifest) override {
    return disk_.recorded_by_others(paths, manifest);
  }
  bool is_deployed_script(const char *path, registry_product *product) override {
    return disk_.is_deployed_script(path, product);
  }
  bool may_exist(const char *path) override { return disk_.may_exist(path); }
  bool changed_since_recorded(const char *path, const unsigned char *digest) override {
    return disk_.changed_since_recorded(path, digest);
  }
  bool original_changed(registry_entry *entry) override { return disk_.original_changed(entry); }

 private:
  DiskAnswers disk_;
};
