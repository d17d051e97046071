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
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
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

  std::vector<std::string> argStrings{opt.program};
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
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opt.cwd.c_str());

  pid_t pid = 0;
  const std::string program = fs::absolute(opt.program).string();
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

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

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace arvelin::testing
