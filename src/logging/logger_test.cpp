/*
 * Checks the text logger by its output. The FormatRecord tests compare whole lines, using the
 * fixed instant from Sample() with an explicit offset, so the result does not depend on the
 * machine's zone. The Logger tests write into a MemoryWriter and look for fragments instead,
 * because Log converts the time to the local zone.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/format.h"

namespace kelvo::logging {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Collects what a logger writes.
class MemoryWriter : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu);
    text += data;
    return {data.size(), std::nullopt};
  }
  // Returns a copy made under the lock, so the caller can search it without holding mu.
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

// 2026-12-14T05:37:00.123456Z
Instant Sample() { return Instant::FromUnix(1797226620, 123456789); }

TEST(FormatRecord, LineLayoutAndTimeForms) {
  struct Case {
    Instant t;
    const char* want_time;
  };
  // The offset 5 * 3600 + 1800 is 19800 s, which moves 05:37 to 11:07 and prints as +05:30, while
  // UTC prints as Z. A whole second still shows its three decimals.
  const Case cases[] = {
      {Sample().In(-3 * 3600), "2026-12-14T02:37:00.123-03:00"},
      {Sample().UTC(), "2026-12-14T05:37:00.123Z"},
      {Sample().In(5 * 3600 + 1800), "2026-12-14T11:07:00.123+05:30"},
      {Instant::FromUnix(1797226620).UTC(), "2026-12-14T05:37:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRecord(c.t, Level::kInfo, "lançador iniciado", {{"versao", "1.0.0"}, {"canal", "stable"}}),
              std::string("time=") + c.want_time + " level=INFO msg=\"lançador iniciado\" versao=1.0.0 canal=stable\n");
  }
}

TEST(FormatRecord, ValuesAndQuoting) {
  const kelvo::Error cause = kelvo::Error::New("arquivo não encontrado");
  const kelvo::Error wrapped = Errorf("falha ao travar %s: %w", "C:\\dados", cause);
  struct Case {
    Attr attr;
    const char* want;
  };
  // A backslash alone does not call for quotes, so pasta keeps its single ones. The wrapped error
  // is quoted because of its blanks, and there the backslash comes out doubled. Accented letters
  // stay bare, but a no-break space or a stray byte is escaped.
  const Case cases[] = {
      {{"canal", "stable"}, "canal=stable"},
      {{"pasta", "C:\\ProgramData\\Kelvo"}, "pasta=C:\\ProgramData\\Kelvo"},
      {{"acao", "reparação"}, "acao=reparação"},
      {{"vazio", ""}, "vazio=\"\""},
      {{"frase", "dois termos"}, "frase=\"dois termos\""},
      {{"igual", "a=b"}, "igual=\"a=b\""},
      {{"aspas", "diz \"oi\""}, "aspas=\"diz \\\"oi\\\"\""},
      {{"aspa", "x\"y"}, "aspa=\"x\\\"y\""},
      {{"linhas", "a\nb"}, "linhas=\"a\\nb\""},
      {{"tab", "a\tb"}, "tab=\"a\\tb\""},
      {{"nbsp", "a\xC2\xA0" "b"}, "nbsp=\"a\\u00a0b\""},
      {{"bytes", std::string("a\xff", 2)}, "bytes=\"a\\xff\""},
      {{"pid", 4242}, "pid=4242"},
      {{"negativo", int64_t{-7}}, "negativo=-7"},
      {{"ok", true}, "ok=true"},
      {{"espera", seconds(90)}, "espera=1m30s"},
      {{"em", milliseconds(1500)}, "em=1.5s"},
      {{"zero", Duration::zero()}, "zero=0s"},
      {{"erro", cause}, "erro=\"arquivo não encontrado\""},
      {{"erro", Error::New("timeout")}, "erro=timeout"},
      {{"erro", wrapped}, "erro=\"falha ao travar C:\\\\dados: arquivo não encontrado\""},
      {{"antes", Sample().In(-3 * 3600)}, "antes=2026-12-14T02:37:00.123-03:00"},
      {{"chave com espaço", 1}, "\"chave com espaço\"=1"},
  };
  // The cases share this part of the line, so a mismatch can only come from the attribute under
  // test or from a change to the common layout.
  const std::string prefix = "time=2026-12-14T05:37:00.123Z level=WARN msg=m ";
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRecord(Sample().UTC(), Level::kWarn, "m", {c.attr}), prefix + c.want + "\n") << c.want;
  }
}

TEST(FormatRecord, LevelNames) {
  struct Case {
    Level level;
    const char* name;
  };
  const Case cases[] = {{Level::kDebug, "DEBUG"}, {Level::kInfo, "INFO"}, {Level::kWarn, "WARN"}, {Level::kError, "ERROR"}};
  for (const auto& c : cases) {
    // With no attributes the line ends right after the message, without a trailing blank.
    EXPECT_EQ(FormatRecord(Sample().UTC(), c.level, "x", {}),
              std::string("time=2026-12-14T05:37:00.123Z level=") + c.name + " msg=x\n");
  }
}

TEST(Logger, DropsRecordsBelowTheMinimumLevel) {
  // The debug record must be missing in the first round and present in the second; the other three
  // must appear in both.
  for (Level min : {Level::kInfo, Level::kDebug}) {
    auto out = std::make_shared<MemoryWriter>();
    Logger log(out, min, [] { return Sample(); });
    log.Debug("detalhe");
    log.Info("info");
    log.Warn("aviso");
    log.Error("falha", {{"erro", kelvo::Error::New("x")}});
    const std::string text = out->Text();
    EXPECT_EQ(text.find("msg=detalhe") != std::string::npos, min == Level::kDebug);
    for (const char* m : {"msg=info", "msg=aviso", "msg=falha erro=x"}) EXPECT_NE(text.find(m), std::string::npos) << m;
  }
}

TEST(Logger, DefaultLoggerCanBeReplaced) {
  // The default logger belongs to the whole process. It is kept here and put back below, or later
  // tests would log into this buffer.
  const auto saved = Default();
  auto out = std::make_shared<MemoryWriter>();
  SetDefault(std::make_shared<Logger>(out, Level::kInfo));
  Info("pedido manual de verificação de atualização");
  Debug("não aparece");
  Warn("aviso", {{"versao", "1.2.3"}});
  SetDefault(saved);
  // Goes to the restored logger, so finding it in `out` would mean that the second SetDefault had
  // no effect.
  Info("depois da troca");
  const std::string text = out->Text();
  EXPECT_NE(text.find("level=INFO msg=\"pedido manual de verificação de atualização\"\n"), std::string::npos);
  EXPECT_NE(text.find("level=WARN msg=aviso versao=1.2.3\n"), std::string::npos);
  EXPECT_EQ(text.find("não aparece"), std::string::npos);
  EXPECT_EQ(text.find("depois da troca"), std::string::npos);
}

TEST(Logger, ConcurrentRecordsStayWhole) {
  auto out = std::make_shared<MemoryWriter>();
  Logger log(out, Level::kInfo, [] { return Sample(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The task number is captured by value because the loop goes on changing t while the thread
    // runs. The logger can be captured by reference, as the threads are joined before it goes
    // away.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.Info("registro", {{"tarefa", t}, {"n", i}});
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(out->Text());
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // Two records mixed together would break this pattern or change the count of 4 * 50 = 200
    // lines.
    EXPECT_TRUE(line.starts_with("time=") && line.find(" level=INFO msg=registro tarefa=") != std::string::npos) << line;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace kelvo::logging
