// The disk's answers to what the uninstall decisions ask (UninstallQuestions
// in uninstaller/decisions.h), read from the disk and the registry without
// changing either. The engine's actions and a preview of an uninstall both
// take them from here, so that both are told the same and decide the same.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/messages.h"
#include "support/tree_remove.h"
#include "uninstaller/decisions.h"

class DiskAnswers final : public UninstallQuestions {
 public:
  bool writable(const char *path) override;
  bool writable_beside(const char *path) override;
  bool others_installed(const char *name) override;
  std::unordered_map<std::string, OtherRecords> recorded_by_others(
      const std::vector<std::string> &paths, const char *manifest) override;
  bool is_deployed_script(const char *path, registry_product *product) override;
  bool may_exist(const char *path) override;
  bool changed_since_recorded(const char *path, const unsigned char *digest) override;
  bool original_changed(registry_entry *entry) override;
  bool can_move_back(registry_entry *entry, const char *moved) override;
};

// Looks, in the moment before the removal takes a file away, whether its
// content had changed since it was recorded: a stat through the removal's
// own walk, and a reading only when the stamp differs. With `held`,
// what the reading says waits there (a helper thread's look) and a failed
// allocation leaves the file unnamed rather than ending the thread.
class ChangeCheck final : public quarvel::TreeRemover::Inspector {
 public:
  ChangeCheck(const char *path, const UninstallActions::Recorded &recorded,
              quarvel::HeldMessages *held = nullptr)
      : path_(path), recorded_(recorded), held_(held) {}
  void before_removal(int parent, const char *name) override;
  bool changed() const { return changed_; }

 private:
  const char *path_;
  const UninstallActions::Recorded &recorded_;
  quarvel::HeldMessages *held_;
  bool changed_ = false;
};

// Actions whose questions the disk answers (through DiskAnswers); the
// engine's and a preview's actions derive from it.
class DiskAnsweredActions : public UninstallActions {
 public:
  bool writable(const char *path) override { return disk_.writable(path); }
  bool writable_beside(const char *path) override { return disk_.writable_beside(path); }
  bool others_installed(const char *name) override { return disk_.others_installed(name); }
  std::unordered_map<std::string, OtherRecords> recorded_by_others(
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
  bool can_move_back(registry_entry *entry, const char *moved) override {
    return disk_.can_move_back(entry, moved);
  }

 private:
  DiskAnswers disk_;
};
