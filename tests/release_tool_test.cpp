/*
 * Exercises the release command line in two ways: in process through RunTool, which yields an exit
 * code and the text of both streams, and as the built program started as a child process. The
 * in-process tests tell a usage error (exit code 2) from a refused or missing channel file (1) and
 * from help (0), and compare the Portuguese messages. The child-process tests chain commands over
 * one temporary folder: keygen writes the key file and prints the public line, publish and the
 * later commands sign with that file, and verify gets the printed line and the channel file. A
 * step needs what the earlier ones wrote, so its setup results are asserted, not merely expected.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "support/process.h"
#include "support/program_image.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

using testutil::TempDir;
using testutil::WriteFileOrFail;

// A table of command lines that must be refused before any work is done. For each, RunTool has to
// return 2, put the expected message on the first line of err with the usage text also on err, and
// leave out empty.
TEST(ReleaseToolArgs, UsageErrorsExit2) {
  TempDir dir;
  // gw and vk are created below, so a case that names them does not fail for want of a file. key
  // stays a mere path: the last check of the test depends on nobody having created it.
  const std::string gw = dir.Join("g"), vk = dir.Join("v"), key = dir.Join("k");
  WriteFileOrFail(gw, "g");
  WriteFileOrFail(vk, "v");
  Result<update::Ed25519KeyPair> k1 = update::Ed25519GenerateKey(), k2 = update::Ed25519GenerateKey();
  ASSERT_TRUE(k1.has_value() && k2.has_value());
  // Two different keys are needed for the cases that give one key id twice with conflicting
  // values.
  const std::string pub = Base64Encode(k1->pub), pub2 = Base64Encode(k2->pub);
  // 32 bytes that are not a point of the curve.
  const std::string offCurve = Base64Encode(std::string(1, '\x02') + std::string(31, '\0'));
  // Shared by the verify, verify-dir and fetch cases, which must word this conflict alike. The
  // cases also swap the order of the two keys and mix "--key value" with "--key=value".
  const std::string twice = "--key \"k1\" dada duas vezes com chaves diferentes";
  // A publish line that lacks just its file operands, so the error a case gets comes from what it
  // appends.
  const std::vector<std::string> publishBase = {"publish", "--site", dir.Join("s"), "--key", key, "--id", "k1",
                                                "--channel", "dev", "--version", "1.0.0", "--platform",
                                                "linux-amd64"};
  // Appending keeps the options of the base in force. Adding "--platform windows-amd64" therefore
  // makes two platforms with linux-amd64, which need 2 x 2 = 4 files, and the two files given are
  // refused.
  auto publishWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = publishBase;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // rollout and resign share their site, channel and signer options, so one helper builds both.
  // The option a case adds last can override or extend these, as "--channel Stable" does.
  auto resignWith = [&](const char* cmd, std::vector<std::string> extra) {
    std::vector<std::string> a = {cmd, "--site", dir.Join("s"), "--channel", "dev", "--key", key, "--id", "k1"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // firstLine is compared whole, unless it ends in "…"; then only the text before that mark has to
  // match.
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{}, "falta o comando"},
      {{"sign"}, "comando desconhecido: sign"},
      {{"keygen"}, "falta --out"},
      {{"keygen", "--out"}, "falta o valor de --out"},
      {{"keygen", "--out", key}, "falta --id"},
      {{"keygen", "--out", key, "--id", "k1", "extra"}, "argumento inesperado: extra"},
      {{"keygen", "--out", key, "--force"}, "opção desconhecida: --force"},
      {{"verify", "file.json"}, "falta --key"},
      {{"verify", "--key", "k1=" + pub}, "esperado um ARQUIVO_DO_CANAL"},
      {{"verify", "--key", "nokey", gw}, "--key inválida (\"nokey\"): esperado <keyId>=<base64>"},
      {{"verify", "--key", "k1=abc", gw},
       "--key \"k1\": chave pública ed25519 inválida (esperado base64 de 32 bytes)"},
      {{"verify", "--key", "k1=" + offCurve, gw},
       "--key \"k1\": chave pública ed25519 recusada: não é um ponto da curva"},
      {{"verify", "--key", "k1=" + pub, "--key", "k1=" + pub2, gw}, twice},
      {{"verify-dir", "--key", "k1=" + pub, "--key=k1=" + pub2, "--platform", "linux-amd64", gw}, twice},
      {{"fetch", "--url", "http://127.0.0.1:1", "--channel", "dev", "--key", "k1=" + pub2, "--key", "k1=" + pub,
        "--platform", "linux-amd64", "--versions", dir.Join("v")},
       twice},
      {publishWith({gw}), "esperados os arquivos GATEWAY e VESK"},
      {publishWith({"--part-size", "-1", gw, vk}), "--part-size inválido (\"-1\")"},
      {publishWith({"--part-size", "1e3", gw, vk}), "--part-size inválido (\"1e3\")"},
      {publishWith({"--published", "2026-13-01T00:00:00Z", gw, vk}), "--published inválido: …"},
      {{"publish", "--site", "x", gw, vk}, "falta --key"},
      {publishWith({"--rollout", "0", gw, vk}), "--rollout inválido (\"0\"): use um número inteiro de 1 a 100"},
      {publishWith({"--expires", "30", gw, vk}), "--expires inválido (\"30\"): use por exemplo 30d, 1d12h ou 36h"},
      {resignWith("rollout", {}), "falta --percent"},
      {resignWith("rollout", {"--percent", "101"}), "--percent inválido (\"101\"): use um número inteiro de 1 a 100"},
      {resignWith("rollout", {"--percent", "10", "--channel", "Stable"}), "canal desconhecido (\"Stable\")"},
      {resignWith("rollout", {"--percent", "10", "--expires", "1d"}), "opção desconhecida: --expires"},
      {resignWith("rollout", {"--percent", "10", "--id", "bad id"}), "--id inválido (\"bad id\")"},
      {{"rollout", "--site", dir.Join("s"), "--percent", "10", "--key", key, "--id", "k1"}, "falta --channel"},
      {{"rollout", "--site", dir.Join("s"), "--channel", "dev", "--percent", "10", "--id", "k1"}, "falta --key"},
      {resignWith("resign", {}), "falta --expires"},
      {resignWith("resign", {"--expires", "0d"}), "--expires inválido (\"0d\"): use por exemplo 30d, 1d12h ou 36h"},
      {resignWith("resign", {"--expires", "1d", "--allow-lower"}), "opção desconhecida: --allow-lower"},
      {resignWith("resign", {"--expires", "1d", "x"}), "argumento inesperado: x"},
      {resignWith("resign", {"--expires", "1d", "--trust", "k1"}),
       "--trust inválida (\"k1\"): esperado <keyId>=<base64>"},
      {publishWith({"--platform", "windows-amd64", gw, vk}),
       "esperados 4 arquivos: GATEWAY e VESK de cada --platform, na ordem"},
      {publishWith({"--trust", "k1=" + pub, "--trust", "k1=" + pub2, gw, vk}),
       "--trust \"k1\" dada duas vezes com chaves diferentes"},
      {{"verify-site", "--channel", "dev", "--key", "k1=" + pub}, "dê --site PASTA ou --url ENDEREÇO (um dos dois)"},
      {{"verify-site", "--site", "s", "--url", "http://127.0.0.1:1", "--channel", "dev", "--key", "k1=" + pub},
       "dê --site PASTA ou --url ENDEREÇO (um dos dois)"},
      {{"verify-site", "--site", "s", "--key", "k1=" + pub}, "falta --channel"},
      {{"verify-site", "--site", "s", "--channel", "dev"}, "falta --key"},
      {{"rollback", "--site", "s", "--channel", "dev", "--key", key}, "falta --to"},
      {{"rollback", "--site", "s", "--channel", "Dev", "--to", "1.0.0", "--key", key}, "canal desconhecido (\"Dev\")"},
      {{"rollback", "--site", "s", "--channel", "dev", "--to", "1.0.0", "--key", key, "--expires", "1"},
       "--expires inválido (\"1\"): use por exemplo 30d, 1d12h ou 36h"},
      {{"list"}, "falta --site"},
      {{"list", "--site", "s", "--yaml"}, "opção desconhecida: --yaml"},
      {{"prune", "--site", "s"}, "falta --keep"},
      {{"prune", "--site", "s", "--keep", "-1"}, "--keep inválido (\"-1\"): use um número inteiro a partir de 0"},
      {{"prune", "--site", "s", "--keep", "2", "v"}, "argumento inesperado: v"},
  };
  // The checks in this loop are EXPECTs, so one wrong message does not hide the results of the
  // cases after it.
  for (const auto& c : cases) {
    ToolOutput io;
    const int code = RunTool(c.args, &io);
    // A label for failure messages, built from at most two arguments: "keygen --out" for the third
    // keygen case, "(none)" for the empty line, where args[0] would not exist.
    const std::string all = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(code, 2) << all;
    // Without a newline, find returns npos and substr takes the whole text, so a single
    // unterminated line still compares.
    const std::string first = io.err.substr(0, io.err.find('\n'));
    const std::string ellipsis = "…";
    // The mark takes several bytes in UTF-8, so its own size is cut off rather than one char.
    // "--published inválido: …" then asks for a line that starts with "--published inválido: ",
    // whatever reason follows.
    if (c.firstLine.ends_with(ellipsis)) {
      EXPECT_TRUE(first.starts_with(c.firstLine.substr(0, c.firstLine.size() - ellipsis.size()))) << first;
    } else {
      EXPECT_EQ(first, c.firstLine) << all;
    }
    EXPECT_NE(io.err.find("uso:"), std::string::npos) << all;
    EXPECT_EQ(io.out, "") << all;
  }
  // Several keygen cases above pass this path as --out and fail on a different argument, so a key
  // written before the arguments were fully checked would show up here.
  EXPECT_FALSE(testutil::TryReadFile(key).has_value()) << "no usage error writes a key";
}

TEST(ReleaseToolArgs, HelpAndFlagForms) {
  ToolOutput help;
  EXPECT_EQ(RunTool({"help"}, &help), 0);
  EXPECT_TRUE(help.out.starts_with("uso:"));

  TempDir dir;
  ToolOutput io;
  // The joined "--name=value" form has to work like the separate one. The id also shows that a dot
  // and an underscore are accepted, while the table above has "bad id" refused for its space.
  ASSERT_EQ(RunTool({"keygen", "--out=" + dir.Join("k"), "--id=team.key_1"}, &io), 0) << io.err;
  EXPECT_TRUE(io.out.starts_with("team.key_1=")) << io.out;
  // The public key is 32 bytes, which base64 turns into 11 groups of 4, or 44 characters. With the
  // 11 characters of "team.key_1=" and one newline the output is 56 long, so nothing else may be
  // printed.
  EXPECT_EQ(io.out.size(), std::string("team.key_1=").size() + 44 + 1);
  ToolOutput def;
  EXPECT_EQ(RunTool({"keygen", "--out", dir.Join("k2")}, &def), 2) << "no key borrows an id";
  EXPECT_FALSE(testutil::TryReadFile(dir.Join("k2")).has_value());
}

// "--help" after any command prints that command's usage and succeeds,
// whatever else the line holds, and runs nothing.
TEST(ReleaseToolArgs, EveryCommandHasItsHelp) {
  TempDir dir;
  for (const char* cmd : {"keygen", "publish", "rollout", "resign", "verify", "verify-site", "rollback", "list",
                          "prune", "verify-dir", "fetch"}) {
    for (const char* flag : {"--help", "-h"}) {
      ToolOutput io;
      // The line carries --out and --id as well, which is all keygen needs to write a key. The
      // help flag stands last, so it has to win over the options before it.
      EXPECT_EQ(RunTool({cmd, "--out", dir.Join("k"), "--id", "x", flag}, &io), 0) << cmd;
      EXPECT_TRUE(io.out.starts_with(std::string("uso:\n  kelvo-release ") + cmd + " ")) << io.out;
      // Counts the usage lines by their indent and program name. Each search restarts one
      // character after the last hit, so the same line is not counted twice, and a list of all
      // commands would give more than one.
      size_t usages = 0;
      for (size_t at = io.out.find("  kelvo-release "); at != std::string::npos;
           at = io.out.find("  kelvo-release ", at + 1)) {
        ++usages;
      }
      EXPECT_EQ(usages, 1u) << "only the command's own usage: " << io.out;
      EXPECT_EQ(io.err, "");
    }
  }
  EXPECT_FALSE(testutil::TryReadFile(dir.Join("k")).has_value()) << "keygen --help writes no key";
  ToolOutput after;
  // If "--help" still counted as a flag here, the result would be 0. As a plain operand it leaves
  // "k=x" to be judged, and that is no valid public key, hence 2.
  EXPECT_EQ(RunTool({"verify", "--key", "k=x", "--", "--help"}, &after), 2) << "after -- it is a file name";
}

TEST(ReleaseToolArgs, VerifyRefusesOversizedChannelFileUnread) {
  TempDir dir;
  const std::string path = dir.Join("big.json");
  // 3 x 1048576 is 3145728, the size the message below must state, three times the allowed
  // maximum. Blanks would also fail as a manifest, so the exact message is what shows that the
  // size was the reason.
  WriteFileOrFail(path, std::string(3 * 1048576, ' '));
  ToolOutput io;
  Result<update::Ed25519KeyPair> k = update::Ed25519GenerateKey();
  ASSERT_TRUE(k.has_value());
  // The key has to be valid: a bad one is a usage error and would end with 2 before the file
  // mattered.
  const std::string key = "k=" + Base64Encode(k->pub);
  EXPECT_EQ(RunTool({"verify", "--key", key, path}, &io), 1);
  // The whole of err is compared, so no usage text may follow. The command line was right and only
  // the file was refused, which is also why the code is 1.
  EXPECT_EQ(io.err, path + ": atualização inválida: arquivo do canal com 3145728 bytes (máximo 1048576)\n");
  ToolOutput missing;
  // A file that does not exist belongs with the refused ones: the arguments are well formed, so
  // this is not a usage error.
  EXPECT_EQ(RunTool({"verify", "--key", key, dir.Join("nope")}, &missing), 1);
}

// The real program, started as a user would: keygen, publish, verify.
class ReleaseToolProgram : public testing::Test {
 protected:
  // Asserts nothing itself. Callers must check the exit code before they rely on files the command
  // should have left, and they get both output streams for the failure message.
  testutil::Finished Run(std::vector<std::string> args) {
    return testutil::RunToEnd({testutil::BuiltProgram("kelvo-release"), std::move(args), std::nullopt, ""},
                              std::chrono::seconds(60));
  }
  // The test framework builds a new fixture object for each test, so no test sees the keys or
  // sites of another.
  TempDir dir_;
};

// Publishes one release and then reads its channel file with different sets of trusted keys and
// channel names.
TEST_F(ReleaseToolProgram, KeygenPublishVerify) {
  const std::string keyFile = dir_.Join("release.key");
  testutil::Finished key = Run({"keygen", "--out", keyFile, "--id", "team-1"});
  ASSERT_EQ(key.code, 0) << key.err;
  // The program may end its lines with "\r\n" on Windows, so the cut is made at whichever of the
  // two comes first. What is left, "team-1=<base64>", has just the form --key takes and is passed
  // on unchanged.
  std::string pubLine = key.out.substr(0, key.out.find_first_of("\r\n"));
  ASSERT_TRUE(pubLine.starts_with("team-1=")) << key.out;
  // The same command line as before is valid, so the refusal must be 1 and not the 2 of a usage
  // error.
  testutil::Finished again = Run({"keygen", "--out", keyFile, "--id", "team-1"});
  EXPECT_EQ(again.code, 1) << "an existing key file is never replaced";

  const std::string gw = dir_.Join("gateway.exe"), vk = dir_.Join("vesk.exe"), site = dir_.Join("site");
  // This body is 70007 bytes long, far above the part size of 4096 given to publish, while the
  // other file's body is far below it. Both images are made for the platform named in the command,
  // whatever system runs the test.
  WriteFileOrFail(gw, testutil::ProgramImage("windows-amd64", std::string(70000, 'g') + "gateway"));
  WriteFileOrFail(vk, testutil::ProgramImage("windows-amd64", "vesk-server bytes"));
  testutil::Finished pub = Run({"publish", "--site", site, "--key", keyFile, "--id", "team-1", "--channel", "beta",
                                "--version", "2.0.0-rc.1", "--platform", "windows-amd64", "--gzip", "--part-size",
                                "4096", "--launcher", "1.0.0", "--published", "2026-02-03T04:05:06Z", gw, vk});
  ASSERT_EQ(pub.code, 0) << pub.err;
  const std::string channel = platform::JoinPath(site, "channels", "beta.json");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // This key signed nothing. Under the id "team-1" it stands for a wrong key, and under another id
  // for a second trusted key that must not disturb the right one.
  Result<update::Ed25519KeyPair> other = update::Ed25519GenerateKey();
  ASSERT_TRUE(other.has_value());
  const std::string otherPub = Base64Encode(other->pub);
  // All cases read the same published file, so only the arguments decide the result. A known id
  // with the wrong key must fail on the signature, while an id that was not given must fail as an
  // unknown key, and the two messages differ.
  const Case cases[] = {
      {{"verify", "--key", pubLine, channel}, 0, "ok 2.0.0-rc.1", ""},
      {{"verify", "--key", pubLine, "--channel", "beta", channel}, 0, "ok 2.0.0-rc.1", ""},
      {{"verify", "--key", pubLine, "--channel", "stable", channel}, 1, "",
       channel + ": atualização inválida: manifesto do canal \"beta\" servido no lugar do canal \"stable\""},
      {{"verify", "--key", "team-1=" + otherPub, channel}, 1, "",
       channel + ": atualização inválida: assinatura não confere"},
      // Key rotation: every key given is trusted, in any order; the same key twice is no conflict.
      {{"verify", "--key", "team-0=" + otherPub, "--key", pubLine, channel}, 0, "ok 2.0.0-rc.1", ""},
      {{"verify", "--key", pubLine, "--key", "team-2=" + otherPub, channel}, 0, "ok 2.0.0-rc.1", ""},
      {{"verify", "--key", pubLine, "--key", pubLine, channel}, 0, "ok 2.0.0-rc.1", ""},
      {{"verify", "--key", "team-2=" + otherPub, channel}, 1, "",
       channel + ": atualização inválida: assinado com chave desconhecida (\"team-1\"); o lançador pode estar "
                 "desatualizado"},
  };
  for (const auto& c : cases) {
    testutil::Finished v = Run(c.args);
    // args[2] is the value of the first --key, which helps to tell the cases apart. Expected texts
    // are compared with the first line only, and an empty one means that stream starts with no
    // text.
    EXPECT_EQ(v.code, c.code) << c.args[2] << ": " << v.err;
    EXPECT_EQ(v.out.substr(0, v.out.find_first_of("\r\n")), c.out);
    EXPECT_EQ(v.err.substr(0, v.err.find_first_of("\r\n")), c.err);
  }
}

// Takes one channel file through its life: published at 10%, raised to 50%, refused at 20%,
// lowered to 20% with the flag, then signed again with a later expiry. The order matters, because
// each command starts from the state the last one left.
TEST_F(ReleaseToolProgram, StagedRolloutAndFreshness) {
  const std::string keyFile = dir_.Join("release.key");
  testutil::Finished key = Run({"keygen", "--out", keyFile, "--id", "team-1"});
  ASSERT_EQ(key.code, 0) << key.err;
  const std::string pubLine = key.out.substr(0, key.out.find_first_of("\r\n"));
  const std::string gw = dir_.Join("gateway.exe"), vk = dir_.Join("vesk.exe"), site = dir_.Join("site");
  WriteFileOrFail(gw, testutil::ProgramImage("windows-amd64", "gateway"));
  WriteFileOrFail(vk, testutil::ProgramImage("windows-amd64", "vesk"));
  const std::string channel = platform::JoinPath(site, "channels", "stable.json");
  // The options publish, rollout and resign have in common, so all of them work on the same site,
  // channel and key.
  const std::vector<std::string> signer = {"--site", site, "--channel", "stable", "--key", keyFile, "--id", "team-1"};
  // Takes the first list by value, so signer is not changed by a call. Nested calls set the order:
  // the inner one puts the files after the signer options, and the outer one puts both after the
  // command's own options.
  auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    // Splits at runs of line ends, so "\r\n" counts as one break and blank lines between others
    // vanish. For "a\r\nb\n" it adds "a", goes on at 3, adds "b", and then start becomes npos,
    // which is not below size() and ends the loop.
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find_first_of("\r\n", start);
      out.push_back(text.substr(start, end - start));
      start = text.find_first_not_of("\r\n", end);
    }
    return out;
  };
  // What verify says of the version, its rollout and its expiry.
  auto summary = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines(text)) {
      if (l.starts_with("ok ") || l.starts_with("liberação") || l.starts_with("vence em ")) out.push_back(l);
    }
    return out;
  };

  testutil::Finished pub =
      Run(with({"publish", "--version", "3.0.0", "--platform", "windows-amd64", "--rollout", "10", "--expires", "30d"},
               with(signer, {gw, vk})));
  ASSERT_EQ(pub.code, 0) << pub.err;
  testutil::Finished v = Run({"verify", "--key", pubLine, channel});
  ASSERT_EQ(v.code, 0) << v.err;
  std::vector<std::string> out = summary(v.out);
  // The entries are indexed right after this, so a wrong count must stop the test here.
  ASSERT_EQ(out.size(), 3u) << v.out;
  EXPECT_EQ(out[0], "ok 3.0.0");
  EXPECT_EQ(out[1], "liberação gradual: 10%");
  EXPECT_TRUE(out[2].starts_with("vence em ")) << out[2];
  // Kept to show later that rollout leaves the expiry alone and that resign moves it.
  const std::string firstExpiry = out[2];

  testutil::Finished up = Run(with({"rollout", "--percent", "50"}, signer));
  ASSERT_EQ(up.code, 0) << up.err;
  // at() throws on empty output, which fails the test instead of reading past the end.
  EXPECT_EQ(lines(up.out).at(0), "canal stable: versão 3.0.0 liberada para 50% das instalações: " + channel);
  // A lower share is refused unless asked for outright. The command line itself is valid, hence 1.
  testutil::Finished down = Run(with({"rollout", "--percent", "20"}, signer));
  EXPECT_EQ(down.code, 1);
  EXPECT_TRUE(down.err.starts_with("o canal stable já libera a versão 3.0.0 para 50% das instalações")) << down.err;
  // Read again after the refusal: the share must still be 50%, and the expiry must be letter for
  // letter the one set by publish.
  v = Run({"verify", "--key", pubLine, channel});
  EXPECT_EQ(summary(v.out), (std::vector<std::string>{"ok 3.0.0", "liberação gradual: 50%", firstExpiry}));

  testutil::Finished lower = Run(with({"rollout", "--percent", "20", "--allow-lower"}, signer));
  ASSERT_EQ(lower.code, 0) << lower.err;
  // resign is given no percentage, so the 20% checked below has to come from the existing channel
  // file.
  testutil::Finished fresh = Run(with({"resign", "--expires", "90d"}, signer));
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_TRUE(lines(fresh.out).at(0).starts_with("canal stable: versão 3.0.0 assinada de novo, vence em "))
      << fresh.out;
  v = Run({"verify", "--key", pubLine, "--channel", "stable", channel});
  out = summary(v.out);
  ASSERT_EQ(out.size(), 3u) << v.out;
  EXPECT_EQ(out[1], "liberação gradual: 20%");
  // This compares text, not time. It holds because the fixed prefix is the same and both instants
  // are written in one form that sorts by date.
  EXPECT_GT(out[2], firstExpiry) << "the new instant is later, in the same UTC form";
}

}  // namespace
}  // namespace kelvo::release
