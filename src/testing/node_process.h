// A node of a multi-process test: a forked child that runs one door's steps
// with a keyboard the parent plays key by key. The child tells the parent
// each time it starts waiting for a key, so the parent always knows where
// the node stands and can let another node act in between, without sleeps.
// Every wait of the parent has a deadline; a node still running then is
// killed and is a test failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/keyboard.h"

namespace tolvar::testing {

// The child's keyboard: each read first writes one byte to `waits_fd` (the
// node now waits for a key), then blocks for one key byte from `keys_fd`.
// The end of the keys is a hang-up.
class PipeKeyboard : public Keyboard {
 public:
  PipeKeyboard(int keys_fd, int waits_fd) : keys_fd_(keys_fd), waits_fd_(waits_fd) {}
  KeyRead ReadByte() override;

  // Runs at the start of every read, before the parent hears of it: a node
  // notes there what its screen shows while it waits.
  void OnWait(std::function<void()> note) { on_wait_ = std::move(note); }

 private:
  int keys_fd_;
  int waits_fd_;
  std::function<void()> on_wait_;
};

class NodeProcess {
 public:
  // Runs in the child. Returns its exit code; `report` goes to the parent
  // when it returns. An exception that escapes is exit code 125, its
  // description the report's last line.
  using Body = std::function<int(PipeKeyboard& keys, std::string& report)>;

  NodeProcess(const Body& body, std::chrono::steady_clock::time_point deadline);
  ~NodeProcess();  // Finish() unless it ran
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // Until the node has read every key typed so far and waits for the next.
  // False, with one test failure, when it ends first or the deadline passes;
  // false at once, without another failure, once that has happened.
  bool AwaitKeyWait();
  // Sends the keys (read one by one); false when the node is no longer there.
  bool Type(std::string_view keys);
  // Reads started so far (one more than the keys read while the node waits).
  int64_t waits() const { return waits_; }

  struct Outcome {
    int exit_code = -1;  // -1: killed, or did not end by itself
    std::string report;
  };
  // Ends the keys (a read after the last one is a hang-up), takes the report
  // and waits for the exit. Only the first call does anything.
  const Outcome& Finish();

 private:
  void CloseParentEnd(int& fd);

  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  int keys_fd_ = -1;
  int waits_fd_ = -1;
  int report_fd_ = -1;
  int64_t typed_ = 0;
  int64_t waits_ = 0;
  bool gone_ = false;
  bool finished_ = false;
  Outcome outcome_;
};

}  // namespace tolvar::testing
