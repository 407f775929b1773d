// Locking a product against other runs that would change it at the same
// time.
//
// Every run that changes a product reads the whole manifest, changes its
// copy and writes the whole manifest back. Two such runs at once would each
// write back from their own stale copy, and the second write would bring
// back what the first had removed. So a run that changes a product holds an
// exclusive advisory lock (flock) from before it looks at the records it
// changes until the product is closed or removed.
//
// The lock is a file beside the manifest, ".NAME.xml.lock" for NAME.xml,
// because the write-back replaces the manifest itself by a rename and a lock
// on the old file would not hold off a run that opens the new one. The file
// is deleted while its lock is still held, when the product is closed or
// removed, so that no lock file outlives the run that used it (and the
// manifest's directory can go when the product goes). A waiting run may
// thus get the lock of a file that is gone: it sees that the file at the
// path is no longer the one it holds, and starts over.
//
// flock locks belong to the open file and end with the process, so a run
// that is killed leaves at most an unlocked file, never a stale lock.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file is no longer what was read: replaced (a write-back renames a new
// file into place) or changed in place.
bool changed(const struct stat &now, const struct stat &then) {
  return !same_file(now, then) || now.st_size != then.st_size ||
         !same_time(now.st_mtim, then.st_mtim) || !same_time(now.st_ctim, then.st_ctim);
}

// Opens (creating it if need be) and locks the lock file at `path`. Only
// read access is needed on a lock file that is already there. Returns the
// descriptor, or an invalid one with errno set.
// Anything but a regular file at the path (a FIFO, which would block the
// opening for ever; a link; a directory) is refused with ENOLCK after a
// message that says what to do.
UniqueFd take_lock(const std::string &path, bool wait) {
  auto refuse = [&path]() {
    report("The lock file is not a regular file: remove the stale lock file %s",
            path.c_str());
    errno = ENOLCK;
    return UniqueFd();
  };
  for (;;) {
    UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return errno == ELOOP || errno == EISDIR ? refuse() : std::move(fd);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) return refuse();
    if (flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      int error = errno;
      fd.reset();
      errno = error;  // EWOULDBLOCK, or EINTR when a signal ended the wait
      return fd;
    }
    // The run that held it may have deleted the file before letting go:
    // then this lock guards nothing, and the file at the path is the one.
    struct stat held, at_path;
    if (fstat(fd.get(), &held) == 0 && held.st_nlink > 0 && lstat(path.c_str(), &at_path) == 0 &&
        same_file(held, at_path))
      return fd;
  }
}

// Gives `product` the records, forms and details of `fresh`, which was
// read from the same file, and releases the old ones with `fresh`.
void adopt(registry_product *product, registry_product *fresh) {
  // The entries and their paths live in the arena they came with.
  product->arena.swap(fresh->arena);
  std::swap(product->spare_entries, fresh->spare_entries);
  std::swap(product->document_form, fresh->document_form);
  std::swap(product->form, fresh->form);
  std::swap(product->last_position, fresh->last_position);
  std::swap(product->details, fresh->details);
  std::swap(product->modified, fresh->modified);
  std::swap(product->components, fresh->components);
  std::swap(product->default_component, fresh->default_component);
  std::swap(product->front_key, fresh->front_key);
  std::swap(product->back_key, fresh->back_key);
  std::swap(product->index, fresh->index);
  std::swap(product->source_known, fresh->source_known);
  std::swap(product->source_stat, fresh->source_stat);
  std::swap(product->paths_cut, fresh->paths_cut);
  for (registry_component *c = product->components; c; c = c->next) c->product = product;
  product_free(fresh);
}

// errno for a failure: ESTALE when the file the product was read from is
// gone (another run removed the product), else `error`.
int failure(const registry_product *product, int error) {
  if (product->source.empty()) return error;  // created here, never read
  struct stat source;
  return stat(product->source.c_str(), &source) != 0 ? ESTALE : error;
}

// Lets go of a lock taken by take_lock, deleting its file first.
void drop_lock(const std::string &path, UniqueFd &fd) {
  unlink(path.c_str());
  fd.reset();
}

}  // namespace

UniqueFd lock_registry_name(const std::string &registry_dir, const char *name,
                            std::string *lock_path) {
  // Opening by name ignores letter case, so two names that differ only in
  // case are one name here too.
  std::string folded = fold_case(name);
  *lock_path = lock_file(registry_link(registry_dir, folded.c_str()));
  UniqueFd fd;
  do {
    fd = take_lock(*lock_path, true);
  } while (!fd && errno == EINTR);
  return fd;
}

void unlock_manifest_file(const std::string &lock_path, UniqueFd &fd) {
  if (fd) drop_lock(lock_path, fd);
}

void product_unlock(registry_product *product) {
  if (!product->lock) return;
  drop_lock(product->lock_path, product->lock);
  product->lock_path.clear();
}

int registry_lock_product_impl(registry_product *product, int wait) {
  if (product == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (product->lock) return 0;
  if (product->paths_cut) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A reading changes the manifest path when another run gave the product
  // another root or name; a few rounds settle that.
  for (int round = 0; round < 8; ++round) {
    std::string target = write_target(product->details.manifest_file);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {  // no manifest there to lock for
      errno = failure(product, errno);
      return -1;
    }
    std::string path = lock_file(target);
    // Without write access beside the manifest this run cannot write the
    // manifest back, nor delete the lock file; it does not wait for a lock
    // that it could not use.
    if (faccessat(AT_FDCWD, directory_of(path).c_str(), W_OK, AT_EACCESS) != 0) return -1;
    UniqueFd fd = take_lock(path, wait != 0);
    if (!fd) {
      // When the run that held the lock removed the product, the lock
      // file's directory may have gone with it.
      errno = failure(product, errno);
      return -1;
    }

    // A product created here was never read: there is nothing to compare.
    if (product->source.empty()) {
      product->lock = std::move(fd);
      product->lock_path = path;
      if (product_would_be_trusted(product, ScriptScope::kNone, ScriptUse::kDelete))
        remove_stale_temporaries(target);
      return 0;
    }
    struct stat source;
    if (stat(product->source.c_str(), &source) != 0) {
      drop_lock(path, fd);
      errno = ESTALE;
      return -1;
    }
    if (product->source_known && changed(source, product->source_stat)) {
      // Another run wrote the manifest since it was read: read it afresh.
      registry_product *fresh = load_product(product->source.c_str(), product->opened_as.c_str());
      if (fresh == nullptr) {
        drop_lock(path, fd);
        errno = ESTALE;
        return -1;
      }
      adopt(product, fresh);
      if (product->paths_cut) {
        drop_lock(path, fd);
        errno = ENAMETOOLONG;
        return -1;
      }
      if (write_target(product->details.manifest_file) != target) {
        drop_lock(path, fd);
        continue;
      }
      source = product->source_stat;
    }
    // Writing back must replace the file that was read, not another one
    // that the manifest's own name and root happen to point to.
    if (stat(target.c_str(), &st) != 0) {
      int error = failure(product, errno);
      drop_lock(path, fd);
      errno = error;
      return -1;
    }
    if (!same_file(st, source)) {
      drop_lock(path, fd);
      errno = EXDEV;
      return -1;
    }
    product->lock = std::move(fd);
    product->lock_path = path;
    // What a write-back killed half-way left goes now, not only when the
    // whole product is removed; never where others could have put what
    // is there (the change itself is refused there).
    if (product_would_be_trusted(product, ScriptScope::kNone, ScriptUse::kDelete))
      remove_stale_temporaries(target);
    return 0;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace quarvel
