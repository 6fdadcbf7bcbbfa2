#include "testing/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace tolvar::testing {

namespace {

std::atomic<int> g_session_counter{0};

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The environment for tmux itself: ours, without a surrounding tmux (so the
// private server is not confused with it) and with a UTF-8 character type,
// which tmux wants for its own client.
std::vector<std::string> TmuxEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("TMUX=") || entry.starts_with("TMUX_PANE=") ||
        entry.starts_with("LC_CTYPE="))
      continue;
    env.emplace_back(entry);
  }
  env.emplace_back("LC_CTYPE=C.UTF-8");
  return env;
}

// Runs tmux with `args` and returns its exit status; its standard output goes
// to `output` when given. stdin is /dev/null so that tmux never waits on ours.
int RunTmux(const std::vector<std::string>& args, std::string* output = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  std::vector<std::string> argv_strings{"tmux"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = TmuxEnvironment();
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error(std::string("cannot start tmux: ") + std::strerror(spawn_error));
  }

  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The wrapper that runs in the pane: $1 pid file, $2 status file, $3 working
// directory, then the command. The inner shell writes its own pid and then
// execs the command, so the recorded pid is the program's. The status is
// written through a rename so a reader never sees half of it, and the pane
// then stays for the capture.
constexpr const char* kWrapperScript =
    "pidfile=$1; status=$2; dir=$3; shift 3\n"
    "if cd \"$dir\"; then\n"
    "  sh -c 'echo $$ > \"$0\"; exec \"$@\"' \"$pidfile\" \"$@\"\n"
    "  rc=$?\n"
    "else\n"
    "  rc=126\n"
    "fi\n"
    "echo $rc > \"$status.new\" && mv \"$status.new\" \"$status\"\n"
    "exec sleep 600\n";  // a server left behind by a killed test goes by itself

}  // namespace

bool TmuxInstalled() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    const std::string program = std::string(directory.empty() ? "." : directory) + "/tmux";
    if (access(program.c_str(), X_OK) == 0) return true;
  }
  return false;
}

TmuxSession::TmuxSession(const std::vector<std::string>& argv, const std::string& working_directory,
                         const std::vector<std::string>& environment) {
  if (argv.empty()) throw std::invalid_argument("TmuxSession needs a command");
  name_ = "tolvar-" + std::to_string(getpid()) + "-" + std::to_string(g_session_counter++);

  // Private files: the tmux configuration, the pid and the status.
  std::string base = std::filesystem::temp_directory_path().string() + "/" + name_ + "-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + base + ": " + std::strerror(errno));
  }
  directory_ = base;
  status_file_ = directory_ + "/status";
  pid_file_ = directory_ + "/pid";
  // The server's socket in the private directory too (not tmux's shared
  // /tmp/tmux-UID/), so that removing the directory leaves nothing behind.
  socket_ = directory_ + "/socket";
  const std::string config_file = directory_ + "/tmux.conf";
  {
    // No status line: it would take row 25 of the 25 the door draws on.
    std::ofstream config(config_file);
    config << "set -g status off\n"
              "set -g default-size 80x25\n";
    if (!config) throw std::runtime_error("cannot write " + config_file);
  }

  std::vector<std::string> args{"-u", "-S",  socket_, "-f", config_file, "new-session", "-d",
                                "-s", name_, "-x",    "80", "-y",        "25"};
  // Several arguments: tmux runs the command directly, without a shell of
  // its own, so nothing here needs quoting.
  args.push_back("env");
  args.insert(args.end(), environment.begin(), environment.end());
  args.insert(args.end(),
              {"/bin/sh", "-c", kWrapperScript, "sh", pid_file_, status_file_, working_directory});
  args.insert(args.end(), argv.begin(), argv.end());
  const int rc = RunTmux(args);
  if (rc != 0) {
    std::filesystem::remove_all(directory_);
    throw std::runtime_error("tmux new-session failed with status " + std::to_string(rc));
  }
}

TmuxSession::~TmuxSession() {
  try {
    RunTmux({"-S", socket_, "kill-server"});
  } catch (...) {
    // Nothing left to do in a destructor; the server dies with its last pane.
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void TmuxSession::SendText(const std::string& text) {
  RunTmux({"-S", socket_, "send-keys", "-t", name_, "-l", text});
}

void TmuxSession::SendKey(const std::string& key_name) {
  RunTmux({"-S", socket_, "send-keys", "-t", name_, key_name});
}

std::optional<int> TmuxSession::ProgramPid(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto text = ReadWholeFile(pid_file_); text && !text->empty() && text->back() == '\n') {
      return std::atoi(text->c_str());
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void TmuxSession::Signal(int signal_number) {
  const std::optional<int> pid = ProgramPid(std::chrono::seconds(5));
  if (!pid || *pid <= 0) throw std::runtime_error("the program's pid was never recorded");
  kill(*pid, signal_number);
}

std::vector<std::string> TmuxSession::Capture() const {
  std::string text;
  RunTmux({"-S", socket_, "capture-pane", "-p", "-t", name_}, &text);
  std::vector<std::string> rows;
  std::istringstream lines(text);
  std::string line;
  while (rows.size() < 25 && std::getline(lines, line)) {
    const size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    rows.push_back(line);
  }
  rows.resize(25);
  return rows;
}

std::string TmuxSession::CaptureWithEscapes() const {
  std::string text;
  RunTmux({"-S", socket_, "capture-pane", "-p", "-e", "-t", name_}, &text);
  return text;
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& row : Capture()) {
      if (row.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForTextInHistory(const std::string& text,
                                       std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string all;
    RunTmux({"-S", socket_, "capture-pane", "-p", "-S", "-", "-t", name_}, &all);
    if (all.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto text = ReadWholeFile(status_file_); text && !text->empty())
      return std::atoi(text->c_str());
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string TmuxSession::ScreenText() const {
  std::string joined;
  for (const std::string& row : Capture()) {
    joined += row;
    joined += '\n';
  }
  return joined;
}

bool TmuxSession::BellRang() const {
  std::string flag;
  RunTmux({"-S", socket_, "display-message", "-p", "-t", name_, "#{window_bell_flag}"}, &flag);
  return flag.rfind('1', 0) == 0;
}

}  // namespace tolvar::testing
