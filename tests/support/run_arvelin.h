#pragma once

// Runs the real arvelin binary: arguments, environment, standard input and
// working directory in; exit status, standard output and standard error out.
// POSIX systems start it with posix_spawn, Windows with CreateProcessW; the
// options that only a POSIX system offers (a full device, a pseudo-terminal,
// shell set-up, signals) throw on Windows.

#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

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
  // A new folder of its own; create_directory fails on a name already taken,
  // so a name is never shared with another test process.
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    std::mt19937_64 random(
        seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("arvelin-e2e-" + std::to_string(random() % 1000000000) +
                                       "-" + std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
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

#ifndef _WIN32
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

#else
inline RunResult runArvelin(const RunOptions& opt) {
  if (opt.out == Stdout::Full || opt.out == Stdout::BrokenPipe || !opt.shellSetup.empty() ||
      opt.errTerminal || opt.whileRunning) {
    throw std::runtime_error("this run needs a POSIX system");
  }
  TempDir scratch;
  const fs::path outPath = scratch / "stdout";
  const fs::path errPath = scratch / "stderr";
  fs::create_directory(scratch / "xdg");

  auto wide = [](const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
  };
  auto narrow = [](const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
  };
  // The C runtime's rule: backslashes are literal unless a quote follows.
  auto quote = [](const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
  };

  std::map<std::string, std::optional<std::string>> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::string entry = narrow(e);
      const auto eq = entry.find('=', 1);  // "=C:" entries start with one
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  vars["LANG"] = "en";
  vars.erase("LC_ALL");
  vars["XDG_CONFIG_HOME"] = (scratch / "xdg").string();
  for (const auto& [k, v] : opt.env) vars[k] = v;
  std::wstring environment;
  for (const auto& [k, v] : vars) {
    if (v) environment += wide(k + "=" + *v) + L'\0';
  }
  environment += L'\0';

  const std::wstring program = fs::absolute(opt.program).wstring();
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::string& arg : opt.args) commandLine += L" " + quote(wide(arg));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto openFile = [&](const std::wstring& name, DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = nullptr;
  HANDLE pipeWrite = nullptr;
  switch (opt.in) {
    case Stdin::DevNull:
      in = openFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
      break;
    case Stdin::Closed:
      break;
    case Stdin::Pipe:
      if (!CreatePipe(&in, &pipeWrite, &inherit, 0)) throw std::runtime_error("pipe failed");
      SetHandleInformation(pipeWrite, HANDLE_FLAG_INHERIT, 0);
      break;
  }
  HANDLE out =
      opt.out == Stdout::File ? openFile(outPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
  HANDLE err = openFile(errPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  const std::wstring cwd = opt.cwd.empty() ? std::wstring() : opt.cwd.wstring();
  const BOOL started =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                     cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
  for (HANDLE h : {in, out, err}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) {
    if (pipeWrite != nullptr) CloseHandle(pipeWrite);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(child.hThread);

  if (pipeWrite != nullptr) {
    // The child may exit without reading; the write then fails, and that is all.
    std::size_t done = 0;
    while (done < opt.input.size()) {
      DWORD n = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(opt.input.size() - done, 1 << 20));
      if (!WriteFile(pipeWrite, opt.input.data() + done, chunk, &n, nullptr) || n == 0) break;
      done += n;
    }
    CloseHandle(pipeWrite);
  }

  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  RunResult result;
  result.status = static_cast<int>(code);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

#endif

}  // namespace arvelin::testing
