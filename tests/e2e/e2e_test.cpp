// The arvelin program as users meet it: exit status, standard streams and the
// files it writes.

#include <gtest/gtest.h>

#include "run_arvelin.h"

namespace arvelin::testing {
namespace {

const fs::path kGolden = fs::path(ARVELIN_GOLDEN_DIR) / "mono";

RunResult arvelin(std::vector<std::string> args, const fs::path& cwd = {}) {
  RunOptions opt;
  opt.args = std::move(args);
  opt.cwd = cwd;
  return runArvelin(opt);
}

std::string helpScreen() {
  return arvelin({"--help"}).out;
}
std::string usageText() {
  const std::string help = helpScreen();
  return help.substr(help.find("Usage:"));
}
std::string errorReport(const std::string& message) {
  return "Error: " + message + "\n" + usageText() + "\n";
}

// A directory holding copies of some golden inputs.
struct Workspace {
  TempDir dir;
  explicit Workspace(std::initializer_list<std::pair<const char*, const char*>> copies) {
    for (const auto& [from, to] : copies) fs::copy_file(kGolden / from, dir / to);
  }
  std::string read(const std::string& name) const { return readFile(dir / name); }
  bool has(const std::string& name) const { return fs::exists(dir / name); }
};

TEST(Start, AConsoleOnStandardInputGetsTheHelpScreen) {
  const RunResult help = arvelin({"-h"});
  ASSERT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(
      "Arvelin is a Kestrum-based image tracing tool that converts \nbitmap images into SVG vector "
      "graphics with support for color layers.\n\nUsage:\n  arvelin [flags] [filename...]\n\n"
      "Flags:\n  -a, --alphamax float"));
  EXPECT_EQ(help.err, "");

  for (Stdin in : {Stdin::DevNull, Stdin::Closed}) {
    RunOptions opt;
    opt.in = in;
    const RunResult r = runArvelin(opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Start, HelpBeatsVersionWhichBeatsEverythingElse) {
  const std::string help = helpScreen();
  const std::string version = "arvelin version v1.0.0    is based on Kestrum  version 1.16\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-v", "-h"}, help},
      {{"-h", "-l", "missing.png"}, help},
      {{"--version"}, version},
      {{"-l", "-v"}, version},
      {{"-v", "-o", "x.svg", "missing.png", "other.png"}, version},
  };
  for (const Case& c : cases) {
    const RunResult r = arvelin(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Start, LicenseAloneIsPrintedAndNoFileIsRead) {
  Workspace ws({{"square.png", "a.png"}});
  const RunResult r = arvelin({"a.png", "--license", "missing.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.size(), 18432u);  // the stored text and one line feed
  EXPECT_TRUE(r.out.starts_with("                    GNU GENERAL PUBLIC LICENSE\r\n"));
  EXPECT_TRUE(r.out.ends_with("instead of this License.\r\n\n"));
  EXPECT_FALSE(ws.has("a.svg"));
}

TEST(Start, BadCommandLinesReportAndProcessNothing) {
  Workspace ws({{"square.png", "a.png"}});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus", "a.png"}, {"a.png", "-c"}, {"-t", "many", "a.png"}, {"a.png", "-k"}}) {
    const RunResult r = arvelin(args, ws.dir.path());
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n" + usageText() + "\n")) << r.err;
    EXPECT_FALSE(ws.has("a.svg"));
  }
  const RunResult r = arvelin({"-t", "x"});
  EXPECT_EQ(r.err,
            errorReport("invalid argument \"x\" for \"-t, --turdsize\" flag: an integer expected"));
}

TEST(Output, OneFileGoesWhereTheOutputFlagSays) {
  Workspace ws({{"ring.png", "a.png"}});
  ASSERT_EQ(arvelin({"a.png"}, ws.dir.path()).status, 0);
  const std::string derived = ws.read("a.svg");
  ASSERT_TRUE(derived.starts_with("<?xml")) << derived;

  const RunResult named = arvelin({"-o", "out.svg", "a.png"}, ws.dir.path());
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(ws.read("out.svg"), derived);

  const RunResult toStdout = arvelin({"a.png", "--output", "-"}, ws.dir.path());
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, derived);
  EXPECT_FALSE(ws.has("-"));
}

TEST(Output, TheOutputFlagIsRefusedWithSeveralFiles) {
  Workspace ws({{"ring.png", "a.png"}, {"square.png", "b.png"}});
  const RunResult r = arvelin({"-o", "out.svg", "a.png", "b.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errorReport("the -o/--output flag cannot be used when processing multiple "
                               "files; outputs will be generated automatically"));
  EXPECT_FALSE(ws.has("out.svg"));
  EXPECT_FALSE(ws.has("a.svg"));
  EXPECT_FALSE(ws.has("b.svg"));
}

TEST(Output, AMissingFileFailsAloneAndTheOthersAreWritten) {
  Workspace ws({{"ring.png", "a.png"}, {"square.png", "b.png"}});
  const RunResult r = arvelin({"a.png", "missing.png", "b.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errorReport("open missing.png: No such file or directory"));
  EXPECT_TRUE(ws.read("a.svg").ends_with("</svg>\n"));
  EXPECT_TRUE(ws.read("b.svg").ends_with("</svg>\n"));
}

TEST(Output, ManyFilesInParallelGiveTheSameDocumentsAsOneAtATime) {
  Workspace ws({{"glyphs.png", "ref.png"}});
  ASSERT_EQ(arvelin({"ref.png"}, ws.dir.path()).status, 0);
  const std::string expected = ws.read("ref.svg");
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    names.push_back("copy" + std::to_string(i) + ".png");
    fs::copy_file(ws.dir / "ref.png", ws.dir / names.back());
  }
  const RunResult r = arvelin(names, ws.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ws.read("copy" + std::to_string(i) + ".svg"), expected);
}

TEST(Output, AFileNamedDashIsAFile) {
  Workspace ws({{"square.png", "-"}});
  RunOptions opt;
  opt.args = {"-"};
  opt.cwd = ws.dir.path();
  opt.in = Stdin::Pipe;
  opt.input = "not an image";  // must not be read
  const RunResult r = runArvelin(opt);
  EXPECT_EQ(r.status, 0) << r.err;
  // The input name "-" still sends the document to standard output.
  EXPECT_TRUE(r.out.starts_with("<?xml")) << r.out;
  EXPECT_NE(r.out.find("width=\"24px\" height=\"24px\""), std::string::npos);
  EXPECT_FALSE(ws.has("-.svg"));
}

TEST(Output, StandardInputIsReadWhenPiped) {
  Workspace ws({{"ring.png", "a.png"}});
  ASSERT_EQ(arvelin({"a.png"}, ws.dir.path()).status, 0);
  const std::string expected = ws.read("a.svg");

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-o", "-"}, {"-o", "piped.svg"}}) {
    RunOptions opt;
    opt.args = args;
    opt.cwd = ws.dir.path();
    opt.in = Stdin::Pipe;
    opt.input = ws.read("a.png");
    const RunResult r = runArvelin(opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (args.empty() || args[1] == "-") {
      EXPECT_EQ(r.out, expected);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ws.read("piped.svg"), expected);
    }
  }
}

TEST(Output, AnUndecodableFileWritesNothing) {
  TempDir dir;
  writeFile(dir / "pic.png", "plain text\n");
  const RunResult r = arvelin({"pic.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorReport("failed to decode image: image: unknown format"));
  EXPECT_FALSE(fs::exists(dir / "pic.svg"));
}

TEST(Language, JapaneseFromLangOrThePosixLocale) {
  TempDir dir;
  writeFile(dir / "pic.png", "plain text\n");

  const std::vector<std::map<std::string, std::optional<std::string>>> environments = {
      {{"LANG", "ja"}, {"LC_ALL", std::nullopt}},
      {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "ja-JP"}},
      {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}},
      {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", "ja_JP.UTF-8"}},
  };
  for (const auto& env : environments) {
    RunOptions opt;
    opt.env = env;
    opt.cwd = dir.path();
    opt.args = {"pic.png"};
    const RunResult r = runArvelin(opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.starts_with("Error: 画像のデコードに失敗しました: image: unknown format\n"
                          "Usage:\n"))
        << r.err;

    opt.args = {"--help"};
    const std::string help = runArvelin(opt).out;
    EXPECT_TRUE(help.starts_with("Arvelinは、")) << help;
    EXPECT_NE(help.find("\nUsage:\n  arvelin [flags] [filename...]\n\nFlags:\n"),
              std::string::npos);
    EXPECT_NE(help.find("  -n, --no-opticurve         曲線最適化を無効化する\n"),
              std::string::npos);
    EXPECT_NE(help.find("help for arvelin"), std::string::npos);
  }

  RunOptions english;
  english.env = {{"LANG", "en"}, {"LC_MESSAGES", "ja_JP.UTF-8"}};
  english.args = {"-o", "x.svg", "a.png", "b.png"};
  EXPECT_EQ(runArvelin(english).err,
            errorReport("the -o/--output flag cannot be used when processing multiple files; "
                        "outputs will be generated automatically"));
}

}  // namespace
}  // namespace arvelin::testing
