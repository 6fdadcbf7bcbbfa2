/*
 * Passes slot numbers between threads by counting, under one mutex, the slots each stage has taken
 * and finished. Next finishes the caller's previous slot, wakes the stage after it, and sleeps
 * until another is ready. When a stage ends, the next one drains what was finished before its own
 * Next returns false.
 */
#include "platform/slot_pipeline.h"

#include <utility>

namespace tolvar {

SlotPipeline::SlotPipeline(size_t slots, std::vector<Stage> stages)
    : slots_(slots == 0 ? 1 : slots),
      last_(stages.size()),
      changed_(stages.size() + 1),
      taken_(stages.size() + 1, 0),
      done_(stages.size() + 1, 0),
      ended_(stages.size() + 1, false) {
  try {
    threads_.reserve(stages.size());
    for (size_t i = 0; i < stages.size(); ++i)
      threads_.emplace_back([this, i, work = std::move(stages[i])] { Run(i, work); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, and destroying a still joinable
    // thread would terminate the program.
    StopAndJoin();
    throw;
  }
}

SlotPipeline::~SlotPipeline() { StopAndJoin(); }

void SlotPipeline::StopAndJoin() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    for (std::condition_variable& changed : changed_) changed.notify_all();
  }
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void SlotPipeline::Run(size_t stage, const Stage& work) {
  std::exception_ptr failure;
  try {
    work(*this);
  } catch (...) {
    failure = std::current_exception();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failure) {
    if (!failure_) failure_ = failure;
  } else {
    done_[stage] = taken_[stage];
  }
  ended_[stage] = true;
  TellAfter(stage);
}

void SlotPipeline::TellAfter(size_t stage) {
  changed_[stage == last_ ? 0 : stage + 1].notify_one();
}

bool SlotPipeline::Next(size_t stage, size_t& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_[stage] > done_[stage]) {
    done_[stage] = taken_[stage];
    TellAfter(stage);
  }
  const auto ready = [&] {
    // With 3 slots, 5 taken and 2 given back, 5 - 2 is not below 3, so the first stage waits for a
    // third to return.
    return stage == 0 ? taken_[0] - done_[last_] < slots_ : taken_[stage] < done_[stage - 1];
  };
  const auto over = [&] {
    return stage > 0 && ended_[stage - 1] && taken_[stage] == done_[stage - 1];
  };
  changed_[stage].wait(lock, [&] { return stopped_ || ready() || over(); });
  if (stopped_) return false;
  if (ready()) {
    slot = taken_[stage]++ % slots_;
    return true;
  }
  // Reached only once every finished slot was taken; the exchange lets a further call return
  // false.
  if (stage == last_ && failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return false;
}

}  // namespace tolvar
