// Work split over threads in stages, in order: a fixed ring of slots goes
// round from stage to stage, the first filling each slot, the next ones
// working on it in turn, and the last, the caller's own thread, giving it
// back to the first. Every stage but the last runs on a thread of its own.
// The ring is the whole of the memory between them, however much passes
// through: a stage waits for the one before it (the first for the last)
// asleep in the kernel, never spinning. The slots are the caller's (an
// array indexed by the numbers handed out here).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvar {

class SlotPipeline {
 public:
  using Stage = std::function<void(SlotPipeline&)>;

  // Starts stage i of `stages` on a thread of its own, for i from 0; the
  // caller's thread is stage stages.size(), the last. `slots` is at least 1.
  SlotPipeline(size_t slots, std::vector<Stage> stages);
  // Stops every stage at its next slot and waits for their threads to end.
  ~SlotPipeline();
  SlotPipeline(const SlotPipeline&) = delete;
  SlotPipeline& operator=(const SlotPipeline&) = delete;

  // For stage `stage`: done with the slot it had (if any), the number of
  // the next one, once the stage before is done with it (for the first
  // stage: once the last is). False when there is none to come: the
  // pipeline is being stopped, or the stage before has returned and its
  // every slot was handed on. There the last stage rethrows what a stage
  // threw. A stage's thread ends when it returns; a stage that returns is
  // done with its last slot, one that throws is not.
  bool Next(size_t stage, size_t& slot);

 private:
  void Run(size_t stage, const Stage& work);
  void StopAndJoin();
  // Tells the stages that wait for `stage` (the next; for the last, the first).
  void TellAfter(size_t stage);

  const size_t slots_;
  const size_t last_;  // the caller's stage
  std::mutex mutex_;
  // One for each stage, told when what it waits for may have come: a wake-up
  // costs the waker and the woken, so no stage is woken for another's slot.
  std::vector<std::condition_variable> changed_;
  // Per stage, slots taken and slots done so far, counted from 0: count k
  // is slot k modulo slots_.
  std::vector<size_t> taken_, done_;
  std::vector<bool> ended_;  // the stage's thread has returned or thrown
  bool stopped_ = false;
  std::exception_ptr failure_;  // the first a stage threw
  std::vector<std::thread> threads_;
};

}  // namespace tolvar
