// The arvelin program as users meet it: exit status, standard streams and the
// files it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/run_arvelin.h"

namespace arvelin::testing {
namespace {

// ARVELIN_GOLDEN_DIR is a macro that the build must define. Only input images are taken from this
// directory; expected documents come from other runs of the program, not from stored files.
const fs::path kGolden = fs::path(ARVELIN_GOLDEN_DIR) / "mono";

// Runs the program with arguments and a working directory only, leaving the other options at their
// defaults. Tests that need particular streams, an environment or shell setup fill a RunOptions
// themselves.
RunResult arvelin(std::vector<std::string> args, const fs::path& cwd = {}) {
  RunOptions opt;
  opt.args = std::move(args);
  opt.cwd = cwd;
  return runArvelin(opt);
}

// Starts the program on each call and returns its standard output without checking the status.
// Expectations built on it follow the current help text, so that text is pinned only where a test
// spells it out.
std::string helpScreen() {
  return arvelin({"--help"}).out;
}
// The usage part of an error report is cut from the real help screen, so a changed flag
// description needs no edit here. If "Usage:" were absent, find would give npos and substr would
// throw std::out_of_range.
std::string usageText() {
  const std::string help = helpScreen();
  return help.substr(help.find("Usage:"));
}
// Builds the whole expected standard error for one failure: the message line, the usage text and
// one more line feed. Comparing with it for equality therefore also proves that nothing else was
// printed, such as a second error or a progress line.
std::string errorReport(const std::string& message) {
  return "Error: " + message + "\n" + usageText() + "\n";
}

// A directory holding copies of some golden inputs.
struct Workspace {
  TempDir dir;
  // Each pair is a golden name and the name it gets here. The new extension need not match the
  // content: some tests store PNG bytes as z.svg or x.bmp. fs::copy_file throws if the target
  // exists, so the target names in one list must differ.
  explicit Workspace(std::initializer_list<std::pair<const char*, const char*>> copies) {
    for (const auto& [from, to] : copies) fs::copy_file(kGolden / from, dir / to);
  }
  std::string read(const std::string& name) const { return readFile(dir / name); }
  bool has(const std::string& name) const { return fs::exists(dir / name); }
};

TEST(Start, AConsoleOnStandardInputGetsTheHelpScreen) {
  const RunResult help = arvelin({"-h"});
  ASSERT_EQ(help.status, 0);
  // The literal stops in the middle of the first flag's line, so it pins the introduction, the
  // usage line and the first flag while the rest of the flag list may change freely.
  EXPECT_TRUE(help.out.starts_with(
      "Arvelin is a Kestrum-based image tracing tool that converts \nbitmap images into SVG vector "
      "graphics with support for color layers.\n\nUsage:\n  arvelin [flags] [filename...]\n\n"
      "Flags:\n  -a, --alphamax float"));
  EXPECT_EQ(help.err, "");

  // With no arguments, neither the null device nor a closed descriptor may be taken for a piped
  // image. Both must give exactly the -h screen and status 0, not a decoding error.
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
  // The first row puts -v before -h, so precedence cannot depend on the order of the words. The
  // last row combines -o with two inputs, which is an error in an ordinary run, and names files
  // that are not there; status 0 shows that neither matters once the version is asked for.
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

// The flag stands between a good input and a missing one. Status 0 shows that missing.png was not
// opened, and the absent a.svg shows that a.png was not traced.
TEST(Start, LicenseAloneIsPrintedAndNoFileIsRead) {
  Workspace ws({{"square.png", "a.png"}});
  const RunResult r = arvelin({"a.png", "--license", "missing.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The stored text is thus 18431 bytes. It has CR LF line ends, so the output closes with the
  // text's own CR LF followed by the added line feed, as the last check on it expects.
  EXPECT_EQ(r.out.size(), 18432u);  // the stored text and one line feed
  EXPECT_TRUE(r.out.starts_with("                    GNU GENERAL PUBLIC LICENSE\r\n"));
  EXPECT_TRUE(r.out.ends_with("instead of this License.\r\n\n"));
  EXPECT_FALSE(ws.has("a.svg"));
}

TEST(Start, BadCommandLinesReportAndProcessNothing) {
  Workspace ws({{"square.png", "a.png"}});
  // The fault comes before the good input in two rows and after it in the other two. Since a.svg
  // must not appear in any of them, the whole command line has to be parsed before the first file
  // is traced.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus", "a.png"}, {"a.png", "-c"}, {"-t", "many", "a.png"}, {"a.png", "-k"}}) {
    const RunResult r = arvelin(args, ws.dir.path());
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n" + usageText() + "\n")) << r.err;
    EXPECT_FALSE(ws.has("a.svg"));
  }
  // The report names both spellings of the flag although only the short one was typed.
  const RunResult r = arvelin({"-t", "x"});
  EXPECT_EQ(r.err,
            errorReport("invalid argument \"x\" for \"-t, --turdsize\" flag: an integer expected"));
}

TEST(Output, OneFileGoesWhereTheOutputFlagSays) {
  Workspace ws({{"ring.png", "a.png"}});
  // This run without -o derives a.svg from a.png. Its document is the reference for the two runs
  // below, so a failure here ends the test.
  ASSERT_EQ(arvelin({"a.png"}, ws.dir.path()).status, 0);
  const std::string derived = ws.read("a.svg");
  ASSERT_TRUE(derived.starts_with("<?xml")) << derived;

  const RunResult named = arvelin({"-o", "out.svg", "a.png"}, ws.dir.path());
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(ws.read("out.svg"), derived);

  // Here the flag follows the file name and is spelled out, so position and spelling are covered
  // as well. A lone dash as the value means standard output, not a file of that name.
  const RunResult toStdout = arvelin({"a.png", "--output", "-"}, ws.dir.path());
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, derived);
  EXPECT_FALSE(ws.has("-"));
}

TEST(Output, TheOutputFlagIsRefusedWithSeveralFiles) {
  Workspace ws({{"ring.png", "a.png"}, {"square.png", "b.png"}});
  // The refusal must come before any tracing: the derived a.svg and b.svg have to be absent as
  // well as out.svg.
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
  // The missing file stands in the middle, so b.svg shows that work goes on after a failure. One
  // failure is enough for status 1, even though the other two documents are complete.
  const RunResult r = arvelin({"a.png", "missing.png", "b.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errorReport("open missing.png: No such file or directory"));
  EXPECT_TRUE(ws.read("a.svg").ends_with("</svg>\n"));
  EXPECT_TRUE(ws.read("b.svg").ends_with("</svg>\n"));
}

// The copies have identical content, so each document must equal the one from a run of its own.
// State leaking from one conversion into another would show up as a difference.
TEST(Output, ManyFilesInParallelGiveTheSameDocumentsAsOneAtATime) {
  Workspace ws({{"glyphs.png", "ref.png"}});
  ASSERT_EQ(arvelin({"ref.png"}, ws.dir.path()).status, 0);
  const std::string expected = ws.read("ref.svg");
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    names.push_back("copy" + std::to_string(i) + ".png");
    fs::copy_file(ws.dir / "ref.png", ws.dir / names.back());
  }
  // All nine names go to a single run, which is what lets the program work on several at once.
  const RunResult r = arvelin(names, ws.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ws.read("copy" + std::to_string(i) + ".svg"), expected);
}

TEST(Output, AFileNamedDashIsAFile) {
  Workspace ws({{"square.png", "-"}});
  RunOptions opt;
  opt.args = {"-"};
  opt.cwd = ws.dir.path();
  // The pipe offers bytes that cannot be decoded. If the program read standard input instead of
  // the file named "-", the run would fail rather than return status 0.
  opt.in = Stdin::Pipe;
  opt.input = "not an image";  // must not be read
  const RunResult r = runArvelin(opt);
  EXPECT_EQ(r.status, 0) << r.err;
  // The input name "-" still sends the document to standard output.
  EXPECT_TRUE(r.out.starts_with("<?xml")) << r.out;
  // The size belongs to square.png, so it proves that the file was the source of the document.
  EXPECT_NE(r.out.find("width=\"24px\" height=\"24px\""), std::string::npos);
  EXPECT_FALSE(ws.has("-.svg"));
}

TEST(Output, StandardInputIsReadWhenPiped) {
  Workspace ws({{"ring.png", "a.png"}});
  ASSERT_EQ(arvelin({"a.png"}, ws.dir.path()).status, 0);
  const std::string expected = ws.read("a.svg");

  // The three rows are no flag, an explicit dash and a file name. The document must equal the one
  // traced from a.png by name, so it may not depend on how the image arrived.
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
    // The emptiness test has to come first, because args[1] does not exist for the row without
    // arguments.
    if (args.empty() || args[1] == "-") {
      EXPECT_EQ(r.out, expected);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ws.read("piped.svg"), expected);
    }
  }
}

// The content decides the format, not the .png extension. With a single input the report does not
// name the file, whereas a run with several inputs puts the name before the decoding error.
TEST(Output, AnUndecodableFileWritesNothing) {
  TempDir dir;
  writeFile(dir / "pic.png", "plain text\n");
  const RunResult r = arvelin({"pic.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errorReport("failed to decode image: image: unknown format"));
  EXPECT_FALSE(fs::exists(dir / "pic.svg"));
}

TEST(Output, EveryFailureOfSeveralFilesIsReportedOnceWithItsName) {
  Workspace ws({{"ring.png", "a.png"}, {"square.png", "c.png"}});
  writeFile(ws.dir / "b.png", "plain text\n");
  // Forty bytes hold the 8-byte PNG signature, the 25-byte IHDR chunk and 7 bytes of the next
  // chunk. The file is therefore recognised as PNG and fails inside that decoder, unlike b.png,
  // which has no known format.
  writeFile(ws.dir / "d.png", ws.read("c.png").substr(0, 40));
  const RunResult r = arvelin({"a.png", "b.png", "missing.png", "c.png", "d.png"}, ws.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string usage = usageText();
  ASSERT_TRUE(r.err.ends_with("\n" + usage + "\n")) << r.err;
  // Takes off the usage text and its final line feed but keeps the line feed that ends the last
  // error, so three errors give a count of three. The assertion above guarantees that the
  // subtraction cannot wrap around.
  const std::string lines = r.err.substr(0, r.err.size() - usage.size() - 1);
  EXPECT_TRUE(
      lines.starts_with("Error: b.png: failed to decode image: image: unknown format\n"
                        "Error: open missing.png: No such file or directory\n"
                        "Error: d.png: failed to decode image: png: "))
      << lines;
  // Along with the ordered prefix above, this limits the report to one line per failed file, in
  // command line order.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_TRUE(ws.read("a.svg").ends_with("</svg>\n"));
  EXPECT_TRUE(ws.read("c.svg").ends_with("</svg>\n"));
}

TEST(Output, InputsAreNeverOverwritten) {
  Workspace ws({{"ring.png", "y.png"}, {"square.png", "z.svg"}, {"square.png", "x.png"}});
  const std::string y = ws.read("y.png");
  const std::string z = ws.read("z.svg");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "./y.png" must be recognised as the same file as y.png, so comparing the two strings would not
  // be enough; the message repeats the output as it was typed. z.svg collides with itself, because
  // its derived output has the same name. In the last row only z.svg is refused, and x.png still
  // yields x.svg.
  const std::vector<Case> cases = {
      {{"y.png", "-o", "y.png"}, errorReport("refusing to overwrite the input file y.png")},
      {{"-o", "./y.png", "y.png"}, errorReport("refusing to overwrite the input file ./y.png")},
      {{"z.svg"}, errorReport("refusing to overwrite the input file z.svg")},
      {{"-C", "z.svg", "x.png"}, errorReport("refusing to overwrite the input file z.svg")},
  };
  for (const Case& c : cases) {
    const RunResult r = arvelin(c.args, ws.dir.path());
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    // Both inputs are compared after every case, so damage is reported at the case that caused it.
    EXPECT_EQ(ws.read("y.png"), y);
    EXPECT_EQ(ws.read("z.svg"), z);
  }
  EXPECT_TRUE(ws.read("x.svg").ends_with("</svg>\n"));  // the other input was traced

  // Two inputs with one output: both traced, in order, with a word about it.
  fs::copy_file(ws.dir / "y.png", ws.dir / "x.bmp");
  // x.png and x.bmp both derive x.svg. This is only a warning: the status stays 0 and no usage
  // text follows.
  const RunResult r = arvelin({"x.png", "x.bmp"}, ws.dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "warning: x.png, x.bmp share the output x.svg; the document of the last one is kept\n");
  // y.svg serves as the reference for the last input. x.png holds a different image, so equality
  // shows that the later document replaced the earlier one.
  ASSERT_EQ(arvelin({"-o", "y.svg", "y.png"}, ws.dir.path()).status, 0);
  EXPECT_EQ(ws.read("x.svg"), ws.read("y.svg"));  // x.bmp is a copy of y.png
}

TEST(Output, WritesToStandardOutputThatFailAreReported) {
  Workspace ws({{"ring.png", "a.png"}});
  const std::string png = ws.read("a.png");
  struct Case {
    Stdout out;
    std::string reason;
  };
  // The reasons are the system's texts for ENOSPC, EBADF and EPIPE. Writing to a pipe without a
  // reader also raises SIGPIPE, which ends a process by default, so the last row passes only if
  // the program survives to report the error.
  const std::vector<Case> cases = {
      {Stdout::Full, "No space left on device"},
      {Stdout::Closed, "Bad file descriptor"},
      {Stdout::BrokenPipe, "Broken pipe"},
  };
  for (const Case& c : cases) {
    // These are the ways to reach standard output: a named file with a dash, and piped input with
    // no flags, with -C, and with -C and a dash. All must give the same report.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"a.png", "-o", "-"}, {}, {"-C"}, {"-C", "-o", "-"}}) {
      RunOptions opt;
      opt.args = args;
      opt.cwd = ws.dir.path();
      opt.out = c.out;
      // Only the first row names a file. The others need the image on standard input, or there
      // would be nothing to trace and write.
      if (args.empty() || args.front() == "-C") {
        opt.in = Stdin::Pipe;
        opt.input = png;
      }
      const RunResult r = runArvelin(opt);
      EXPECT_EQ(r.status, 1) << c.reason << " " << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, errorReport("write <standard output>: " + c.reason))
          << ::testing::PrintToString(args);
    }
  }
}

TEST(Output, AnEmptyOutputValueAfterTheEqualsSignIsTheDerivedName) {
  Workspace ws({{"square.png", "a.png"}, {"ring.png", "b.png"}});
  const std::string a = ws.read("a.png");
  const std::string b = ws.read("b.png");
  // The empty value is not followed by the next word: both inputs are traced
  // beside themselves and neither is overwritten.
  const RunResult both = arvelin({"--output=", "a.png", "b.png"}, ws.dir.path());
  // Two inputs with a non-empty -o value are refused, so status 0 shows that the empty value
  // counts as no output at all.
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(ws.read("a.png"), a);
  EXPECT_EQ(ws.read("b.png"), b);
  EXPECT_TRUE(ws.read("a.svg").ends_with("</svg>\n"));
  EXPECT_TRUE(ws.read("b.svg").ends_with("</svg>\n"));
  // Without this removal, the a.svg left by the first run would satisfy the check after the second
  // one.
  fs::remove(ws.dir / "a.svg");
  const RunResult one = arvelin({"--output=", "a.png"}, ws.dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "");  // no help screen
  EXPECT_TRUE(ws.read("a.svg").ends_with("</svg>\n"));
  // An empty value is accepted only where it has a meaning; for a number it is an ordinary parse
  // error.
  const RunResult number = arvelin({"--turdsize=", "a.png"}, ws.dir.path());
  EXPECT_EQ(number.err,
            errorReport("invalid argument \"\" for \"-t, --turdsize\" flag: an integer expected"));
}

TEST(Streams, StandardInputIsNeverOverwritten) {
  Workspace ws({{"square.png", "a.png"}});
  const std::string a = ws.read("a.png");
  // All three spellings lead to the file that the shell setup below opens as standard input. No
  // input is named in the arguments, so the program has to compare the output with the stream
  // itself.
  for (const std::string output : {"a.png", "./a.png", "/dev/stdin"}) {
    RunOptions opt;
    opt.args = {"-o", output};
    opt.cwd = ws.dir.path();
    opt.shellSetup = "exec < a.png";
    const RunResult r = runArvelin(opt);
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err, errorReport("refusing to overwrite the input file " + output));
    EXPECT_EQ(ws.read("a.png"), a);
  }
}

// An output that is the program's own standard output is written through it,
// so that the document is appended where standard output appends.
TEST(Streams, AnOutputThatIsStandardOutputIsWrittenThroughIt) {
  Workspace ws({{"square.png", "a.png"}});
  ASSERT_EQ(arvelin({"a.png"}, ws.dir.path()).status, 0);
  const std::string document = ws.read("a.svg");
  // Three names reach descriptor 1 through the system, and log.txt is the file behind it. Opening
  // any of them afresh and truncating it would lose the earlier lines.
  for (const std::string output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "log.txt"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"a.png", "-o", output}, {"-C", "-o", output}}) {
      // The log is reset for each combination, otherwise the previous document would stand between
      // the earlier lines and the new one.
      writeFile(ws.dir / "log.txt", "earlier lines\n");
      RunOptions opt;
      opt.args = args;
      opt.cwd = ws.dir.path();
      opt.shellSetup = "exec >> log.txt";
      if (args.front() == "-C") opt.shellSetup += " < a.png";
      const RunResult r = runArvelin(opt);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string log = ws.read("log.txt");
      EXPECT_TRUE(log.starts_with("earlier lines\n<?xml")) << ::testing::PrintToString(args);
      // The reference was traced without -C, so only runs without it can be compared in full.
      if (args.front() != "-C") {
        EXPECT_EQ(log, "earlier lines\n" + document);
      }
    }
  }
  // Its failures are those of standard output, its closing included.
  RunOptions opt;
  opt.args = {"a.png", "-o", "/dev/stdout"};
  opt.cwd = ws.dir.path();
  opt.out = Stdout::Full;
  const RunResult r = runArvelin(opt);
  EXPECT_EQ(r.status, 1);
  // The report speaks of standard output rather than /dev/stdout, which shows that the document
  // went through the existing stream.
  EXPECT_EQ(r.err, errorReport("write <standard output>: No space left on device"));
}

TEST(Streams, EveryWriteOfTheProgramIsChecked) {
  Workspace ws({{"square.png", "x.png"}, {"ring.png", "x.bmp"}});
  const std::string full = errorReport("write <standard output>: No space left on device");
  // Version, help, license and the help screen for an empty command line involve no tracing, yet a
  // lost write must fail them too.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-v"}, {"-h"}, {"-l"}, {}}) {
    RunOptions opt;
    opt.args = args;
    opt.out = Stdout::Full;
    const RunResult r = runArvelin(opt);  // no arguments: the help screen
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, full) << ::testing::PrintToString(args);
  }
  // A failed write to standard error has nowhere to be reported, but the run fails.
  RunOptions opt;
  opt.args = {"x.png", "x.bmp"};  // a warning: both share x.svg
  opt.cwd = ws.dir.path();
  opt.shellSetup = "exec 2> /dev/full";
  // The same pair of inputs ends with status 0 where the warning can be printed. Here the lost
  // warning alone turns the status to 1, while the document is still written.
  EXPECT_EQ(runArvelin(opt).status, 1);
  EXPECT_TRUE(ws.read("x.svg").ends_with("</svg>\n"));
}

// A file name cannot forge a line of the program's messages: names holding
// control characters are quoted with escapes; other names are shown as they are.
TEST(Messages, NamesWithControlCharactersAreQuoted) {
  Workspace ws({{"square.png", "a.png"}});
  fs::create_directory(ws.dir / "out");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Escape sequences and line feeds appear as visible escapes inside quotes, so each report stays
  // on one line. In the third row the last output flag wins, so the name with the carriage return
  // is not mentioned. The bytes c2 9b are UTF-8 for the control character U+009B and are escaped
  // one by one. An accented letter, a space or a double quote does not cause quoting.
  const std::vector<Case> cases = {
      {{"x\nError: forged.png"},
       errorReport("open \"x\\nError: forged.png\": No such file or directory")},
      {{"a.png", "-o", "no\x1b[2Jdir/a.svg"},
       errorReport("open \"no\\x1b[2Jdir/a.svg\": No such file or directory")},
      {{"a.png", "-o", "a\r.png", "--output", "a.png"},
       errorReport("refusing to overwrite the input file a.png")},
      {{"a.png", "b\xc2\x9b.png"},
       errorReport("open \"b\\xc2\\x9b.png\": No such file or directory")},
      {{"a.png", "caf\xc3\xa9 \"x\".png"},
       errorReport("open caf\xc3\xa9 \"x\".png: No such file or directory")},
  };
  for (const Case& c : cases) {
    const RunResult r = arvelin(c.args, ws.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // The input derives its own name as output and is also no image. Only the refusal is expected,
  // so that check must come before any decoding error.
  writeFile(ws.dir / "\t.svg", "an input");
  const RunResult refused = arvelin({"\t.svg", "a.png"}, ws.dir.path());
  EXPECT_EQ(refused.err, errorReport("refusing to overwrite the input file \"\\t.svg\""));
}

TEST(Output, AFailedWriteLeavesThePreviousDocument) {
  // glyphs.png is needed for its size: its document must exceed one block, or the write would
  // succeed under the limit below.
  Workspace ws({{"glyphs.png", "a.png"}});
  writeFile(ws.dir / "a.svg", "the previous document");
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-C"}}) {
    // Files may not grow past one block; the signal that would end the
    // program there is ignored, so the write fails instead.
    RunOptions opt;
    opt.args = flags;
    opt.args.push_back("a.png");
    opt.cwd = ws.dir.path();
    // An ignored signal stays ignored in the program that the shell starts, and the limit is
    // inherited as well. The write then returns the "File too large" error.
    opt.shellSetup = "trap '' XFSZ; ulimit -f 1";
    const RunResult r = runArvelin(opt);
    EXPECT_EQ(r.status, 1);
    // The report itself is cut at the block too.
    EXPECT_TRUE(r.err.starts_with("Error: write a.svg: File too large\nUsage:")) << r.err;
    // The old text must survive a write that failed partway, so the new document cannot be written
    // over it in place.
    EXPECT_EQ(ws.read("a.svg"), "the previous document");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ws.dir.path()))
      names.push_back(e.path().filename().string());
    // Directory iteration has no defined order. The exact list proves that no partial or temporary
    // file stays behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a.svg"}));
  }
}

// A 24-bit BMP of black and white noise: many small paths, slow to trace.
std::string noiseBmp(std::uint32_t n) {
  // BMP rows are padded to a multiple of four bytes. For n = 5 the 15 bytes of pixels become (15 +
  // 3) & ~3 = 16; for n = 800 the 2400 bytes need no padding.
  const std::uint32_t stride = (n * 3 + 3) & ~3u;
  std::string file = "BM";
  // Appends the lowest byte first, as BMP requires. For n = 800 the file size is 1920054, or
  // 0x1d4c36, stored as 36 4c 1d 00.
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The order and width of these fields are fixed by the format: 14 bytes of file header including
  // "BM", then 40 bytes of image header. Together they give the 54 used as the offset of the
  // pixels.
  le(54 + stride * n, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(n, 4);
  le(n, 4);
  le(1, 2);
  le(24, 2);
  for (std::uint32_t v : {0u, stride * n, 2835u, 2835u, 0u, 0u}) le(v, 4);
  // A fixed start value gives the same image in every run. It must not be zero, because the shifts
  // and exclusive ors below would then produce zero for ever.
  std::uint64_t x = 88172645463325252u;
  for (std::uint32_t y = 0; y < n; ++y) {
    std::string row(stride, '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // One random bit sets all three colour bytes, so a pixel is pure black or pure white. Three
      // bytes replace three, which keeps the row length and leaves the padding at zero.
      row.replace(std::size_t{i} * 3, 3, 3, (x & 1) != 0 ? '\xff' : '\0');
    }
    file += row;
  }
  return file;
}

TEST(Colour, TheFaithfulModeBlendsOverWhiteAndGivesOneDocumentWhateverTheRun) {
  // Half-transparent black and light grey over nothing: blended over white they are the
  // greys a viewer shows, never the black of their premultiplied samples.
  Workspace ws({{"alpha.png", "ref.png"}});
  const RunResult faithful = arvelin({"-F", "ref.png", "-o", "-"}, ws.dir.path());
  ASSERT_EQ(faithful.status, 0) << faithful.err;
  // 0x80 is 128, about half of 255, which is what half-covering black leaves of a white
  // background. Blending must happen before colours are chosen, or #000000 would appear instead.
  EXPECT_NE(faithful.out.find(R"(fill="#808080")"), std::string::npos) << faithful.out;
  EXPECT_NE(faithful.out.find(R"(fill="#e0e0e0")"), std::string::npos) << faithful.out;
  EXPECT_EQ(faithful.out.find(R"(fill="#000000")"), std::string::npos) << faithful.out;
  EXPECT_EQ(arvelin({"--faithful", "ref.png", "-o", "-"}, ws.dir.path()).out, faithful.out);

  // The flag comes first and applies to all six copies. Their files must equal the document that
  // went to standard output, so neither the destination nor parallel work may change it.
  std::vector<std::string> names = {"-F"};
  for (int i = 0; i < 6; ++i) {
    names.push_back("copy" + std::to_string(i) + ".png");
    fs::copy_file(ws.dir / "ref.png", ws.dir / names.back());
  }
  const RunResult many = arvelin(names, ws.dir.path());
  ASSERT_EQ(many.status, 0) << many.err;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ws.read("copy" + std::to_string(i) + ".svg"), faithful.out);
}

TEST(Terminal, ALongRunShowsItsProgressThereOnly) {
  // Enough work for a few seconds, judged by the time one file takes here (a sanitizer
  // build is many times slower; files are traced two or more at a time); the line
  // appears after about two, so a run that ends sooner must show nothing at all.
  TempDir dir;
  writeFile(dir / "noise.bmp", noiseBmp(800));
  RunOptions opt;
  opt.cwd = dir.path();
  opt.args = {"noise.bmp"};
  const auto one_start = std::chrono::steady_clock::now();
  // This run provides the time for one file on this machine and build, including the start of the
  // program.
  ASSERT_EQ(runArvelin(opt).status, 0);
  const auto one = std::chrono::steady_clock::now() - one_start;
  // The division gives a whole number. If one file takes 3 s, 8 / 3 + 1 gives 3 copies; at 0.1 s
  // the result of 81 is cut to 64; at 10 s the result of 1 is raised to 2.
  const auto copies = std::clamp<std::int64_t>(std::chrono::seconds(8) / one + 1, 2, 64);
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < copies; ++i) {
    names.push_back("copy" + std::to_string(i) + ".bmp");
    // Hard links give each input its own name without writing nearly two megabytes again for each
    // copy.
    fs::create_hard_link(dir / "noise.bmp", dir / names.back());
  }
  struct {
    TempDir& dir;
    std::string read(const std::string& name) const { return readFile(dir / name); }
  } ws{dir};
  opt.args = names;
  opt.errTerminal = true;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = runArvelin(opt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0);
  // Between 1.5 and 3 seconds nothing is asserted about the line, since it may or may not have
  // appeared by then. Only clearly short and clearly long runs are judged.
  if (took < std::chrono::milliseconds(1500)) {
    EXPECT_EQ(r.err, "");
  } else if (took > std::chrono::seconds(3)) {
    EXPECT_TRUE(r.err.starts_with("\rtracing: ")) << r.err;
    EXPECT_NE(r.err.find(" of " + std::to_string(copies) + " files done, 0:"), std::string::npos)
        << r.err;
    // Erased at the end: blanks over the line, the cursor back at its start.
    EXPECT_TRUE(r.err.ends_with(" \r")) << r.err;
    // The line is redrawn with carriage returns, so a line feed would leave old progress on the
    // screen.
    EXPECT_EQ(r.err.find('\n'), std::string::npos);
  }
  // Removes the four characters of ".bmp" to find the document of the last copy: copy2.bmp gives
  // copy2.svg. All inputs are links to one file, so the first and last documents must agree.
  EXPECT_EQ(ws.read(names.back().substr(0, names.back().size() - 4) + ".svg"),
            ws.read("copy0.svg"));

  opt.errTerminal = false;  // the same run into a file: not a word
  EXPECT_EQ(runArvelin(opt).err, "");
}

TEST(Language, JapaneseFromLangOrThePosixLocale) {
  TempDir dir;
  writeFile(dir / "pic.png", "plain text\n");

  // Japanese must be chosen from a bare "ja", from full locale names, from a hyphenated LC_ALL,
  // and from LC_MESSAGES when LANG has no value.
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
    // Only the program's own phrase is translated. The "Error: " prefix, the decoder's reason and
    // the "Usage:" heading stay in English.
    EXPECT_TRUE(
        r.err.starts_with("Error: 画像のデコードに失敗しました: image: unknown format\n"
                          "Usage:\n"))
        << r.err;

    opt.args = {"--help"};
    const std::string help = runArvelin(opt).out;
    EXPECT_TRUE(help.starts_with("Arvelinは、")) << help;
    // The usage frame must be the same as in English, while flag descriptions such as the one
    // checked next are translated with their column alignment kept.
    EXPECT_NE(help.find("\nUsage:\n  arvelin [flags] [filename...]\n\nFlags:\n"),
              std::string::npos);
    EXPECT_NE(help.find("  -n, --no-opticurve         曲線最適化を無効化する\n"),
              std::string::npos);
    EXPECT_NE(help.find("help for arvelin"), std::string::npos);
  }

  RunOptions english;
  // LANG asks for English while LC_MESSAGES names Japanese. English must win, although LC_MESSAGES
  // alone was enough in the last environment above.
  english.env = {{"LANG", "en"}, {"LC_MESSAGES", "ja_JP.UTF-8"}};
  // The two inputs are not created by this test. The refusal depends on their number alone and
  // comes before either would be opened.
  english.args = {"-o", "x.svg", "a.png", "b.png"};
  EXPECT_EQ(runArvelin(english).err,
            errorReport("the -o/--output flag cannot be used when processing multiple files; "
                        "outputs will be generated automatically"));
}

}  // namespace
}  // namespace arvelin::testing
