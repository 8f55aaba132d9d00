// The imported memory that a slot's next command lists for the kernel: each page once, marked written once any access
// of the batch writes it.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cframe/jobs/job_context.h"
#include "cframe/module.h"
#include "cframe/tracker.h"

namespace quor {
namespace {

using testing::ElementsAreArray;

// An instance whose memory is the given imported addresses.
struct ImportedInstance : cobj_instance {
  // The list given here is the whole of the fake's memory: nothing is allocated or imported, so a
  // test can pick any addresses it likes, aligned to a page or not.
  ImportedInstance(cctx_context& context, std::vector<uint64_t> addresses)
      : cobj_instance(context, InstanceKind::Buffer), addresses(std::move(addresses)) {
    // The parameter of the same name has already been moved from, so the count has to come from
    // the member.
    import_count = this->addresses.size();
  }

  // A span shorter than the list gets just the leading addresses, and the result is the number
  // copied, not the total, which import_count holds.
  size_t get_import_handles(std::span<uint64_t> handles) const override {
    size_t count = std::min(handles.size(), addresses.size());
    std::copy_n(addresses.begin(), count, handles.begin());
    return count;
  }
  Result copy_to(cobj_instance&, const cobj_byte_range*) override { return Result::BadInput; }
  bool is_protected() const override { return false; }

  std::vector<uint64_t> addresses;
};

constexpr uint64_t kPage = kPageSize;
// The expected lists or this flag into a page's address, so a single 64-bit entry tells both the
// page and whether it is written.
constexpr uint64_t kWritten = gpu::kExternalResourceWritten;

struct Access {
  std::vector<uint64_t> addresses;
  bool write;
};

struct RangesCase {
  const char* name;
  std::vector<Access> accesses;
  // Compared in order, so pages stand here in the order in which the accesses first name them.
  std::vector<uint64_t> listed;
};

class RangesTest : public testing::TestWithParam<RangesCase> {
 protected:
  TestContext context{{cobj_module_init, cobj_module_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  // Declared after the context it is created from, and so destroyed before it.
  RefPtr<cframe_job_context> jobs = cframe_job_context_create(*context, 1, true);
};

TEST_P(RangesTest, EachPageIsListedOnceAndStaysWrittenOnceWritten) {
  ASSERT_TRUE(jobs);
  for (const Access& access : GetParam().accesses) {
    // The instance is gone at the end of each pass, before the list is read, so the entries must
    // be values that do not depend on it.
    ImportedInstance instance(*context, access.addresses);
    ASSERT_EQ(cframe_frame_add_ranges(*jobs, JobSlot::Fragment, instance, access.write), Result::Ok);
  }
  const cmem_array<uint64_t>& listed = jobs->open_batch->slot(JobSlot::Fragment).external_resources;
  EXPECT_THAT(std::vector<uint64_t>(listed.begin(), listed.end()), ElementsAreArray(GetParam().listed));
  // Closing waits until after the comparison because the list is a reference into the batch that
  // is still open.
  cframe_job_batch_close(*jobs, nullptr);
}

// In the first case 3 * kPage + 64 and 3 * kPage + 2048 both round down to 3 * kPage, which leaves
// one entry. In the second, the write at 2 * kPage + 8 adds the flag to the entry that the read
// made, and the last read of 7 * kPage does not take the flag away.
INSTANTIATE_TEST_SUITE_P(
    Accesses, RangesTest,
    testing::Values(
        RangesCase{"PlanesOfOnePage", {{{3 * kPage + 64, 3 * kPage + 2048, 5 * kPage}, false}}, {3 * kPage, 5 * kPage}},
        RangesCase{"AWriteMarksWhatAReadListed",
                   {{{2 * kPage}, false}, {{2 * kPage + 8, 7 * kPage}, true}, {{7 * kPage}, false}},
                   {2 * kPage | kWritten, 7 * kPage | kWritten}},
        RangesCase{"MoreHandlesThanFitInline",
                   {{{1 * kPage, 2 * kPage, 3 * kPage, 4 * kPage, 5 * kPage, 6 * kPage}, true}},
                   {1 * kPage | kWritten, 2 * kPage | kWritten, 3 * kPage | kWritten, 4 * kPage | kWritten,
                    5 * kPage | kWritten, 6 * kPage | kWritten}}),
    [](const testing::TestParamInfo<RangesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
