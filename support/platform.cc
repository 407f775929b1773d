// Names of the platform: architecture, operating system and libc flavour.
// Every call looks again; nothing is cached.
#include "support/api.h"
#include "support/platform.h"

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "quarvel/quarvel.h"
#include "support/child.h"
#include "support/messages.h"

namespace quarvel {

namespace {

// One record for each thread; platform_os_name hands out a field of
// it, which the next call refills.
thread_local struct utsname system_record;

// The two historical locations come first and keep their order. Current
// glibc systems keep the library in the multiarch directory of the ABI this
// library was built for (Debian and its derivatives; the build passes the
// toolchain's tuple, e.g. x86_64-linux-gnu) or in /lib64 (Fedora, SUSE and
// others); without them every current system would count as libc5.
const char *const kLibcCandidates[] = {
    "/lib/libc.so.6",
    "/lib/libc.so.6.1",
#ifdef QUARVEL_MULTIARCH
    "/lib/" QUARVEL_MULTIARCH "/libc.so.6",
#endif
    "/lib64/libc.so.6",
    nullptr,
};

}  // namespace

const char *const *libc_candidates() { return kLibcCandidates; }

const char *libc_flavour(const char *const *candidates) {
  const char *found = nullptr;
  for (const char *const *p = candidates; *p != nullptr; ++p) {
    if (access(*p, F_OK) == 0) {
      found = *p;
      break;
    }
  }
  if (found == nullptr) return "libc5";
  // grep -F rather than fgrep: current fgrep warns that it is obsolete. Its
  // output (the matching line, or "binary file matches") carries nothing;
  // what it says on standard error reaches the message handler.
  ChildRun run =
      run_child({"grep", "-F", "GLIBC_2.1", found}, ChildOutput::kDiscard, ChildOutput::kReport);
  if (run.exec_error != 0) warn("Could not run grep: %s", strerror(run.exec_error));
  bool matched = run.started && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  return matched ? "glibc-2.1" : "glibc-2.0";
}

const char *platform_arch_name_impl(void) {
  // The machine is not asked: the whole x86 family shares one name.
  const char *override = getenv("TARVO_ARCH");
  return override != nullptr ? override : "x86";
}

const char *platform_os_name_impl(void) {
  // On failure the record keeps what it held (empty before the first call).
  uname(&quarvel::system_record);
  return quarvel::system_record.sysname;
}

const char *platform_libc_name_impl(void) {
  const char *override = getenv("TARVO_LIBC");
  if (override != nullptr) return override;
  return quarvel::libc_flavour(quarvel::libc_candidates());
}

}  // namespace quarvel
