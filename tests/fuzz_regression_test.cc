// The fuzz targets' checks over their seed corpus and over every input that
// a fuzzer once found failing (tests/fuzz/regressions/TARGET/), so that what
// was fixed stays fixed, also in the builds that are not fuzzed.
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

using Check = std::string (*)(const uint8_t *, size_t);

struct Target {
  const char *name;
  Check check;
};

const Target kTargets[] = {{"manifest", quarvel_fuzz::check_manifest},
                           {"version_compare", quarvel_fuzz::check_version_compare},
                           {"digest_from_hex", quarvel_fuzz::check_digest_from_hex}};

class FuzzInputs : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override { quarvel_fuzz::init_checks(); }
  void TearDown() override {
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
  }
};

TEST_P(FuzzInputs, PassEveryCheck) {
  const Target &target = GetParam();
  size_t inputs = 0;
  for (const char *set : {"corpus", "regressions"}) {
    std::string dir = std::string(QUARVEL_FUZZ_DIR) + "/" + set + "/" + target.name;
    for (const std::string &name : list_dir(dir)) {
      std::string data = read_file(dir + "/" + name);
      EXPECT_EQ(target.check(reinterpret_cast<const uint8_t *>(data.data()), data.size()), "")
          << set << "/" << target.name << "/" << name;
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u) << "no inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
