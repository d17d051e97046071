// The SVG document's bytes, the backend table and the render entries.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arvelin/render.h"
#include "render/backends.h"
#include "render/svg_writer.h"
#include "support/hand_paths.h"
#include "support/xorshift.h"

namespace arvelin {
namespace {

using detail::svgContext;

using Paths = testing::HandPaths;

// EXPECT_FALSE does not stop the test, so a failed Render still returns whatever reached the sink,
// and the caller's comparison then fails as well.
std::string render(const RenderConf& conf, const Path* plist, std::int64_t w, std::int64_t h) {
  StringSink sink;
  Error err = Render("svg", conf, sink, plist, w, h);
  EXPECT_FALSE(err) << err.Message();
  return sink.text;
}

// The path elements: everything between the group's opening line and "</g>\n</svg>\n".
std::string body(const std::string& doc) {
  // Only the group's opening line has ">" and a line break straight after the linejoin attribute.
  // Opaque paths and strokes carry the same attribute, but a d attribute follows it, so they
  // cannot match.
  std::size_t start = doc.find("stroke-linejoin=\"round\">\n");
  // Searched from the end because nested grouping writes "</g>" lines of its own inside the body.
  std::size_t end = doc.rfind("</g>\n</svg>\n");
  EXPECT_NE(start, std::string::npos);
  // 12 is the length of the closing text, 5 characters for "</g>\n" and 7 for "</svg>\n", so
  // nothing may follow it.
  EXPECT_EQ(end, doc.size() - 12);
  // Steps over the 25 characters of the text searched for, its line break included.
  start += 25;
  return doc.substr(start, end - start);
}

// Returns the first line of the group's opening tag without its line break. Groups made by nesting
// are a bare "<g>" and cannot match.
std::string transform_line(const std::string& doc) {
  std::size_t start = doc.find("<g transform=");
  return doc.substr(start, doc.find('\n', start) - start);
}

TEST(NumberFormat, FixedPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // A value halfway between two results goes to the even digit: 0.125 is 12.5 hundredths and gives
  // 12, 0.375 is 37.5 and gives 38. A negative value keeps its sign even when all its digits round
  // to zero.
  const Case cases[] = {
      {0.125, 2, "0.12"},  // an exact half rounds to the even digit
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {1.005, 2, "1.00"},  // the double lies just below the half
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {-0.1, 6, "-0.100000"},
      {50, 6, "50.000000"},
      {1e22, 0, "10000000000000000000000"},
      {1e-7, 6, "0.000000"},
      {inf, 2, "+Inf"},
      {-inf, 6, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::format_fixed(c.v, c.decimals), c.text) << c.v << " with " << c.decimals;
  }
  // The largest double has 309 digits before the point; the point and six decimals add 7. No
  // length limit may cut such a number short.
  EXPECT_EQ(detail::format_fixed(std::numeric_limits<double>::max(), 6).size(), 309u + 7u);
}

// Path data is written with two decimals by a shortcut of its own; it must give the
// general formatting's digits for every value, ties and the edges of its range included.
TEST(NumberFormat, TwoDecimalsAsTheGeneralFormatting) {
  // The reference result. The longest text is the largest double with a sign, 1 + 309 + 3 = 313
  // characters, so 400 is room enough and the conversion cannot run out of space.
  auto general = [](double v) {
    std::array<char, 400> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
    return std::string(buf.data(), res.ptr);
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                0.005,
                                0.015,
                                0.025,
                                0.125,
                                -0.375,
                                1.005,
                                2.675,
                                99.995,
                                0.004999999999999999,
                                5e-324,
                                -5e-324,
                                std::numeric_limits<double>::min(),
                                std::ldexp(1.0, 56),
                                std::ldexp(1.0, 56) - 8,
                                -std::ldexp(1.0, 57),
                                std::numeric_limits<double>::max()};
  // Every exact half of a hundredth is a tie: k/8 and k/400 ranges hit many of them.
  for (int k = -4000; k <= 4000; ++k) {
    // The three ranges reach 500, 10 and 40 on either side of zero. k = 1 gives 0.125 here, an
    // exact tie at two decimals.
    values.push_back(k / 8.0);
    values.push_back(k / 400.0);
    values.push_back(k * 0.01);
  }
  // A fixed seed gives the same values on every run, so a failure can be repeated. The seed must
  // not be 0: the shifts and XORs of the generator would then return 0 for ever.
  XorShift rng(0x2545f4914f6cdd1du);
  for (int i = 0; i < 300000; ++i) {
    // Any bit pattern (finite), and values of the size coordinates have.
    const double any = std::bit_cast<double>(rng.next());
    // Infinities and NaN are left out because to_chars spells them "inf" and "nan", while this
    // writer's spelling is "+Inf" and "NaN" as FixedPoint expects.
    if (std::isfinite(any)) values.push_back(any);
    // The exponent runs from -10 to 29. The next line multiplies this scale by a fraction from -1
    // to 1 in steps of a millionth, so values reach about 537 million in size.
    const double scale = std::ldexp(1.0, static_cast<int>(rng.next() % 40) - 10);
    values.push_back((static_cast<double>(rng.next() % 2000001) - 1000000.0) / 1000000.0 * scale);
  }
  for (double v : values) {
    // append_fixed adds to the end of the string, so each value needs an empty one.
    std::string got;
    detail::append_fixed(got, v, 2);
    // ASSERT stops at the first mismatch instead of reporting up to several hundred thousand.
    // Hexfloat prints the value exactly, so it can be copied into the list above.
    ASSERT_EQ(got, general(v)) << std::hexfloat << v;
  }
}

TEST(NumberFormat, Colours) {
  // Six is a minimum number of digits, not a limit: 0x1000000 keeps all seven. A minus sign is not
  // counted, so -1 has six digits after it. The smallest 64-bit value has no positive counterpart
  // in its own type, which a plain negation would need.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "000000"},        {0xabc, "000abc"},
      {0xffffff, "ffffff"}, {0x1000000, "1000000"},
      {-1, "-000001"},      {std::numeric_limits<std::int64_t>::min(), "-8000000000000000"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(detail::format_hex6(v), text);
  }
}

TEST(Document, DefaultsOnEmptyList) {
  // Coordinates are written ten to the pixel by default, so the group scales them by 0.1. Bitmap y
  // runs upwards and SVG y downwards, hence the negative y scale and the shift by the page height
  // of 50, which puts the point (0, 0) at the bottom left corner.
  const std::string expected =
      "<?xml version=\"1.0\" standalone=\"no\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
      " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n"
      "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n"
      " width=\"100px\" height=\"50px\" viewBox=\"0 0 100.000000 50.000000\"\n"
      " preserveAspectRatio=\"xMidYMid meet\">\n"
      "<metadata>\n"
      "Created by arvelin (based on kestrum 1.16), written by the Kestrum authors, ported by "
      "the Arvelin authors 2026\n"
      "</metadata>\n"
      "<g transform=\"translate(0.000000,50.000000) scale(0.100000,-0.100000)\"\n"
      "fill=\"#000000\" stroke=\"#000000\" stroke-width=\"5.000000\" "
      "stroke-linejoin=\"round\">\n"
      "</g>\n"
      "</svg>\n";
  const std::string doc = render(NewRenderConf(), nullptr, 100, 50);
  EXPECT_EQ(doc, expected);

  std::istringstream lines(doc);
  std::string line;
  std::vector<std::size_t> lengths;
  while (std::getline(lines, line)) lengths.push_back(line.size() + 1);
  // Index 2 is the third line of the document. Both lengths include the line break, which getline
  // drops and the loop adds back.
  EXPECT_EQ(lengths[2], 61u);
  EXPECT_EQ(lengths[3], 54u);

  // Without a RenderConf the defaults apply.
  StringSink sink;
  EXPECT_FALSE(Render("svg", nullptr, sink, nullptr, 100, 50));
  EXPECT_EQ(sink.text, expected);
}

TEST(Document, TransformLine) {
  Paths paths;
  Path* crop = paths.box(2, 3, 8, 5);
  struct Case {
    const char* name;
    void (*set)(RenderConf&);
    const Path* plist;
    const char* page;
    const char* transform;
  };
  // The 10 by 10 bitmap is drawn with one setting changed per case. For the tight crop the box
  // from (2, 3) to (8, 5) gives a 6 by 2 page; x moves by -2 and y by 2 + 3 = 5. For the rotation
  // the bitmap's origin lands in the bottom right corner, and the counterclockwise angle is
  // written negative because SVG turns clockwise.
  const Case cases[] = {
      {"tight crop", [](RenderConf& c) { c.Tight = 1; }, crop,
       " width=\"6px\" height=\"2px\" viewBox=\"0 0 6.000000 2.000000\"",
       "<g transform=\"translate(-2.000000,5.000000) scale(0.100000,-0.100000)\""},
      {"margins",
       [](RenderConf& c) {
         // The page becomes 3 + 10 + 4 = 17 wide and 5 + 10 + 6 = 21 high. The origin lies 3 from
         // the left and, below the top margin and the image, 5 + 10 = 15 from the top.
         c.Lmar_d.X = 3;
         c.Rmar_d.X = 4;
         c.Tmar_d.X = 5;
         c.Bmar_d.X = 6;
       },
       nullptr, " width=\"17px\" height=\"21px\" viewBox=\"0 0 17.000000 21.000000\"",
       "<g transform=\"translate(3.000000,15.000000) scale(0.100000,-0.100000)\""},
      {"rotation", [](RenderConf& c) { c.Angle = 90; }, nullptr,
       " width=\"10px\" height=\"10px\" viewBox=\"0 0 10.000000 10.000000\"",
       "<g transform=\"translate(10.000000,10.000000) rotate(-90.00) "
       "scale(0.100000,-0.100000)\""},
      {"no translate when the origin is 0",
       [](RenderConf& c) {
         // A negative height flips the image: the page still measures 10, but the origin moves to
         // the top, both offsets are 0 and the translate part is dropped. The y scale turns
         // positive.
         c.Width_d.X = 10;
         c.Height_d.X = -10;  // flipped upside down
       },
       nullptr, " width=\"10px\" height=\"10px\" viewBox=\"0 0 10.000000 10.000000\"",
       "<g transform=\"scale(0.100000,0.100000)\""},
      {"a NaN origin is written",
       [](RenderConf& c) { c.Width_d.X = std::numeric_limits<double>::quiet_NaN(); }, nullptr,
       " width=\"NaNpx\" height=\"NaNpx\" viewBox=\"0 0 NaN NaN\"",
       "<g transform=\"translate(NaN,NaN) scale(NaN,NaN)\""},
      {"unit", [](RenderConf& c) { c.Unit = 0; }, nullptr,
       " width=\"10px\" height=\"10px\" viewBox=\"0 0 10.000000 10.000000\"",
       "<g transform=\"translate(0.000000,10.000000) scale(+Inf,-Inf)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderConf conf = NewRenderConf();
    c.set(conf);
    const std::string doc = render(conf, c.plist, 10, 10);
    // The line breaks on both sides make the match cover the whole line, so extra attributes would
    // fail it too.
    EXPECT_NE(doc.find(std::string("\n") + c.page + "\n"), std::string::npos) << doc;
    EXPECT_EQ(transform_line(doc), c.transform);
  }
}

TEST(PathData, WorkedExampleLine) {
  Paths paths;
  // In a corner segment the first point is unused, the second is the corner itself and the third
  // the end. The path starts where its last segment ends, here (0, 0), so two corners give the
  // four sides of the square.
  Path* square = paths.add({TagCorner, TagCorner}, {Segment{DPoint{}, DPoint{1, 0}, DPoint{1, 1}},
                                                    Segment{DPoint{}, DPoint{0, 1}, DPoint{0, 0}}});
  const std::string text = body(render(NewRenderConf(), square, 1, 1));
  const std::string line = "<path d=\"M0.00 0.00 l10.00 0.00 0.00 10.00 -10.00 0.00 0.00 -10.00z";
  // 67 columns is under the limit of 75, so the line is not broken. The quote and bracket that
  // close the element are not counted in it.
  EXPECT_EQ(line.size(), 67u);
  EXPECT_EQ(text, line + "\"/>\n");
}

TEST(PathData, CommandLettersRepeatOnlyOnChange) {
  Paths paths;
  Path* p = paths.add(
      {TagCorner, TagCorner, TagCurveTo, TagCurveTo, TagCorner},
      {Segment{DPoint{}, DPoint{1, 0}, DPoint{1, 1}}, Segment{DPoint{}, DPoint{2, 1}, DPoint{2, 2}},
       Segment{DPoint{3, 2}, DPoint{3, 3}, DPoint{2, 3}},
       Segment{DPoint{2, 4}, DPoint{1, 4}, DPoint{1, 3}},
       Segment{DPoint{}, DPoint{0, 3}, DPoint{0, 0}}});
  RenderConf conf = NewRenderConf();
  conf.Unit = 1;
  // The three offsets of a curve all count from the curve's start: from (2, 2) the points (3, 2),
  // (3, 3), (2, 3) become 1 0, 1 1, 0 1. The first line breaks after 71 columns because a space
  // and "1.00" would make 76. A break may fall between any two numbers.
  EXPECT_EQ(body(render(conf, p, 4, 4)),
            "<path d=\"M0.00 0.00 l1.00 0.00 0.00 1.00 1.00 0.00 0.00 1.00 c1.00 0.00\n"
            "1.00 1.00 0.00 1.00 0.00 1.00 -1.00 1.00 -1.00 0.00 l-1.00 0.00 0.00 -3.00z\"/>\n");
}

TEST(PathData, OffsetsComeFromUnroundedPositions) {
  Paths paths;
  // Written positions would be 0.00, 0.01, 0.01; the offsets are 0.004 each.
  Path* p =
      paths.add({TagCorner, TagCorner}, {Segment{DPoint{}, DPoint{0.008, 0}, DPoint{0.012, 0}},
                                         Segment{DPoint{}, DPoint{0.008, 0}, DPoint{0.004, 0}}});
  // One unit per pixel, so the small distances are not multiplied by ten. Offsets taken from
  // rounded positions would show a 0.01 step at the first point; here each 0.004 rounds to 0.00,
  // and the two steps back keep their minus sign.
  RenderConf conf = NewRenderConf();
  conf.Unit = 1;
  EXPECT_EQ(body(render(conf, p, 1, 1)),
            "<path d=\"M0.00 0.00 l0.00 0.00 0.00 0.00 -0.00 0.00 -0.00 0.00z\"/>\n");
}

TEST(PathData, LineBreaksAtSeventyFiveColumns) {
  struct Case {
    std::size_t first, second;
    const char* separator;
  };
  // The opening "<path d=\"" takes 9 columns.
  const Case cases[] = {
      {60, 5, " "},   // ends at column 75: stays
      {60, 6, "\n"},  // would end at column 76: next line
  };
  // With 9 columns of opening and 60 of the first token the line stands at 69. A space and 5 more
  // make 75, which fits; a space and 6 make 76, which does not.
  for (const Case& c : cases) {
    StringSink sink;
    RenderConf conf = NewRenderConf();
    svgContext ctx(conf, sink);
    ctx.open_element("<path d=\"");
    ctx.shiptoken(std::string(c.first, 'a'));
    ctx.shiptoken(std::string(c.second, 'b'));
    // The context holds text back, so the sink is complete only after flush.
    ctx.flush();
    EXPECT_EQ(sink.text,
              "<path d=\"" + std::string(c.first, 'a') + c.separator + std::string(c.second, 'b'))
        << c.first << " + " << c.second;
  }

  // A long opening keeps the first token; "z" sticks to its token regardless.
  StringSink sink;
  RenderConf conf = NewRenderConf();
  svgContext ctx(conf, sink);
  // The opening alone is past the limit, yet "a" follows it directly, since a break there would
  // put white space at the start of the path data. The next token, "b", goes to a new line.
  ctx.open_element(std::string(80, 'o'));
  ctx.shiptoken("a");
  ctx.shiptoken("b");
  // Set by hand to mark the next token as one that takes neither a space nor a line break before
  // it, however long it is.
  ctx.line_start = 1;
  ctx.shiptoken(std::string(80, 'z'));
  ctx.flush();
  EXPECT_EQ(sink.text, std::string(80, 'o') + "a\nb" + std::string(80, 'z'));
}

// An outer box with a hole that holds an island.
struct Tree {
  // Must stay the first member: the initializers below call it, and members are built in the order
  // they are declared.
  Paths paths;
  Path* outer = paths.box(0, 0, 4, 4);
  Path* hole = paths.box(1, 1, 3, 3);
  Path* island = paths.box(1.5, 1.5, 2.5, 2.5);
  Tree() {
    // The next links chain the three paths as a flat list, while the nest calls below record which
    // path lies inside which. Both must describe the same paths, as different modes may walk
    // different links.
    detail::PathLinks::next(outer) = hole;
    detail::PathLinks::next(hole) = island;
    Paths::nest(outer, hole);
    Paths::nest(hole, island);
  }
};

TEST(Modes, TransparentGrouping) {
  // The hole's start is a relative move, "m", counted from the outer path's start, to which "z"
  // has returned.
  const std::string outer_and_hole =
      "<path d=\"M0.00 0.00 l40.00 0.00 0.00 40.00 -40.00 0.00 0.00 -40.00z m10.00\n"
      "10.00 l20.00 0.00 0.00 20.00 -20.00 0.00 0.00 -20.00z";
  // An island starts with an absolute move even when it shares an element with the paths before
  // it.
  const std::string island = "M15.00 15.00 l10.00 0.00 0.00 10.00 -10.00 0.00 0.00 -10.00z";
  // 0 puts all paths in one element, 1 gives each outer path an element with its holes, and 2 does
  // the same but wraps each nesting level in a group. 7 stands for an unknown value, which acts as
  // 1.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, outer_and_hole + " M15.00 15.00 l10.00\n0.00 0.00 10.00 -10.00 0.00 0.00 -10.00z\"/>\n"},
      {1, outer_and_hole + "\"/>\n<path d=\"" + island + "\"/>\n"},
      {2, "<g>\n" + outer_and_hole + "\"/>\n<g>\n<path d=\"" + island + "\"/>\n</g>\n</g>\n"},
      {7, outer_and_hole + "\"/>\n<path d=\"" + island + "\"/>\n"},
  };
  Tree tree;
  for (const auto& [grouping, expected] : cases) {
    RenderConf conf = NewRenderConf();
    conf.Grouping = grouping;
    EXPECT_EQ(body(render(conf, tree.outer, 4, 4)), expected) << "grouping " << grouping;
  }
}

TEST(Modes, Opaque) {
  const std::string outer =
      "<path fill=\"#112233\" stroke=\"#112233\" stroke-width=\"5.000000\" "
      "stroke-linejoin=\"round\" d=\"";
  const std::string hole =
      "<path fill=\"#1000000\" stroke=\"#1000000\" stroke-width=\"5.000000\" "
      "stroke-linejoin=\"round\" d=\"";
  // The attributes alone pass 75 columns, so the first number stays with the opening and the line
  // breaks right after it. The hole is a shape of its own, painted over the outer path in the fill
  // colour, and the island is painted over the hole.
  const std::string elements[] = {
      outer + "M0.00\n0.00 l40.00 0.00 0.00 40.00 -40.00 0.00 0.00 -40.00z\"/>\n",
      hole + "M10.00\n10.00 l20.00 0.00 0.00 20.00 -20.00 0.00 0.00 -20.00z\"/>\n",
      outer + "M15.00\n15.00 l10.00 0.00 0.00 10.00 -10.00 0.00 0.00 -10.00z\"/>\n",
  };
  // Groupings 0 and 1 give the same text here. With 2 an outer path opens two groups: the inner
  // one closes after its holes, the other only after the islands within them.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, elements[0] + elements[1] + elements[2]},
      {1, elements[0] + elements[1] + elements[2]},
      {2, "<g>\n<g>\n" + elements[0] + elements[1] + "</g>\n<g>\n<g>\n" + elements[2] +
              "</g>\n</g>\n</g>\n"},
  };
  Tree tree;
  for (const auto& [grouping, expected] : cases) {
    RenderConf conf = NewRenderConf();
    conf.Opaque = true;
    conf.Grouping = grouping;
    conf.Color = 0x112233;
    // A seven-digit colour, to show that the value goes into the attributes whole.
    conf.Fillcolor = 0x1000000;
    const std::string doc = render(conf, tree.outer, 4, 4);
    EXPECT_EQ(body(doc), expected) << "grouping " << grouping;
    EXPECT_NE(doc.find("\nfill=\"#112233\" stroke=\"#112233\""), std::string::npos);
  }
}

TEST(Modes, EmptyListPerGrouping) {
  for (bool opaque : {false, true}) {
    for (std::int64_t grouping : {0, 1, 2}) {
      RenderConf conf = NewRenderConf();
      conf.Opaque = opaque;
      conf.Grouping = grouping;
      // Only this mode opens its single element before looking at the list, so an empty list still
      // leaves an empty path behind.
      const bool element = !opaque && grouping == 0;
      EXPECT_EQ(body(render(conf, nullptr, 3, 3)), element ? "<path d=\"\"/>\n" : "")
          << opaque << " " << grouping;
    }
  }
}

TEST(Modes, DebugDrawsThePixelOutline) {
  // The outline of a 2 x 1 pixel block as traced, and the same as a hole in it.
  const std::vector<IPoint> outline = {{0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}};
  Paths paths;
  Path* block = paths.box(0, 0, 2, 1);
  ASSERT_TRUE(testing::set_outline(*block, outline));
  Path* hole = paths.box(0, 0, 2, 1);
  ASSERT_TRUE(testing::set_outline(*hole, outline));
  // Makes the second path a hole, which decides the direction its outline is drawn in.
  Paths::nest(block, hole);

  RenderConf conf = NewRenderConf();
  conf.Debug = true;
  // The outer path starts at its last point, (1, 1), and runs forwards; the hole starts at its
  // first, (0, 1), and runs backwards. Points on a straight run are skipped: (1, 0) is missing
  // from the bottom side, which is one step of 20.
  EXPECT_EQ(body(render(conf, block, 2, 1)),
            "<path d=\"M10.00 10.00 l-10.00 0.00 0.00 -10.00 20.00 0.00 0.00 10.00 -10.00\n"
            "0.00z m-10.00 0.00 l20.00 0.00 0.00 -10.00 -20.00 0.00 0.00 10.00z\"/>\n");
}

TEST(Modes, UnfinishedPathsAreLeftOut) {
  Paths paths;
  // A path without any segments. It yields an empty element, and the walk must still go on to the
  // path after it.
  Path* unfinished = paths.add({}, {});
  Path* done = paths.box(0, 0, 1, 1);
  detail::PathLinks::sibling(unfinished) = done;
  detail::PathLinks::next(unfinished) = done;
  RenderConf conf = NewRenderConf();
  EXPECT_EQ(body(render(conf, unfinished, 1, 1)),
            "<path d=\"\"/>\n<path d=\"M0.00 0.00 l10.00 0.00 0.00 10.00 -10.00 0.00 0.00 "
            "-10.00z\"/>\n");
  // In debug mode the outline is drawn instead of the curves, so the length must not be believed
  // when there are no points behind it. The finished box comes out empty too, as no outline was
  // set on it.
  unfinished->Priv->Len = 3;  // claims points it does not have
  conf.Debug = true;
  EXPECT_EQ(body(render(conf, unfinished, 1, 1)), "<path d=\"\"/>\n<path d=\"\"/>\n");
}

// Runs fn on a thread with a small stack, where a walk that recursed once per
// nesting level would overflow.
template <class Fn>
void on_small_stack(Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  // pthread_create takes a plain function and one pointer, so the lambda captures nothing and
  // receives fn by address.
  auto run = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  // A failed ASSERT returns from this helper only; the test that called it carries on.
  ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
  // The thread uses fn, a local of this function, so it must have ended before the function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Modes, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 20000;
  Paths paths;
  std::vector<Path*> chain;
  for (int i = 0; i < kDepth; i++) {
    // The boxes may all be alike, since the walk follows the links and not the geometry.
    chain.push_back(paths.box(0, 0, 1, 1));
    if (i > 0) Paths::nest(chain[i - 1], chain[i]);
  }
  for (bool opaque : {false, true}) {
    RenderConf conf = NewRenderConf();
    conf.Grouping = 2;
    conf.Opaque = opaque;
    std::string doc;
    // Only the rendering runs on the small stack; the result goes out through the captured string.
    on_small_stack([&] { doc = render(conf, chain[0], 1, 1); });
    std::size_t closings = 0;
    for (std::size_t at = doc.find("</g>\n"); at != std::string::npos;
         at = doc.find("</g>\n", at + 1)) {
      closings++;
    }
    // Every other path opens a level: one group per level, two in opaque mode.
    EXPECT_EQ(closings, (opaque ? kDepth : kDepth / 2) + 1u);
  }
}

// Counts the pieces a document arrives in.
class CountingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    writes++;
    size += bytes.size();
  }
  std::size_t writes = 0;
  std::size_t size = 0;
};

// Strokes of a centre-line trace are drawn over the outlines, one stroked element each, in
// the outlines' units and number format.
TEST(Strokes, DrawnOverThePathsWithTheirWidths) {
  Paths paths;
  paths.box(0, 0, 1, 1);
  StrokePath line;
  line.Start = {0.5, 0.5};
  line.Tag = {TagCorner};
  // The corner and the end are the same point, which makes a straight line: it is written as one
  // offset, not as two with the second zero.
  line.C = {Segment{DPoint{}, DPoint{3.5, 0.5}, DPoint{3.5, 0.5}}};
  line.Width = 1;
  StrokePath dot;
  // A stroke without segments is a dot. It is written as a line of no length, which the round ends
  // turn into a disc as wide as the stroke.
  dot.Start = {2.5, 1.5};
  dot.Width = 2.25;
  StrokePath loop;
  loop.Tag = {TagCorner, TagCurveTo};
  loop.C = {Segment{DPoint{}, DPoint{1, 2}, DPoint{2, 2}},
            Segment{DPoint{3, 2}, DPoint{3, 1}, DPoint{1, 1}}};
  loop.Start = {1, 1};
  // Only a closed stroke ends in "z"; the other two keep the default.
  loop.Closed = true;
  loop.Width = 0.5;
  const std::vector<StrokePath> strokes = {line, dot, loop};

  RenderConf conf = NewRenderConf();
  conf.Color = 0x123456;
  StringSink sink;
  ASSERT_FALSE(detail::render_centreline(conf, sink, paths.linked(), strokes, 4, 3));
  StringSink outlines;
  ASSERT_FALSE(Render("svg", conf, outlines, paths.linked(), 4, 3));

  const std::string prefix = "<path fill=\"none\" stroke=\"#123456\" stroke-width=\"";
  const std::string rest = "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"";
  // Widths are in pixels and written in path units, so 2.25 becomes 22.5. As with opaque paths,
  // the long opening makes the line break after the first number.
  const std::string expected_strokes =
      prefix + "10.000000" + rest + "M5.00\n5.00 l30.00 0.00\"/>\n" + prefix + "22.500000" + rest +
      "M25.00\n15.00 l0.00 0.00\"/>\n" + prefix + "5.000000" + rest +
      "M10.00\n10.00 l0.00 10.00 10.00 0.00 c10.00 0.00 10.00 "
      "-10.00 -10.00 -10.00z\"/>\n";
  // The same page and outlines as the plain document, then the strokes.
  const std::string plain = outlines.text;
  // The strokes go in just before the 12 characters that close the group and the document, so they
  // share the outlines' transform and are painted on top.
  const std::size_t tail = plain.size() - 12;
  EXPECT_EQ(sink.text, plain.substr(0, tail) + expected_strokes + plain.substr(tail));
}

// A tight page holds the strokes with their round ends, half a width beyond the line.
TEST(Strokes, ATightPageHoldsThemWhole) {
  StrokePath line;
  line.Start = {2.5, 3.5};
  line.Tag = {TagCorner};
  line.C = {Segment{DPoint{}, DPoint{10.5, 3.5}, DPoint{10.5, 3.5}}};
  line.Width = 2;
  const std::vector<StrokePath> strokes = {line};
  RenderConf conf = NewRenderConf();
  conf.Tight = 1;
  StringSink sink;
  ASSERT_FALSE(detail::render_centreline(conf, sink, nullptr, strokes, 20, 20));
  // Half the width of 2 is added on each side. In x the line covers 1.5 to 11.5, a width of 10; in
  // y it covers 2.5 to 4.5, a height of 2. The shift is then -1.5 in x and 2 + 2.5 = 4.5 in y.
  EXPECT_NE(sink.text.find(" width=\"10px\" height=\"2px\""), std::string::npos) << sink.text;
  EXPECT_NE(sink.text.find("translate(-1.500000,4.500000)"), std::string::npos) << sink.text;
}

TEST(Render, HandsOverLargeChunks) {
  Tree tree;
  CountingSink small;
  EXPECT_FALSE(Render("svg", NewRenderConf(), small, tree.outer, 4, 4));
  EXPECT_EQ(small.writes, 1u);

  Paths paths;
  Path* first = nullptr;
  Path* last = nullptr;
  for (int i = 0; i < 20000; i++) {
    // Each box becomes an element of its own, linked as the sibling of the one before, which takes
    // the document past a megabyte.
    Path* p = paths.box(i, 0, i + 1, 1);
    (last ? detail::PathLinks::sibling(last) : first) = p;
    last = p;
  }
  CountingSink big;
  EXPECT_FALSE(Render("svg", NewRenderConf(), big, first, 20000, 1));
  EXPECT_GT(big.size, 1000000u);
  // On average a write carries at least 64 KiB, with one more allowed for the remainder.
  EXPECT_LE(big.writes, big.size / 65536 + 1);
}

TEST(Render, UnsupportedBackendIsQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"pdf", "\"pdf\""},
      {"SVG", "\"SVG\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7f", "\"\\n\\t\\x01\\x7f\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable UTF-8 stays
      {"\xff\xc3", "\"\\xff\\xc3\""},                  // invalid bytes
      {"\xc2\xa0\xee\x80\x80", "\"\\u00a0\\ue000\""},  // no-break space, private use
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not UTF-8
  };
  for (const auto& [name, quoted] : cases) {
    CountingSink sink;
    Error err = Render(name, NewRenderConf(), sink, nullptr, 1, 1);
    EXPECT_EQ(err.Message(), "unsupported backend: " + quoted);
    // The name is checked before any output, so the sink must not be touched.
    EXPECT_EQ(sink.writes, 0u);
  }
}

TEST(Render, ThePageFollowsTheBackendsFlags) {
  // The svg backend is a pixel backend: its page is the bitmap's size in pixels, through
  // a pointer, a reference or no record at all.
  const RenderConf conf = NewRenderConf();
  // The cast gives both list entries one type; a bare nullptr would leave the loop's list without
  // a common one.
  for (const RenderConf* c : {&conf, static_cast<const RenderConf*>(nullptr)}) {
    StringSink sink;
    EXPECT_FALSE(Render("svg", c, sink, nullptr, 100, 50));
    EXPECT_NE(sink.text.find(" width=\"100px\" height=\"50px\""), std::string::npos);
  }
  StringSink sink;
  EXPECT_FALSE(Render("svg", conf, sink, nullptr, 100, 50));
  EXPECT_NE(sink.text.find(" width=\"100px\" height=\"50px\""), std::string::npos);
}

// A backend that records how it was driven.
std::vector<std::string> g_calls;
detail::imgInfo g_info;

TEST(Backends, RegisteredBackendIsDrivenInOrder) {
  detail::backend b;
  b.Name = "recording";
  // Flags unlike the svg backend's: the page is fitted to paper, not taken from the bitmap's
  // pixels.
  b.Info = BackendInfo{true, false};
  b.Init = [](const RenderConf&, ByteSink& out) -> std::int64_t {
    g_calls.push_back("init");
    out.Write("i");
    return 1;
  };
  b.Render = [](const RenderConf&, ByteSink& out, const Path*,
                const detail::imgInfo& info) -> std::int64_t {
    g_calls.push_back("render");
    g_info = info;
    out.Write("r");
    return 7;
  };
  b.Term = [](const RenderConf&, ByteSink& out) -> std::int64_t {
    g_calls.push_back("term");
    out.Write("t");
    return -1;
  };
  detail::registerBackend(b);

  StringSink sink;
  // The callbacks return 1, 7 and -1, and Render still reports no error, so these values are not
  // treated as failures.
  EXPECT_FALSE(Render("recording", NewRenderConf(), sink, nullptr, 234, 117));
  EXPECT_EQ(sink.text, "irt");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "render", "term"}));
  // Fitted to letter paper in points.
  EXPECT_EQ(g_info.Width, 468);
  EXPECT_EQ(g_info.Lmar, 72);

  // Init and Term may be left empty, and Render is then the only call made. The new name is needed
  // because a name can be registered only once.
  b.Init = nullptr;
  b.Term = nullptr;
  b.Name = "recording, render only";
  detail::registerBackend(b);
  g_calls.clear();
  EXPECT_FALSE(Render(b.Name, NewRenderConf(), sink, nullptr, 1, 1));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"render"}));
}

TEST(BackendsDeathTest, RegisteringANameTwiceAborts) {
  detail::backend again;
  again.Name = "svg";
  // The statement runs in a child process, so the abort does not end the test program.
  EXPECT_DEATH(detail::registerBackend(again), "already registered: svg");
}

class RenderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("arvelin-render-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(RenderFileTest, WritesTheDocumentWithMode0644) {
  const std::string path = dir_ / "out.svg";
  // With the mask at 0 the file gets exactly the mode RenderFile asks for. The mask belongs to the
  // whole process, so it is put back before anything can end the test.
  mode_t saved = ::umask(0);
  Error err = RenderFile("svg", NewRenderConf(), path, nullptr, 100, 50);
  ::umask(saved);
  ASSERT_FALSE(err) << err.Message();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read(path), render(NewRenderConf(), nullptr, 100, 50));

  // An existing, longer file is truncated.
  {
    std::ofstream old(path);
    // Longer than the document, so any old bytes left behind would show up in the comparison.
    old << std::string(10000, 'x');
  }
  ASSERT_FALSE(RenderFile("svg", nullptr, path, nullptr, 100, 50));
  EXPECT_EQ(read(path), render(NewRenderConf(), nullptr, 100, 50));
}

TEST_F(RenderFileTest, Errors) {
  const std::string missing = dir_ / "no-such-dir" / "out.svg";
  // File errors read as the operation, the path and the system's reason.
  EXPECT_EQ(RenderFile("svg", NewRenderConf(), missing, nullptr, 1, 1).Message(),
            "open " + missing + ": No such file or directory");

  // A full device is reported, not passed off as a finished document.
  if (::access("/dev/full", W_OK) == 0) {
    // Opening this device works and writing to it fails, so the error must come from the write
    // side and name that step. Systems without the device skip the check.
    EXPECT_EQ(RenderFile("svg", NewRenderConf(), "/dev/full", nullptr, 1, 1).Message(),
              "write /dev/full: No space left on device");
  }

  // A wrong backend name leaves an existing document alone.
  const std::string kept = dir_ / "kept.svg";
  {
    std::ofstream old(kept);
    old << "keep me";
  }
  // The name is looked up before the file is opened, since opening would already empty it.
  EXPECT_EQ(RenderFile("pdf", NewRenderConf(), kept, nullptr, 1, 1).Message(),
            "unsupported backend: \"pdf\"");
  EXPECT_EQ(read(kept), "keep me");
  // The folder does not exist either, yet the backend is what gets reported, which shows the order
  // of the two checks.
  EXPECT_EQ(RenderFile("pdf", NewRenderConf(), missing, nullptr, 1, 1).Message(),
            "unsupported backend: \"pdf\"");
}

}  // namespace
}  // namespace arvelin
