// The chain of steps run at termination: the step installed last runs first,
// and the whole chain runs exactly once however the program ends.
#pragma once

#include <functional>
#include <vector>

namespace tolvar {

class ShutdownChain {
 public:
  void Install(std::function<void()> step) { steps_.push_back(std::move(step)); }
  // Runs every step, newest first; later calls do nothing.
  void Run() {
    if (ran_) return;
    ran_ = true;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  bool ran() const { return ran_; }

 private:
  std::vector<std::function<void()>> steps_;
  bool ran_ = false;
};

}  // namespace tolvar
