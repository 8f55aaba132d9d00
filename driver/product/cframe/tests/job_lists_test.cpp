// Numbering, linking, ordering and padding of a frame's jobs, walked the way the GPU walks a chain.
#include <gmock/gmock.h>

#include <deque>
#include <map>
#include <vector>

#include "cctx/tests/test_context.h"
#include "cframe/frame.h"
#include "cframe/jobs/frame_module.h"
#include "cframe/jobs/job_context.h"
#include "cframe/jobs/job_lists.h"
#include "cframe/module.h"
#include "cframe/tracker.h"
#include "cmem/linear.h"

namespace quor {
namespace {

using gpu::JobHeader;
using gpu::JobType;
using testing::ElementsAre;

// Describes one job of a draw for add(). Left out, dependencies holds kNoJob twice; a braced list
// replaces both slots, and the numbers in it are positions within the same draw, so {0} names the
// draw's first job. kJobBeforeList reaches outside the draw instead.
struct Entry {
  JobRole role = JobRole::Vertex;
  std::array<gles_job_index, 2> dependencies = {kNoJob, kNoJob};
  uint8_t job_class = 0;
  JobHeader* ordering_job = nullptr;
  bool suppresses_prefetch = false;
};

// Several roles share one hardware type, so a test can't tell a FrameTiler from a Tiler by its
// header. SecondChain has no case of its own and becomes a Vertex job.
JobType type_of(JobRole role) {
  switch (role) {
    case JobRole::Compute: return JobType::Compute;
    case JobRole::IndexedVertex: return JobType::IndexedVertex;
    case JobRole::Tiler:
    case JobRole::FrameTiler:
    case JobRole::FragmentPilot: return JobType::Tiler;
    default: return JobType::Vertex;
  }
}

// The next field holds an address the CPU can follow directly, which is what lets the tests read a
// chain without a GPU.
const JobHeader* next_of(const JobHeader& job) { return reinterpret_cast<const JobHeader*>(job.get(JobHeader::kNext)); }

// Ends at the first job whose next field is zero. Jobs the lists still hold back are not linked
// yet, so a test that wants them must flush first.
std::vector<const JobHeader*> walk(const JobHeader* first) {
  std::vector<const JobHeader*> jobs;
  for (const JobHeader* job = first; job; job = next_of(*job)) jobs.push_back(job);
  return jobs;
}

uint16_t index_of(const JobHeader* job) { return job->get(JobHeader::kIndex); }

std::vector<uint16_t> indexes_of(const JobHeader* first) {
  std::vector<uint16_t> indexes;
  for (const JobHeader* job : walk(first)) indexes.push_back(index_of(job));
  return indexes;
}

class JobListsTest : public testing::Test {
 protected:
  // The lists link and patch these headers in place, so a draw has to stay at its address for the
  // whole test. There is room for four jobs, and add() does not check the count.
  struct Draw {
    std::array<gpu::TilerJob, 4> jobs;
    gles_job_list list;
  };

  // The lists take both the job context and the module's heap, so the context must exist first.
  // ASSERT stops the setup before a null jobs is dereferenced.
  void SetUp() override {
    jobs = cframe_job_context_create(*context, 1, true);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(cframe_job_lists_init(lists, *jobs, cframe_module_heap(*context)), Result::Ok);
  }

  // A draw of the entries, one job each. Gives their jobs.
  std::vector<JobHeader*> add(std::initializer_list<Entry> entries) {
    Draw& draw = draws.emplace_back();
    gles_job_list_reset(draw.list);
    std::vector<JobHeader*> headers;
    for (const Entry& entry : entries) {
      JobHeader& job = draw.jobs[headers.size()].header;
      // Assigns the whole header, so flags must be set here, before the list sees the job.
      job = JobHeader::make(type_of(entry.role)).set(JobHeader::kSuppressPrefetch, entry.suppresses_prefetch);
      gles_job_index index = gles_job_list_add_job(draw.list, entry.role, job);
      // Both slots are passed on as they are, kNoJob included. The job is added first because its
      // index is needed here.
      for (gles_job_index source : entry.dependencies) gles_job_list_add_dependency(draw.list, index, source);
      draw.list.entries[index].job_class = entry.job_class;
      draw.list.entries[index].ordering_job = entry.ordering_job;
      headers.push_back(&job);
    }
    cframe_job_lists_add_draw(lists, draw.list);
    return headers;
  }
  // The inner braces choose the list overload, which returns one header for this one entry.
  JobHeader* add(Entry entry) { return add({entry})[0]; }

  // Declared first, and so destroyed last, after the jobs created from it.
  TestContext context{{cobj_module_init, cobj_module_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  RefPtr<cframe_job_context> jobs;
  cframe_job_lists lists;
  // A deque does not move its elements when it grows at the end, so headers already linked into a
  // chain stay valid; a vector would break them.
  std::deque<Draw> draws;
};

TEST_F(JobListsTest, IndexesWrapPastTheLastBehindABarrierAndDependenciesStayBehind) {
  // More jobs than a 16-bit index can number, but fewer than twice as many, so the numbering has
  // to restart once.
  constexpr size_t kDraws = 40'000;  // 80,000 jobs.
  for (size_t i = 0; i < kDraws; ++i) add({{JobRole::Vertex}, {JobRole::Tiler, {0, kJobBeforeList}}});
  cframe_job_lists_flush_pending(lists);

  std::vector<const JobHeader*> chain = walk(lists.chain_c.first);
  ASSERT_EQ(chain.size(), 2 * kDraws);
  // What each index names since the last barrier, as the GPU sees it.
  std::map<uint16_t, const JobHeader*> numbered;
  unsigned barriers = 0;
  uint16_t highest = 0;
  for (const JobHeader* job : chain) {
    uint16_t index = index_of(job);
    ASSERT_NE(index, 0);
    if (job->get(JobHeader::kBarrier)) {
      ++barriers;
      // Indexes may be reused after a barrier, so earlier jobs can no longer be named by a
      // dependency.
      numbered.clear();
      EXPECT_EQ(index, 1);
    }
    ASSERT_FALSE(numbered.contains(index)) << index;
    // Checked before the job enters the map, so a job that waits for itself or for a later one
    // fails. Zero means no dependency.
    for (auto field : {JobHeader::kFirstDependency, JobHeader::kSecondDependency}) {
      uint16_t dependency = job->get(field);
      EXPECT_TRUE(dependency == 0 || numbered.contains(dependency)) << index << " waits for " << dependency;
    }
    numbered[index] = job;
    highest = std::max(highest, index);
  }
  EXPECT_EQ(barriers, 1u);
  EXPECT_EQ(highest, JobHeader::kLastIndex);

  // Every tiler job still waits for its own vertex job, but the one whose index wrapped.
  unsigned waiting = 0;
  for (const Draw& draw : draws) {
    waiting += draw.jobs[1].header.get(JobHeader::kFirstDependency) == draw.jobs[0].header.get(JobHeader::kIndex);
  }
  // A pair split by the barrier has its vertex job numbered before the restart, so that one tiler
  // job cannot name it.
  EXPECT_GE(waiting, kDraws - 1);
}

TEST_F(JobListsTest, TilerJobsWaitInArrivalOrderForSevenLaterJobs) {
  std::vector<JobHeader*> tiler_jobs;
  for (int i = 0; i < 7; ++i) tiler_jobs.push_back(add({JobRole::Tiler}));
  EXPECT_EQ(lists.chain_c.first, nullptr);
  // The eighth job is the seventh after tiler_jobs[0], which releases that one alone; the other
  // seven wait for the flush.
  tiler_jobs.push_back(add({JobRole::Tiler}));
  EXPECT_THAT(walk(lists.chain_c.first), ElementsAre(tiler_jobs[0]));
  cframe_job_lists_flush_pending(lists);
  EXPECT_THAT(walk(lists.chain_c.first), testing::ElementsAreArray(tiler_jobs));
  EXPECT_THAT(indexes_of(lists.chain_c.first), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

TEST_F(JobListsTest, DependenciesNameEarlierJobsOfTheirOwnChain) {
  std::vector<JobHeader*> first =
      add({{JobRole::IndexedVertex}, {JobRole::IndexedVertex, {0}}, {JobRole::Vertex, {0}}});
  // Both jobs wait for first[0], but only the wait between two IndexedVertex jobs is relaxed.
  EXPECT_EQ(first[1]->get(JobHeader::kFirstDependency), index_of(first[0]));
  EXPECT_TRUE(first[1]->get(JobHeader::kRelaxFirstDependency));
  EXPECT_EQ(first[2]->get(JobHeader::kFirstDependency), index_of(first[0]));
  EXPECT_FALSE(first[2]->get(JobHeader::kRelaxFirstDependency));

  // A second-chain job is numbered on its own, and a chain C job cannot wait for it.
  std::vector<JobHeader*> second = add({{JobRole::SecondChain}, {JobRole::Vertex, {0}}});
  EXPECT_EQ(index_of(second[0]), 1);
  // Index 1 in chain C would name another job, so the dependency is dropped rather than
  // translated.
  EXPECT_EQ(second[1]->get(JobHeader::kFirstDependency), 0);
  // The previous job of the same kind: the last tiling job.
  JobHeader* tiler = add({JobRole::Tiler, {kJobBeforeList}});
  // Two Vertex jobs arrived after first[1], and kJobBeforeList skips both.
  EXPECT_EQ(tiler->get(JobHeader::kFirstDependency), index_of(first[1]));
  EXPECT_EQ(cframe_job_lists_next_index(lists), 1);
  EXPECT_EQ(cframe_job_lists_first_b(lists), second[0]);
}

TEST_F(JobListsTest, ASelfDependencyPutsTheNextVertexJobBehindABarrier) {
  add({JobRole::Tiler});
  lists.self_dependency = true;
  JobHeader* fragment_pilot = add({JobRole::FragmentPilot});
  JobHeader* vertex = add({JobRole::Vertex});
  // The fragment pilot passes without taking the barrier; the vertex job takes it and clears the
  // flag.
  EXPECT_FALSE(fragment_pilot->get(JobHeader::kBarrier));
  EXPECT_TRUE(vertex->get(JobHeader::kBarrier));
  EXPECT_FALSE(lists.self_dependency);
  // Nothing that came before runs after the barrier.
  EXPECT_EQ(walk(lists.chain_c.first).back(), vertex);
}

TEST_F(JobListsTest, AJobOfAnotherClassGoesBeforeTheJobsAfterTheSearchStart) {
  std::vector<JobHeader*> class_0;
  for (int i = 0; i < 3; ++i) class_0.push_back(add({JobRole::Vertex}));
  JobHeader* class_1 = add({JobRole::Vertex, {}, 1});
  // The new job lands behind class_0[0], not at the end, so chain order no longer matches arrival
  // order.
  EXPECT_THAT(walk(lists.chain_c.first), ElementsAre(class_0[0], class_1, class_0[1], class_0[2]));
  EXPECT_TRUE(lists.reordered);
  JobHeader* tiler = add({JobRole::Tiler});
  cframe_job_lists_flush_pending(lists);
  EXPECT_EQ(walk(lists.chain_c.first).back(), tiler);
}

TEST_F(JobListsTest, PaddingPutsADependantExactlyNinePlacesBehindItsOrderingJob) {
  const struct {
    int between;
    size_t empty_jobs;
    bool keeps_prefetch;
  } kCases[] = {{0, 0, true}, {1, 7, false}, {4, 4, false}, {7, 1, false}, {8, 0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.between);
    cframe_job_lists_reset_all(lists);
    JobHeader* ordering = add({.suppresses_prefetch = true});
    for (int i = 0; i < c.between; ++i) add(Entry{});
    JobHeader* dependant = add({.ordering_job = ordering});
    // Set by hand, because adding a job of another class would also change the order being
    // measured.
    lists.reordered = true;
    ASSERT_EQ(cframe_job_lists_pad(lists), Result::Ok);

    std::vector<const JobHeader*> chain = walk(lists.chain_c.first);
    ASSERT_EQ(chain.size(), c.between + 2 + c.empty_jobs);
    EXPECT_EQ(chain.back(), dependant);
    size_t empty =
        std::ranges::count_if(chain, [](const JobHeader* job) { return job->get(JobHeader::kType) == JobType::Empty; });
    EXPECT_EQ(empty, c.empty_jobs);
    EXPECT_EQ(ordering->get(JobHeader::kSuppressPrefetch), c.keeps_prefetch);
    if (c.empty_jobs) {
      // The ordering job is first and the dependant last, so size minus one is their distance.
      EXPECT_EQ(chain.size() - 1, cframe_job_lists::kOrderingReach);
    }
  }
}

TEST_F(JobListsTest, TheFramesTilerJobsGoInFrontOfChainC) {
  JobHeader* vertex = add({JobRole::Vertex});
  cframe_job_lists_merge(lists);
  EXPECT_THAT(walk(lists.chain_c.first), ElementsAre(vertex));
  EXPECT_TRUE(lists.chain_a.empty());

  JobHeader* frame_tiler = add({JobRole::FrameTiler});
  JobHeader* tiler = add({JobRole::Tiler});
  cframe_job_lists_flush_pending(lists);
  cframe_job_lists_merge(lists);
  EXPECT_THAT(walk(lists.chain_c.first), ElementsAre(frame_tiler, vertex, tiler));
  // The merge makes the old head of chain C wait for the job now in front of it.
  EXPECT_EQ(vertex->get(JobHeader::kFirstDependency), index_of(frame_tiler));
  // Both chains share one numbering in arrival order, so the frame's tiler job keeps index 2
  // although it now runs first.
  EXPECT_THAT(indexes_of(lists.chain_c.first), ElementsAre(2, 1, 3));
  EXPECT_TRUE(lists.layers_a.test(0));
}

}  // namespace
}  // namespace quor
