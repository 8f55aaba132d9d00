// Runs the atoms of one kernel context on a thread of its own, in the order of their dependencies, and reports every
// one.
#pragma once

#include <array>
#include <bitset>
#include <deque>
#include <map>
#include <random>
#include <thread>

#include "simulator/graphics/graphics_pipeline.h"
#include "simulator/kernel/soft_job.h"
#include "simulator/memory/job_environment.h"
#include "simulator/memory/worker_pool.h"

namespace quor::sim {

struct MachineSettings;

class JobScheduler {
 public:
  explicit JobScheduler(MemoryManager& memory);
  // Atoms that have not run by then never do.
  ~JobScheduler();

  // Readable while there are events.
  const Descriptor& event_descriptor() const { return events_ready_; }

  void submit(std::span<const gpu::JobAtom> atoms);
  // An atom's number is free again once its event has been read.
  size_t read_events(std::span<gpu::JobEvent> events);
  void post_termination();
  // Has waiting atoms look again at what they wait for.
  void wake();

 private:
  using AtomSet = std::bitset<gpu::kAtomNumberCount>;
  // Comes before the sequence of every atom.
  static constexpr uint64_t kBeforeFirstAtom = 0;

  struct Atom {
    struct Dependency {
      std::shared_ptr<Atom> atom;
      gpu::DependencyType type;
    };

    gpu::JobAtom request;
    uint64_t sequence = kBeforeFirstAtom;  // The order of submission.
    std::vector<Dependency> dependencies;
    unsigned unfinished_dependencies = 0;
    AtomSet dependents;  // By number: the atoms in flight that wait for this one to finish.
    std::optional<SoftJob> soft_job;
    bool is_invalid = false;
    std::optional<gpu::EventCode> outcome;
  };
  using AtomPtr = std::shared_ptr<Atom>;

  AtomPtr accept(const gpu::JobAtom& request);
  void run();
  // Tries the ready atoms, oldest first or shuffled as the settings ask, until one runs. Those that could not run are
  // left in `blocked`.
  bool run_one(const MachineSettings& settings, std::vector<AtomPtr>& blocked);
  // A copy of the ready atoms, oldest first, for a shuffle.
  std::vector<AtomPtr> ready_atoms();
  // The oldest ready atom submitted after the given one, or null.
  AtomPtr ready_after(uint64_t sequence);
  std::optional<gpu::EventCode> try_run(Atom& atom, bool jobs_held);
  std::optional<gpu::EventCode> try_run_valid(Atom& atom, bool jobs_held);
  void finish(const AtomPtr& atom, gpu::EventCode outcome);
  void sleep(std::span<const AtomPtr> blocked);
  void post_event(const gpu::JobEvent& event);

  MemoryManager& memory_;
  WorkerPool workers_;
  JobEnvironment environment_;
  GraphicsPipeline pipeline_;
  std::minstd_rand random_;
  Descriptor events_ready_;
  Descriptor wake_;
  std::atomic<bool> closing_ = false;

  // Guards the rest. An atom in flight belongs to `by_number_` until its event has been read; it is ready once all
  // that it depends on have finished, so that running one costs the same however many are in flight.
  std::mutex mutex_;
  std::array<AtomPtr, gpu::kAtomNumberCount> by_number_;
  std::map<uint64_t, AtomPtr> ready_;  // By sequence: the unfinished atoms whose dependencies have all finished.
  uint64_t next_sequence_ = kBeforeFirstAtom + 1;
  std::deque<gpu::JobEvent> events_;

  std::thread thread_;
};

}  // namespace quor::sim
