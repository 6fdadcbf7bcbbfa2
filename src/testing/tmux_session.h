// Runs a command in a detached tmux session at 80x25 (a real terminal
// emulator), types into it and reads the screen back. The command's exit
// status is recorded by a wrapper shell into a file, since tmux may not keep it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::testing {

// Whether a tmux program is on the PATH. A test that needs one skips with
// kNoTmux where it is not, rather than failing on the machine's account.
bool TmuxInstalled();
inline constexpr const char* kNoTmux = "tmux is not installed: apt-get install tmux";

class TmuxSession {
 public:
  // Starts `argv` in `working_directory` with the given extra environment
  // ("LC_ALL=C.UTF-8", ...). Skips nothing: without tmux the constructor
  // throws, so a test checks TmuxInstalled() first. Each session runs its own tmux server on a
  // private socket, so tests may run in parallel; the socket lives in the
  // session's private directory and goes with it.
  TmuxSession(const std::vector<std::string>& argv, const std::string& working_directory,
              const std::vector<std::string>& environment = {});
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession();  // kills the session's server

  // tmux send-keys with literal text (-l) or key names ("Enter", "Up", "C-c").
  void SendText(const std::string& text);
  void SendKey(const std::string& key_name);
  // Sends a signal to the program (not to tmux).
  void Signal(int signal_number);
  // The program's pid once the wrapper has recorded it; nullopt on time-out.
  std::optional<int> ProgramPid(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The 25 rows as tmux shows them (UTF-8), trailing blanks removed.
  std::vector<std::string> Capture() const;
  // The same with colour escapes (capture-pane -e), for colour checks.
  std::string CaptureWithEscapes() const;

  // Waits until some row contains `text`; false on time-out.
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The same, also looking at what scrolled or was cleared off the screen
  // (tmux keeps a cleared screen in its history), for a line that a later
  // clear-screen may already have wiped.
  bool WaitForTextInHistory(const std::string& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for the program to end; its exit status, or nullopt on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string ScreenText() const;  // Capture() joined with newlines, for messages

  // Whether the program has rung the terminal's bell (tmux's bell flag of
  // the window, which a detached session keeps).
  bool BellRang() const;

 private:
  std::string name_;       // session name
  std::string directory_;  // private files: tmux.conf, pid, status, the server's socket
  std::string socket_;
  std::string status_file_;
  std::string pid_file_;
};

}  // namespace tolvar::testing
