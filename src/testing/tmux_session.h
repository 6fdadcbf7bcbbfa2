// Runs a command in a detached tmux session at 80x25 (a real terminal
// emulator), types into it and reads the screen back. The command's exit
// status is recorded by a wrapper shell into a file, since tmux may not keep it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::testing {

class TmuxSession {
 public:
  // Starts `argv` in `working_directory` with the given extra environment
  // ("LC_ALL=C.UTF-8", ...). Skips nothing: a missing tmux fails the test.
  TmuxSession(const std::vector<std::string>& argv, const std::string& working_directory,
              const std::vector<std::string>& environment = {});
  ~TmuxSession();  // kills the session

  // tmux send-keys with literal text (-l) or key names ("Enter", "Up", "C-c").
  void SendText(const std::string& text);
  void SendKey(const std::string& key_name);
  // Sends a signal to the program (not to tmux).
  void Signal(int signal_number);

  // The 25 rows as tmux shows them (UTF-8), trailing blanks removed.
  std::vector<std::string> Capture() const;
  // The same with colour escapes (capture-pane -e), for colour checks.
  std::string CaptureWithEscapes() const;

  // Waits until some row contains `text`; false on time-out.
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for the program to end; its exit status, or nullopt on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string ScreenText() const;  // Capture() joined with newlines, for messages

 private:
  std::string name_;
  std::string status_file_;
  std::string pid_file_;
};

}  // namespace tolvar::testing
