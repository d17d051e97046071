#pragma once

// Runs the real arvelin binary: arguments, environment, standard input and
// working directory in; exit status, standard output and standard error out.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace arvelin::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "arvelin-e2e-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

enum class Stdin { DevNull, Pipe, Closed };
// Where standard output goes: a file the result is read from, a full device,
// nowhere (closed), or a pipe whose reader is gone (the program inherits
// SIGPIPE ignored, so writes fail with EPIPE).
enum class Stdout { File, Full, Closed, BrokenPipe };

struct RunOptions {
  std::vector<std::string> args;
  // Variables to set; an empty optional removes one. LANG defaults to "en",
  // LC_ALL is removed and XDG_CONFIG_HOME points at an empty directory, so the
  // machine's own locale settings do not leak in unless a test asks for them.
  std::map<std::string, std::optional<std::string>> env;
  Stdin in = Stdin::DevNull;
  std::string input;  // written to the pipe for Stdin::Pipe
  fs::path cwd;       // empty: the test's own
  std::string program = ARVELIN_BINARY;
  Stdout out = Stdout::File;
  // Shell commands run before the program replaces the shell (limits, traps).
  std::string shellSetup;
  // Standard error is a terminal (a pseudo-terminal the test reads).
  bool errTerminal = false;
  // Called with the program's process id once it runs, before it is waited for.
  std::function<void(pid_t)> whileRunning;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline RunResult runArvelin(const RunOptions& opt) {
  TempDir scratch;
  const fs::path outPath = scratch / "stdout";
  const fs::path errPath = scratch / "stderr";
  fs::create_directory(scratch / "xdg");

  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["LANG"] = "en";
  vars.erase("LC_ALL");
  vars["XDG_CONFIG_HOME"] = (scratch / "xdg").string();
  for (const auto& [k, v] : opt.env) vars[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) {
    if (v) envStrings.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = fs::absolute(opt.program).string();
  std::vector<std::string> argStrings{program};
  if (!opt.shellSetup.empty()) {
    argStrings = {"/bin/sh", "-c", opt.shellSetup + "; exec \"$0\" \"$@\"", program};
    program = "/bin/sh";
  }
  argStrings.insert(argStrings.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  switch (opt.in) {
    case Stdin::DevNull:
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      break;
    case Stdin::Closed:
      posix_spawn_file_actions_addclose(&actions, 0);
      break;
    case Stdin::Pipe:
      if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
      break;
  }
  int outPipe[2] = {-1, -1};
  switch (opt.out) {
    case Stdout::File:
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      break;
    case Stdout::Full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Stdout::BrokenPipe:
      if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      close(outPipe[0]);
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      signal(SIGPIPE, SIG_IGN);  // inherited: writes fail with EPIPE instead
      break;
  }
  int terminal = -1;
  if (opt.errTerminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opt.cwd.c_str());

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  // The terminal is drained while the program runs, so that it never waits on
  // a full terminal; its end shows as an error once the program has exited.
  std::string terminalText;
  std::thread drain;
  if (terminal >= 0) {
    drain = std::thread([&] {
      char buf[4096];
      for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) terminalText.append(buf, static_cast<std::size_t>(n));
      }
    });
  }

  if (opt.in == Stdin::Pipe) {
    // The child may exit without reading; that must not end the test.
    signal(SIGPIPE, SIG_IGN);
    close(pipeFds[0]);
    std::size_t done = 0;
    while (done < opt.input.size()) {
      ssize_t n = write(pipeFds[1], opt.input.data() + done, opt.input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
  }

  if (opt.whileRunning) opt.whileRunning(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outPath);
  if (terminal >= 0) {
    drain.join();
    close(terminal);
    result.err = terminalText;
  } else {
    result.err = readFile(errPath);
  }
  return result;
}

}  // namespace arvelin::testing
