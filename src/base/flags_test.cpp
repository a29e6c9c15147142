/*
 * Checks FlagSet from the outside: ParseOf registers the same four options on a fresh set, parses
 * a word list and flattens the outcome into a Parsed, which the table tests compare field by
 * field. Accepted and refused command lines have separate tables. The last test builds its own set
 * to pin the exact usage and failure texts.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

struct Parsed {
  // The non-empty text and the true below differ from what an empty or false reset would leave, so
  // a case that omits an option also proves the parser left its target alone.
  std::string channel = "kept";
  std::string url;
  bool wizard = false;
  bool force = true;
  std::vector<std::string> rest;
  std::string error;  // "" on success
};

// Help requests become the marker "<help>" because they arrive as errors too, recognised by
// ErrHelp rather than by text. The remaining words are read only after a successful parse.
Parsed ParseOf(const std::vector<std::string>& args) {
  Parsed p;
  FlagSet fs("install");
  fs.String("channel", &p.channel, "c");
  fs.String("update-url", &p.url, "u");
  fs.Bool("wizard", &p.wizard, "w");
  fs.Bool("force", &p.force, "f");
  if (auto r = fs.Parse(args); !r) {
    p.error = r.error().Is(ErrHelp) ? "<help>" : r.error().message();
  } else {
    p.rest = fs.Args();
  }
  return p;
}

TEST(FlagSet, Parses) {
  struct Case {
    std::vector<std::string> args;
    std::string channel, url;
    bool wizard, force;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "kept", "", false, true, {}},
      {{"-channel", "beta"}, "beta", "", false, true, {}},
      {{"--channel=beta", "--update-url", "https://x"}, "beta", "https://x", false, true, {}},
      // An empty value after "=" is a value: the stored channel is kept by
      // whoever reads it, not by the parser.
      {{"--channel="}, "", "", false, true, {}},
      // The next word is taken as the value even when it looks like an option.
      {{"-channel", "-wizard"}, "-wizard", "", false, true, {}},
      {{"-wizard", "--force=false"}, "kept", "", true, false, {}},
      {{"-force=0", "-wizard=T"}, "kept", "", true, false, {}},
      {{"-channel", "dev", "-channel", "beta"}, "beta", "", false, true, {}},
      // Parsing stops at the first word that is not an option...
      {{"-wizard", "now", "-force=false"}, "kept", "", true, true, {"now", "-force=false"}},
      // ... a lone dash is such a word, and "--" ends the options.
      {{"-", "-wizard"}, "kept", "", false, true, {"-", "-wizard"}},
      {{"--", "-wizard"}, "kept", "", false, true, {"-wizard"}},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseOf(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.channel, c.channel);
    EXPECT_EQ(p.url, c.url);
    EXPECT_EQ(p.wizard, c.wizard);
    EXPECT_EQ(p.force, c.force);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(FlagSet, Refuses) {
  // Unknown names are reported with one dash even when two were typed, while syntax errors repeat
  // the word as typed. Names are case-sensitive, and help wins even after a valid option or with a
  // value attached.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h"}, "<help>"},
      {{"--help"}, "<help>"},
      {{"-wizard", "-help=1"}, "<help>"},
      {{"-bogus"}, "opção não definida: -bogus"},
      {{"--Channel=beta"}, "opção não definida: -Channel"},
      {{"-channel"}, "a opção precisa de um valor: -channel"},
      {{"-wizard=yes"}, "valor inválido \"yes\" para a opção -wizard"},
      {{"---channel"}, "sintaxe de opção inválida: ---channel"},
      {{"-=x"}, "sintaxe de opção inválida: -=x"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(ParseOf(args).error, error) << ::testing::PrintToString(args);
  }
}

TEST(FlagSet, UsageListsOptionsAlphabeticallyAndFailureTextLeadsWithTheError) {
  std::string s;
  bool b = false;
  FlagSet fs("install");
  // Registered out of order on purpose, so the alphabetical listing cannot come from insertion
  // order.
  fs.String("zeta", &s, "último");
  fs.Bool("alpha", &b, "primeiro");
  fs.String("mid", &s, "meio");
  const std::string usage =
      "Usage of install:\n"
      "  -alpha\n    \tprimeiro\n"
      "  -mid string\n    \tmeio\n"
      "  -zeta string\n    \túltimo\n";
  EXPECT_EQ(fs.Usage(), usage);

  auto help = fs.Parse({"-h"});
  ASSERT_FALSE(help);
  EXPECT_EQ(fs.FailureText(help.error()), usage);
  auto bad = fs.Parse({"-x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(fs.FailureText(bad.error()), "opção não definida: -x\n" + usage);
}

}  // namespace
}  // namespace kelvo
