/*
 * quarvel: the per-user product registry that installers call.
 *
 * An installer creates a product, adds components and options, registers
 * every path it installed, attaches scripts and package records, deploys the
 * uninstaller and finally closes the product, which writes its manifest.
 * zubo_uninstall later reads the same manifest to remove it again.
 *
 * Conventions of this interface:
 *   - records are opaque and reached through the accessors below;
 *   - text is `const char *`; a null pointer means "none". Where a call
 *     needs the text (a name, a path, a body), none fails with errno
 *     EINVAL; lookups of none find nothing; the other cases are stated at
 *     the declaration. A null visitor makes the visiting calls count
 *     without calling anything;
 *   - results are 0 for success and -1 for failure unless stated otherwise;
 *   - text returned in a "shared buffer" is overwritten by the next call of
 *     the same operation in the same thread: copy it if you keep it;
 *   - every record, string and pointer obtained from a product belongs to
 *     that product and is valid until it is closed or removed;
 *   - record arguments (products, components, options, entries) must not be
 *     null, except where a declaration says that none is accepted; the
 *     "next" accessors accept none and give none;
 *   - threads: each thread has its own shared buffers and its own product
 *     enumeration, so different products may be used from different
 *     threads at once. One product, and every record of it, is used by one
 *     thread at a time.
 */
#ifndef QUARVEL_QUARVEL_H
#define QUARVEL_QUARVEL_H

#include <stddef.h>
#include <stdint.h>

#include <quarvel/quarvel_version.h>

#if defined(QUARVEL_BUILDING)
#define QUARVEL_API __attribute__((visibility("default")))
#else
#define QUARVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct registry_product registry_product;
typedef struct registry_component registry_component;
typedef struct registry_option registry_option;
typedef struct registry_entry registry_entry;

/* What an entry records; the numbers are stable (4 is not assigned).
 * ENTRY_GONE ("gone") records that nothing is at the path: an item of the
 * user's that the installer deleted, whose original a removal puts back
 * (option_keep_original). */
typedef enum entry_kind {
  ENTRY_FILE = 0,
  ENTRY_DIRECTORY = 1,
  ENTRY_SYMLINK = 2,
  ENTRY_DEVICE = 3,
  ENTRY_FIFO = 5,
  ENTRY_RPM = 6,
  ENTRY_SCRIPT = 7,
  ENTRY_NONE = 8,
  ENTRY_GONE = 9
} entry_kind;

typedef enum script_phase {
  PHASE_PRE_UNINSTALL = 0,  /* "pre-uninstall" */
  PHASE_POST_UNINSTALL = 1  /* "post-uninstall" */
} script_phase;

/* A product's descriptive values; longer values are cut to fit. */
typedef struct product_details {
  char name[64];
  char desc[128];
  char root[4095];
  char update_url[4095];
  char manifest_file[4095];
} product_details;

/* One running MD5 computation; owned by the caller. */
typedef struct md5_context {
  uint32_t state[4];
  uint32_t blocks;
  unsigned char buffer[64];
  int32_t fill;
} md5_context;

/* Called once per entry by option_visit_entries; `path` is a shared buffer. */
typedef void (*entry_visitor)(const char *path, int kind, registry_component *component,
                              registry_option *option);

/* Called once per script by component_visit_scripts with the script's name
 * and the caller's `context`. */
typedef void (*script_visitor)(registry_product *product, const char *name, void *context);

/* The files and directories of a product's own bookkeeping, as the removal
 * operations meet them. */
typedef enum bookkeeping_kind {
  BOOKKEEPING_SCRIPT = 0,              /* a script file, deleted */
  BOOKKEEPING_MANIFEST = 1,            /* the manifest, deleted */
  BOOKKEEPING_SCRIPTS_DIRECTORY = 2,   /* removed when empty */
  BOOKKEEPING_MANIFEST_DIRECTORY = 3,  /* removed when empty */
  BOOKKEEPING_ROOT = 4,                /* the product root, removed when empty */
  BOOKKEEPING_LINK = 5,                /* the registry link, deleted */
  BOOKKEEPING_ORIGINAL = 6,            /* a kept original (option_keep_original), deleted */
  BOOKKEEPING_ORIGINALS_DIRECTORY = 7, /* where they are kept, removed when empty */
  BOOKKEEPING_PARENT = 8               /* a directory above the root that creating the product
                                          made (quarvel create), removed when empty */
} bookkeeping_kind;

/* Called once per bookkeeping path; `path` is valid during the call only.
 * `component` is the component whose script it is, none for the rest. */
typedef void (*bookkeeping_visitor)(const char *path, int kind, registry_component *component,
                                    void *context);

/* Called by registry_find_owners for each record of another product that
 * names one of the paths asked about: `index` is that path's position in the
 * caller's array, `product` the product's registry name, `option` and
 * `entry` the record; all valid during the call only. Called once with
 * `option` and `entry` none for a product whose manifest cannot be read
 * (its records were not searched). */
typedef void (*owner_visitor)(size_t index, const char *product, registry_option *option,
                              registry_entry *entry, void *context);

/* ---- Messages ------------------------------------------------------------- */

/* What a message is; the numbers are stable. */
typedef enum quarvel_message_kind {
  QUARVEL_MESSAGE_ERROR = 0,    /* what the call could not do; also the last error */
  QUARVEL_MESSAGE_WARNING = 1,  /* something the call met and went on from */
  QUARVEL_MESSAGE_OUTPUT = 2    /* one line that a program the library ran printed */
} quarvel_message_kind;

/* Receives each message of the library (one line, without its line break),
 * with the `context` given to quarvel_set_message_handler. A warning comes
 * with "warning: " before it (unless its text begins with "Warning: "). */
typedef void (*quarvel_message_handler)(const char *message, void *context);
/* Every message of the library goes to `handler` instead of standard
 * error, from every thread; a null handler restores printing. While a
 * handler is set the library writes nothing to standard error or standard
 * output, and what the programs it runs print (the uninstaller asked for
 * its version, a script run by run_script) reaches the handler line by
 * line. Replaces a handler set with quarvel_set_report_handler. */
QUARVEL_API void quarvel_set_message_handler(quarvel_message_handler handler, void *context);
/* As quarvel_message_handler, told each message's quarvel_message_kind;
 * the text comes unmarked. */
typedef void (*quarvel_report_handler)(int kind, const char *message, void *context);
/* As quarvel_set_message_handler, for a handler that is told the kind;
 * replaces a handler set with quarvel_set_message_handler. */
QUARVEL_API void quarvel_set_report_handler(quarvel_report_handler handler, void *context);
/* The last error message of the latest call into the library made in the
 * calling thread (valid until that thread's next call); none when that call
 * reported no error. Every call but this one and the two setters above
 * starts by forgetting it; warnings and the output of programs never
 * become it. A call that failed without a message of its own (as the
 * declaration says) leaves none. */
QUARVEL_API const char *quarvel_last_error(void);

/* ---- Registry: enumeration, opening, closing ------------------------------ */

/* The registry base: $QUARVEL_XML_BASE when set (even empty), else ".". */
QUARVEL_API const char *registry_base(void);
/* Starts an enumeration of installed products; names stay valid until the
 * next registry_first_product. None when there are no products. */
QUARVEL_API const char *registry_first_product(void);
QUARVEL_API const char *registry_next_product(void);
/* Opens a product by name (case-insensitive) or by the absolute path of its
 * manifest. The caller owns the product until registry_close_product.
 * None for none (EINVAL). */
QUARVEL_API registry_product *registry_open_product(const char *name);
/* Fills `details` for the product that registry_open_product would open,
 * reading the manifest only up to the product element's start tag (the rest
 * of the file is not read, nor checked). 0; 1 when others could change the
 * product's files (as product_check_trust judges them, its scripts aside),
 * with the reason as a message; or -1 with errno: EINVAL for none or a
 * manifest that cannot be read (with the reason as a message), ENOENT when
 * there is no such product. */
QUARVEL_API int registry_read_product_details(const char *name, product_details *details);
/* Called by registry_list_products for each installed product, on the
 * calling thread. `details` are what registry_open_product reads of the
 * product, which it could open (its whole manifest loaded), or none when it
 * cannot be opened; `state` is 0, 1 when others could change the product's
 * files (as registry_read_product_details judges them), or -1 when it
 * cannot be opened. The reasons have been given as messages before the
 * call. `name` and `details` are valid during the call only. A result other
 * than 0 ends the listing. */
typedef int (*product_list_visitor)(const char *name, const product_details *details, int state,
                                    void *context);
/* Calls `visitor` for every installed product, in the order of
 * registry_first_product (whose enumeration it leaves alone), with each
 * product opened as registry_open_product opens it by that name and
 * released again. The manifests may be read on several threads at once;
 * the visitor and the message handler are called on the calling thread
 * only, in registry order. Returns the number of products visited, or -1
 * with errno: EINVAL for no visitor, ENOENT when the home directory is
 * unknown. */
QUARVEL_API int registry_list_products(product_list_visitor visitor, void *context);
/* Writes the manifest back when the product changed (atomically: the old
 * manifest stays intact on failure) and releases the product and its lock.
 * Returns -1 when the write-back failed (EPERM: others could change the
 * product's files, see product_check_trust); the product is released in
 * either case. 0 for none. */
QUARVEL_API int registry_close_product(registry_product *product);
/* Locks an opened product against every other run that locks it, until it
 * is closed or removed: take it before changing a product, so that two runs
 * never both write it back from their own stale copies. Reading and listing
 * need no lock. With `wait` 0 a lock held by another run fails at once,
 * otherwise the call waits for it. When the manifest has changed since the
 * product was opened, the product is read afresh: records obtained from it
 * before the call are gone. Returns 0 (also when already held), or -1 with
 * errno: EWOULDBLOCK held by another run; EINTR a signal ended the wait;
 * ESTALE the manifest went away or no longer reads; EXDEV the manifest that
 * closing would write is not the file the product was read from; ENAMETOOLONG
 * the root or manifest path did not fit its field; EACCES, EPERM, EROFS or
 * ENOENT no write access or no manifest where the lock file goes beside it
 * (".NAME.xml.lock"); ENOLCK the lock file is not a regular file (a FIFO,
 * a link, a directory: a stale one, to be removed by hand); or what open or
 * flock reported. */
QUARVEL_API int registry_lock_product(registry_product *product, int wait);
/* What a product's registry link leads to, told without reading the
 * manifest: for saying why registry_open_product failed. */
typedef enum product_link_state {
  PRODUCT_LINK_NONE = 0,      /* no product of that name (no link; no file at an absolute path) */
  PRODUCT_LINK_MANIFEST = 1,  /* it leads to a file: a failed opening means it cannot be read */
  PRODUCT_LINK_DANGLING = 2   /* it leads nowhere: the manifest was never written, or is gone */
} product_link_state;
/* The product_link_state of `name` (a name, or a manifest's absolute path,
 * found as registry_open_product finds it). When `manifest` is not none it
 * receives the path that the link leads to (the path itself for a file
 * that is no link) in a shared buffer, or none with PRODUCT_LINK_NONE.
 * -1 with errno EINVAL for an empty name, ENOENT when the home directory is
 * unknown. */
QUARVEL_API int registry_product_link(const char *name, const char **manifest);
/* Creates a new product with its directories, its first manifest and then
 * its registry link, holding the registry's lock for the name meanwhile.
 * `desc` may be none; `root` must be absolute (EINVAL). None with EEXIST
 * when a product of that name (any letter case) is installed and can be
 * read; the link of one that cannot be read is replaced. None with errno
 * when the manifest cannot be written, and then no link is made. */
QUARVEL_API registry_product *registry_create_product(const char *name, const char *root,
                                                      const char *desc,
                                                      const char *update_url);
/* Deletes the product's script files, kept originals, manifest, bookkeeping
 * directories, its root when empty and its registry link (a link that does not lead to this
 * manifest stays), then releases it and its lock. Nothing is removed through
 * a symbolic link that stands in place of a directory below the root, and a
 * file that is already gone counts as deleted. Returns 0, or -1 when a script
 * file, the manifest or a registry link could not be deleted (each reported
 * as a message with its path and reason), or with EPERM when others could
 * change the product's files (product_check_trust): then nothing is deleted
 * and the product is released as it is. 0 for none, as closing none. */
QUARVEL_API int registry_remove_product(registry_product *product);
/* Calls `visitor` for each path that registry_remove_product would delete or
 * remove, in the order it does so, and changes nothing; returns the number
 * of calls. The registry link is left out when the home directory is unknown. */
QUARVEL_API int product_visit_bookkeeping(registry_product *product, bookkeeping_visitor visitor,
                                          void *context);

/* Which installed products record these paths. Reads every installed
 * product once, except the one whose manifest is `except_manifest` (none:
 * leave out nothing), and looks each of its files, directories, links,
 * devices and FIFOs up by full path among the `count` absolute `paths`
 * (repeated slashes and "." parts do not matter; ".." is not resolved).
 * Package and script records are names and never match. Records come in
 * registry order, then list order. Returns the number of products read, or
 * -1 with errno (ENOENT: the home directory is unknown). Manifests may be
 * read ahead on a second thread, which starts with every signal blocked
 * and ends before the call returns; the visitor and the message handler are
 * called on the calling thread only, in the order above. */
QUARVEL_API int registry_find_owners(const char *const *paths, size_t count,
                                     const char *except_manifest, owner_visitor visitor,
                                     void *context);
/* Takes the product named `name` (as registry_open_product finds it) out of
 * the registry without touching the items it recorded: deletes its registry
 * links and, when they exist, its manifest, its script files and its
 * scripts and ".manifest" directories (when empty); the root stays, and so
 * do the kept originals of the items the product changed (they are what the
 * user had; a warning names their directory). Works
 * when the manifest is gone or no longer loads. Holds the product's lock
 * while the manifest is there (waiting for another run). Calls `removed`
 * (which may be none) for each path it deleted. Of a product whose files
 * others could change (product_check_trust) only the registry link is
 * deleted, after the reason. Returns 0, or -1 with a message for each path
 * that could not be deleted (errno ENOENT: no such
 * product). */
QUARVEL_API int registry_forget_product(const char *name, bookkeeping_visitor removed,
                                        void *context);

/* Text with & < > ' " replaced by entities, at most 8190 characters, in a
 * shared buffer; none for none. */
QUARVEL_API const char *xml_escape(const char *text);
/* Cuts the product name out of a registry link path, in place; none for
 * none. */
QUARVEL_API char *product_name_from_path(char *path);

/* ---- Product -------------------------------------------------------------- */

QUARVEL_API const product_details *product_get_details(const registry_product *product);
QUARVEL_API registry_component *product_first_component(const registry_product *product);
QUARVEL_API registry_component *product_default_component(const registry_product *product);
/* First component in list order with exactly this name, or none. */
QUARVEL_API registry_component *product_find_component(const registry_product *product,
                                                       const char *name);
/* First entry (files, directories, links, devices, FIFOs) in walk order whose
 * stored path is the stored form of `path`, or none. */
QUARVEL_API registry_entry *product_find_entry(const char *path, registry_product *product);
/* Whether acting on the product is safe from other users. Its manifest says
 * what a removal deletes and which scripts run, so everything on the way to
 * it must be beyond their reach: the registry link it was read through and
 * the registry directory, the root, ".manifest", the scripts directory, the
 * manifest and the script files of `component` (of every component for
 * none), and every directory and link on the way to them from "/", must
 * belong to the running user or root and be writable by no one else. Write
 * access for a group that holds the owner alone does not count; a directory
 * that others may write is accepted on the way when it has the sticky bit
 * and the entry used in it belongs to the user or root (not when it is
 * missing there). Returns 0, or -1 with errno EPERM and one message naming
 * the first path at fault, its owner and what to do. Removing (products,
 * components, options, scripts), running scripts and writing a manifest
 * back make the same check and refuse with EPERM. */
QUARVEL_API int product_check_trust(const registry_product *product,
                                    const registry_component *component);
/* Removing package records is not supported: sets `modified`, returns -1. */
QUARVEL_API int product_remove_package(registry_product *product);

/* ---- Component ------------------------------------------------------------ */

/* The first component created becomes the default. `name` is required
 * (EINVAL); a `version` of none is the empty version. */
QUARVEL_API registry_component *component_create(registry_product *product, const char *name,
                                                 const char *version);
QUARVEL_API registry_component *component_next(const registry_component *component);
QUARVEL_API const char *component_name(const registry_component *component);
QUARVEL_API const char *component_version(const registry_component *component);
QUARVEL_API int component_is_default(const registry_component *component);
/* The component's own URL, else the product's (which may be empty). */
QUARVEL_API const char *component_update_url(const registry_component *component);
QUARVEL_API registry_option *component_first_option(const registry_component *component);
QUARVEL_API registry_option *component_find_option(const registry_component *component,
                                                   const char *name);
QUARVEL_API void component_set_default(registry_component *component);
/* None sets the empty version. */
QUARVEL_API void component_set_version(registry_component *component, const char *version);
/* `url` may be none, which leaves an empty "update_url" attribute. */
QUARVEL_API void component_set_update_url(registry_component *component, const char *url);
/* Bytes on disk of the component's options' entries, at most INT32_MAX
 * (a larger total reads as INT32_MAX). */
QUARVEL_API int component_size(registry_component *component);
/* Releases the component and its options and entries, deleting the script
 * files of its scripts and the kept originals of its entries (which it does
 * not put back: zubo_uninstall does, before it releases the component). The component must not be used afterwards. When
 * others could change the product's files (product_check_trust) nothing is
 * done, with errno EPERM and a message. */
QUARVEL_API void component_remove(registry_component *component);
/* Calls `visitor` for each script file and kept original that
 * component_remove would delete, in the order it does so (its options'
 * scripts and originals, then its own scripts), and changes nothing;
 * returns the number of calls. */
QUARVEL_API int component_visit_bookkeeping(registry_component *component,
                                            bookkeeping_visitor visitor, void *context);
/* The component's own scripts (not its options'), newest first; walk them
 * with entry_next. None when it has none. */
QUARVEL_API registry_entry *component_first_script(const registry_component *component);

/* ---- Option --------------------------------------------------------------- */

/* `name` is required (EINVAL). */
QUARVEL_API registry_option *option_create(registry_component *component, const char *name);
QUARVEL_API registry_option *option_next(const registry_option *option);
QUARVEL_API const char *option_name(const registry_option *option);
QUARVEL_API registry_entry *option_first_entry(const registry_option *option);
/* The first entry of the option whose stored path is exactly `name`. */
QUARVEL_API registry_entry *option_find_entry(registry_option *option, const char *name);
/* Bytes on disk of the option's entries, at most INT32_MAX (a larger total
 * reads as INT32_MAX). */
QUARVEL_API int option_size(registry_option *option);
/* Calls `visitor` for every entry; returns the number of entries (also when
 * `visitor` is none). The visitor must not remove entries of this option. */
QUARVEL_API int option_visit_entries(registry_option *option, entry_visitor visitor);
/* Registers `path` (full or stored form) or refreshes it when the option
 * holds it already; moves it out of any other option. None when the path
 * does not exist or cannot be registered (a socket). `md5` as for
 * entry_register. */
QUARVEL_API registry_entry *option_register_path(registry_option *option, const char *path,
                                                 const char *md5);
/* 0 when an entry was removed, -1 when the option has no entry for `path`
 * (EINVAL for none). */
QUARVEL_API int option_unregister_path(registry_option *option, const char *path);
/* `name` is required (EINVAL); a `version` of none is written empty. */
QUARVEL_API int option_add_package(registry_option *option, const char *name,
                                   const char *version, int revision, int autoremove);
/* Releases the option and its entries, deleting the files of its scripts
 * and the kept originals of its entries; nothing is done, with errno EPERM,
 * as for component_remove. */
QUARVEL_API void option_remove(registry_option *option);
/* The most bytes that one kept original may hold: 64 MiB. */
#define QUARVEL_ORIGINAL_MAX_BYTES (64L * 1024 * 1024)
/* Records on `option` that the item at `path` (full or stored form) was the
 * user's before the product changed it, and keeps the item as it was: its
 * type, mode, contents (a regular file) or target (a symbolic link), in
 * "%root/.manifest/originals/" (mode 0700). A removal of the product, or
 * of the option's component, then puts the original back (see
 * zubo_uninstall(1)).
 * `copy` is a copy that the caller already made of the item as it was: a
 * regular file, symbolic link or empty directory carrying the original
 * mode, owned by the caller, on the same file system as the root (best
 * staged in "%root/.manifest/originals/"). The library takes it over by
 * rename, and the caller must not touch it afterwards; on failure it stays
 * where it is, the caller's. A `copy` of none has the library copy `path`
 * now, for an installer about to overwrite the user's item: it calls
 * entry_refresh on the returned entry after writing. "" (nothing was at
 * `path` before: the item is not the user's) fails with EINVAL.
 * The returned entry describes `path` as it is at the time of the call:
 * its kind, digest and mode, or ENTRY_GONE when nothing is there. It is
 * marked preexisting. When the product records `path` already with a kept
 * original, that first original stays (it is the user's; what the copy
 * holds is the product's earlier version), the copy is deleted and the
 * entry brought up to date; when it records `path` as its own (not
 * preexisting), nothing is kept either: the entry is brought up to date
 * and returned without an original. Returns none with errno on failure:
 * EFBIG for a regular file of more than QUARVEL_ORIGINAL_MAX_BYTES, EINVAL
 * for a path with a ".." part or in the product's bookkeeping, EOPNOTSUPP
 * for an item of another type, EPERM when others could change the
 * originals directory or the copy, EXDEV for a copy on another file
 * system, or what the system reported; each with a message. */
QUARVEL_API registry_entry *option_keep_original(registry_option *option, const char *path,
                                                 const char *copy);

/* ---- Option: replacing what an earlier version installed ------------------ */

/* What became of an item that option_finish_replace dropped; the numbers are
 * stable. */
typedef enum replace_outcome {
  REPLACE_REMOVED = 0,     /* deleted from disk (or already gone), and its entry */
  REPLACE_CHANGED = 1,     /* changed since it was recorded: stays on disk, still recorded */
  REPLACE_SHARED = 2,      /* another product records it (`detail`): stays, entry removed */
  REPLACE_PREEXISTING = 3, /* the user's, there before the product: stays, entry removed */
  REPLACE_NOT_EMPTY = 4,   /* a directory holding what is not the product's: stays,
                              entry removed */
  REPLACE_HANDED_OVER = 5, /* such a directory, now recorded by the product `detail` */
  REPLACE_REFUSED = 6,     /* a recorded path with a ".." part: not acted on, still recorded */
  REPLACE_FAILED = 7       /* could not be deleted (`detail` says why): still recorded */
} replace_outcome;
/* Called by option_finish_replace for each item it dealt with, in the order
 * it did so, with the entry_kind it was recorded as and its
 * replace_outcome; `path` (the full path) and `detail` (none unless the
 * outcome says) are valid during the call only. */
typedef void (*replace_visitor)(const char *path, int kind, int outcome, const char *detail,
                                void *context);
/* Starts replacing the option's items by a new version's: from now on, every
 * entry that is registered into the option (entry_register,
 * option_register_path, entry_refresh) is marked as the new version's, and
 * so is each entry given to entry_mark_current. Clears the marks of an
 * earlier start. Marks are kept in memory only. -1 (EINVAL) for none. */
QUARVEL_API int option_begin_replace(registry_option *option);
/* Marks an entry of an option being replaced as the new version's, without
 * registering it again. -1 (EINVAL) for none or an entry whose option was
 * not started with option_begin_replace. */
QUARVEL_API int entry_mark_current(registry_entry *entry);
/* Ends the replacement that option_begin_replace started: every file,
 * directory, link, device and FIFO of the option that is not marked is
 * deleted from disk and its entry removed, as the uninstaller removes
 * items. Paths are reached without following links in place of
 * directories; an item another installed product records, or one marked
 * preexisting, stays on disk and leaves this option; one whose content (a
 * file's digest, a link's target, an item's type) changed since it was
 * recorded stays on disk and recorded, configuration or not, and so does
 * an item kept with its original (option_keep_original); a directory
 * goes only when empty, and stays recorded while an entry of this product
 * lies below it; a path with a ".." part is never acted on. Packages and
 * scripts stay. `visitor` (which may be none) is told of each item. Nothing
 * is written until the product is closed. Returns the number of items
 * deleted (REPLACE_REMOVED), or -1 with errno: EINVAL for none or an option
 * not started; EPERM when others could change the product's files
 * (product_check_trust), and then nothing is done; the errno of the first
 * item that could not be deleted, each reported as a message with its path
 * and reason, the rest done all the same; or what reading the other
 * products' records failed with, and then nothing is done. The option is no
 * longer being replaced afterwards, whatever the result. */
QUARVEL_API int option_finish_replace(registry_option *option, replace_visitor visitor,
                                      void *context);

/* ---- Entry ---------------------------------------------------------------- */

QUARVEL_API registry_entry *entry_next(const registry_entry *entry);
QUARVEL_API int entry_get_kind(const registry_entry *entry);
QUARVEL_API unsigned int entry_get_mode(const registry_entry *entry);
QUARVEL_API int entry_is_patched(const registry_entry *entry);
/* 1 when the item was there before the installer ran and the installer only
 * changed it ("preexisting"): the uninstaller leaves it and says so. */
QUARVEL_API int entry_is_preexisting(const registry_entry *entry);
/* 1 for a file marked as configuration ("config"): the uninstaller keeps it
 * when its content no longer matches the recorded digest. */
QUARVEL_API int entry_is_config(const registry_entry *entry);
/* 1 when the entry carries a kept original that a removal puts back
 * (option_keep_original); else 0. */
QUARVEL_API int entry_has_original(const registry_entry *entry);
/* The phase of a script entry; -1 for every other kind. */
QUARVEL_API int entry_get_phase(const registry_entry *entry);
/* The value of the attribute `name` of the entry's element ("dest" of a link;
 * "type", "major" and "minor" of a device; "mode"; "version" of a package)
 * in a shared buffer; none when the element has no such attribute. */
QUARVEL_API const char *entry_attribute(const registry_entry *entry, const char *name);
/* The 16 digest bytes of a file entry, none for every other kind. */
QUARVEL_API const unsigned char *entry_digest(const registry_entry *entry);
/* None for a component's own script (component_first_script). */
QUARVEL_API registry_option *entry_option(const registry_entry *entry);
QUARVEL_API registry_component *entry_component(const registry_entry *entry);
QUARVEL_API registry_product *entry_product(const registry_entry *entry);
/* The full path in a shared buffer; for packages and scripts the name. */
QUARVEL_API const char *entry_path(const registry_entry *entry);
/* Registers the item at `path` as given, without following a final link.
 * `md5` is the file's digest (32 hex digits) or none to compute it; any other
 * text is reported and the digest computed. A file whose digest cannot be
 * computed is registered without one. A computed digest is kept with the
 * file's "stamp" (size and time, quarvel(3)), a given one without. None for
 * a missing path or a socket. */
QUARVEL_API registry_entry *entry_register(registry_option *option, const char *path,
                                           const char *md5);
/* Brings a file's digest (and its stamp, as entry_register keeps it) or a
 * link's target up to date and marks a changed file patched (never unmarks
 * it); returns `entry`. A digest that cannot be computed leaves the old one.
 * An entry with a kept original (entry_has_original) gets the item's whole
 * state: its kind (ENTRY_GONE when nothing is there), digest, mode and
 * target. */
QUARVEL_API registry_entry *entry_refresh(registry_option *option, registry_entry *entry,
                                          const char *md5);
/* Both do nothing on a component's own script. */
QUARVEL_API void entry_set_mode(registry_entry *entry, unsigned int mode);
QUARVEL_API void entry_set_patched(registry_entry *entry, int patched);
/* Marks an item that was there before the installer ran (or clears the
 * mark); does nothing on packages and scripts. */
QUARVEL_API void entry_set_preexisting(registry_entry *entry, int preexisting);
/* Marks a file as configuration (or clears the mark); does nothing on every
 * other kind. */
QUARVEL_API void entry_set_config(registry_entry *entry, int config);
/* Removes the entry from the registry (not from disk) and frees it.
 * -1 for none or a component-level script. */
QUARVEL_API int entry_remove(registry_entry *entry);

/* ---- Paths ---------------------------------------------------------------- */

/* Writes the full path of a stored path into `buffer` (room for `width`
 * characters and a terminator); returns `buffer`. None (EINVAL) for a
 * `path` or `buffer` of none or a negative width, `buffer` untouched. */
QUARVEL_API char *path_expand(const registry_product *product, const char *path, char *buffer,
                              int width);
/* The stored form of a full path: `path` itself or a position inside it;
 * none for none. */
QUARVEL_API const char *path_relative_to_root(const registry_product *product, const char *path);

/* ---- Scripts -------------------------------------------------------------- */

/* Writes "%root/.manifest/scripts/NAME.sh" and records it; -1 when the file
 * cannot be created, or with EINVAL when `name` or `body` is none. */
QUARVEL_API int component_add_script(registry_component *component, script_phase phase,
                                     const char *name, const char *body);
QUARVEL_API int option_add_script(registry_option *option, script_phase phase, const char *name,
                                  const char *body);
/* As above, with the body read from `file` (EINVAL for none). */
QUARVEL_API int component_add_script_file(registry_component *component, script_phase phase,
                                          const char *name, const char *file);
QUARVEL_API int option_add_script_file(registry_option *option, script_phase phase,
                                       const char *name, const char *file);
/* Deletes the script file and the first record of that name; returns the
 * number of those two steps that failed (2, with EINVAL, for none; 2, with
 * EPERM and nothing done, when others could change the product's files). */
QUARVEL_API int component_remove_script(registry_component *component, const char *name);
/* Runs one script with /bin/sh; 1, or 0 when `name` is none, and 0 with
 * EPERM when others could change it or the product's files. While a message
 * handler is set, what the script prints reaches it line by line; otherwise
 * the script writes to the program's standard output and error. */
QUARVEL_API int run_script(registry_product *product, const char *name);
/* Runs the component's scripts of `phase`; returns how many ran: none (0,
 * EPERM) when others could change one of them or the product's files. */
QUARVEL_API int run_phase_scripts(registry_component *component, script_phase phase);
/* Calls `visitor` for each script of `phase` in the order run_phase_scripts
 * runs them (the component's own, then its options'), without running any;
 * returns the number of calls. */
QUARVEL_API int component_visit_scripts(registry_component *component, script_phase phase,
                                        script_visitor visitor, void *context);
/* The file of the script `name`: "%root/.manifest/scripts/NAME.sh", in a
 * shared buffer; none for none (EINVAL). */
QUARVEL_API const char *product_script_path(const registry_product *product, const char *name);

/* ---- Versions ------------------------------------------------------------- */

/* The version of the loaded library, "MAJOR.MINOR.PATCH" (static text); the
 * QUARVEL_VERSION_* macros give the version of the headers compiled against. */
QUARVEL_API const char *quarvel_version(void);

/* 1 when `a` is newer than `b`, else 0. None is the empty version. */
QUARVEL_API int version_compare(const char *a, const char *b);

/* ---- Digests -------------------------------------------------------------- */

QUARVEL_API void md5_init(md5_context *ctx);
QUARVEL_API void md5_transform(md5_context *ctx, const unsigned char *block);
QUARVEL_API void md5_update(md5_context *ctx, const void *data, uint32_t len);
/* The digest is then in the first 16 bytes of ctx->buffer. */
QUARVEL_API void md5_final(md5_context *ctx);
/* 32 lowercase hex digits in a shared buffer; none for none. */
QUARVEL_API const char *digest_to_hex(const unsigned char *digest);
/* 16 bytes in a shared buffer; 16 zero bytes for none. */
QUARVEL_API const unsigned char *digest_from_hex(const char *hex);
/* Writes the hex digest of the file (decompressed when gzip and `use_gzip`)
 * into `out` (33 characters); -1, `out` unchanged, when the file cannot be
 * opened or read or its compressed data is damaged, or with EINVAL when
 * `path` or `out` is none. From 2^29 bytes on the
 * digest differs from standard MD5 (registry files hold such digests). */
QUARVEL_API int digest_file(const char *path, char *out, int use_gzip);

/* ---- Platform ------------------------------------------------------------- */

/* $TARVO_ARCH, else "x86". */
QUARVEL_API const char *platform_arch_name(void);
/* The system name from uname, in a shared record. */
QUARVEL_API const char *platform_os_name(void);
/* $TARVO_LIBC, else "libc5", "glibc-2.0" or "glibc-2.1". */
QUARVEL_API const char *platform_libc_name(void);

/* ---- Deployment ----------------------------------------------------------- */

/* Installs the uninstaller (when newer than the deployed one) with every
 * catalog of `locale_dir` (may be none), and writes the product's
 * "uninstall" script into its root, through a temporary file renamed over
 * it. A file already there is replaced only when it is a regular file that
 * this function wrote for this same product; anything else (a link, a FIFO,
 * the user's own file, another product's script) is left alone and
 * reported with its path. Returns -1 when the uninstaller, one of its
 * catalogs or the script could not be written, or the script was refused
 * (the script is tried anyway), else 0. */
QUARVEL_API int deploy_uninstaller(registry_product *product, const char *uninstaller_path,
                                   const char *locale_dir);
/* 1 when the file at `path` (a link there is not followed) is a product's
 * uninstall script as deploy_uninstaller writes it, recognised by its first
 * two lines; else 0 (also for none). */
QUARVEL_API int deploy_is_uninstall_script(const char *path);
/* 1 when the file at `path` is such a script and runs `product` (it names
 * the product's manifest); else 0 (also for none). A root that holds two
 * products holds the script of one of them at most. */
QUARVEL_API int deploy_script_names_product(const char *path, const registry_product *product);
/* An executable temporary copy of `path`, in a shared buffer; none on
 * failure (EINVAL for none). The caller removes the file. */
QUARVEL_API const char *copy_to_temp(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* QUARVEL_QUARVEL_H */
