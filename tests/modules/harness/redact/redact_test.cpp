// Secret redaction: what is replaced, and that everything else keeps its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modules/harness/redact/redact.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::string text_mode;
  std::string command_mode;  // empty: same as text mode
};

TEST(Redact, LinesInBothModes) {
  const std::string aws = "AKIA" + std::string("ABCDEFGHIJ012345");
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig";
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"white space only", " \t \r\n  ", " \t \r\n  ", ""},
      {"carriage return stays", "nothing here\r\nnext\r", "nothing here\r\nnext\r", ""},
      {"authorization header, bearer", "Authorization: Bearer abc.def-123 tail",
       "Authorization: Bearer [REDACTED] tail", ""},
      {"authorization header, basic", "authorization: Basic dXNlcjpwYXNz", "authorization: Basic [REDACTED]", ""},
      {"one-token authorization=Bearer", "authorization=Bearer tok123", "authorization=Bearer [REDACTED]", ""},
      {"one-token authorization=Basic takes Basic as the value", "authorization=Basic tok123",
       "authorization=[REDACTED] tok123", ""},
      {"bearer anywhere", "curl -H 'x: y' then bearer QWERTY123 done", "curl -H 'x: y' then bearer [REDACTED] done",
       ""},
      {"basic without a key before it", "Basic dXNlcjpwYXNz", "Basic dXNlcjpwYXNz", ""},
      {"a key, a blank, the separator, a blank, the value", "password = hunter2", "password = [REDACTED]", ""},
      {"pretty JSON value keeps its quotes and comma", "  \"password\": \"hunter2\",",
       "  \"password\": \"[REDACTED]\",", ""},
      {"compact JSON keeps its punctuation", "{\"password\":\"hunter2\"}", "{\"password\":\"[REDACTED]\"}", ""},
      {"secret-named keys", "db_password=x1 github-token=t2 tokens=t3 API_KEY:k4",
       "db_password=[REDACTED] github-token=[REDACTED] tokens=t3 API_KEY:[REDACTED]", ""},
      {"key, colon, blank, value", "client_secret: s3cr3t", "client_secret: [REDACTED]", ""},
      {"environment names only in command output", "export DB_PASS=pw1 MY_AUTH_HEADER=h PATH=/bin db_pass=x",
       "export DB_PASS=pw1 MY_AUTH_HEADER=h PATH=/bin db_pass=x",
       "export DB_PASS=[REDACTED] MY_AUTH_HEADER=[REDACTED] PATH=/bin db_pass=x"},
      {"api key names in both modes", "export OPENAI_API_KEY=abc", "export OPENAI_API_KEY=[REDACTED]", ""},
      {"vendor tokens keep their quotes", "key (\"sk-ant-api03-abcdefghijklmnop\") ghp_abcdefghijkl",
       "key (\"[REDACTED]\") [REDACTED]", ""},
      {"bearer with a vendor key loses both", "Bearer abcdefghi sk-proj-ABCDEFGHIJKLMNOPQRSTUV",
       "Bearer [REDACTED] [REDACTED]", ""},
      {"too short or broken vendor tokens stay", "sk-short ghp_abc$defghijkl AIzaShort",
       "sk-short ghp_abc$defghijkl AIzaShort", ""},
      {"aws key ids", aws + " AKIAabcdefghijklmnop", "[REDACTED] AKIAabcdefghijklmnop", ""},
      {"jwt", "token " + jwt, "token [REDACTED]", ""},
      {"user information in an address", "see https://user:pw@example.com/path?x=1 now",
       "see https://[REDACTED]@example.com/path?x=1 now", ""},
      {"query with a code", "https://example.com/cb?code=abc&x=1#frag", "https://example.com/cb?[REDACTED]", ""},
      {"fragment with a token before any query", "http://h/p#access_token=zz?x", "http://h/p?[REDACTED]", ""},
      {"webhook keeps scheme and host", "https://hooks.slack.com/services/T000/B000/XXXX",
       "https://hooks.slack.com/[REDACTED]", ""},
      {"other schemes are no addresses", "ftp://u:p@host/x postgres://u:p@db/x", "ftp://u:p@host/x postgres://u:p@db/x",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive_text(c.input), c.text_mode);
    EXPECT_EQ(redact_command_output(c.input), c.command_mode.empty() ? c.text_mode : c.command_mode);
    // Redacting again changes nothing (error texts are built from redacted bodies).
    EXPECT_EQ(redact_sensitive_text(c.text_mode), c.text_mode);
  }
}

// Secrets written the ways shells, configuration files, request lines and JSON write them, beside
// text of the same shapes that holds none (source code above all, which agents read all day).
TEST(Redact, AssignmentsClientsQueriesAndJsonMembers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Blanks around the separator.
      {"db_password = hunter2-Xyz-9876", "db_password = [REDACTED]"},
      {"client_secret : 's3cr3t'", "client_secret : '[REDACTED]'"},
      {"password =hunter2 and password= hunter3", "password =[REDACTED] and password= [REDACTED]"},
      {"password == null; password := x; the password is long",
       "password == null; password := x; the password is long"},
      {"const token = getToken(); token = {}; token = this.token;",
       "const token = getToken(); token = {}; token = this.token;"},
      // Names that end like a secret's, in any case.
      {"MYTOKEN=abc123 GitHubToken=ghx dbPasswd=p1 PGPASSWORD=x psql",
       "MYTOKEN=[REDACTED] GitHubToken=[REDACTED] dbPasswd=[REDACTED] PGPASSWORD=[REDACTED] psql"},
      {"apiKey: \"k1\" signing_key=k2 SSHKEY=k3 stripe-api-key=k4",
       "apiKey: \"[REDACTED]\" signing_key=[REDACTED] SSHKEY=[REDACTED] stripe-api-key=[REDACTED]"},
      {"sortKey=name monkey=banana hotkey: F5 const CACHE_KEY = \"v2\";",
       "sortKey=name monkey=banana hotkey: F5 const CACHE_KEY = \"v2\";"},
      {"cancelToken: source.token, accountToken: null, nextToken: string",
       "cancelToken: source.token, accountToken: null, nextToken: string"},
      {"tokens=3 tokenizer=bpe max_tokens: 100", "tokens=3 tokenizer=bpe max_tokens: 100"},
      // A password glued to a MySQL-family client's -p.
      {"mysql -u root -pSECRET mydb", "mysql -u root -p[REDACTED] mydb"},
      {"/usr/bin/mysqldump --single-transaction -pS3cr3t db > dump.sql",
       "/usr/bin/mysqldump --single-transaction -p[REDACTED] db > dump.sql"},
      {"mysql -p mydb; ssh -p2222 host | mysql -pX", "mysql -p mydb; ssh -p2222 host | mysql -p[REDACTED]"},
      {"go build -p 4 && make -pj8", "go build -p 4 && make -pj8"},
      // Credentials in a request path's query.
      {"> GET /v1/models?api_key=x HTTP/1.1", "> GET /v1/models?[REDACTED] HTTP/1.1"},
      {"\"GET /callback?code=abc&state=xyz HTTP/1.1\" 302", "\"GET /callback?[REDACTED] HTTP/1.1\" 302"},
      {"GET /v1/models?page=2 HTTP/1.1 /usr/bin/env", "GET /v1/models?page=2 HTTP/1.1 /usr/bin/env"},
      // JSON members, compact or split by blanks.
      {"{\"user\":\"bob\",\"password\":\"x\",\"n\":1}", "{\"user\":\"bob\",\"password\":\"[REDACTED]\",\"n\":1}"},
      {"[{\"api_key\":\"k\"},{\"token\":12345}]", "[{\"api_key\":\"[REDACTED]\"},{\"token\":[REDACTED]}]"},
      {"{\"password\": \"two words\"}", "{\"password\": \"[REDACTED] [REDACTED]\"}"},
      {"{\"authorization\":\"Bearer abc\",\"ok\":true}", "{\"authorization\":\"Bearer [REDACTED]\",\"ok\":true}"},
      {"{\"k\":\"sk-proj-ABCDEFGHIJKLMNOPQRSTUV\"}", "{\"k\":\"[REDACTED]\"}"},
      {"{\"auth\":{\"password\":\"p\"}}", "{\"auth\":{\"password\":\"[REDACTED]\"}}"},
      {"{\"path\":\"/a\",\"size\":3,\"escaped\":\"q\\\"uote\"}",
       "{\"path\":\"/a\",\"size\":3,\"escaped\":\"q\\\"uote\"}"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(redact_sensitive_text(input), expected);
    EXPECT_EQ(redact_command_output(input), expected);
    EXPECT_EQ(redact_sensitive_text(expected), expected);
  }
}

TEST(Redact, EscapeSequences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07x", "x"},
      {"\x1b]0;t\x1b\\y", "y"},
      {"\x1b]0;t\x1b\x07z", "z"},  // ESC then BEL still ends the command
      {"\x1b(B", "(B"},
      {"ok\x1b[31", "ok"},
      {"end\x1b", "end"},
      {"\x1b\x1b[1mb", "b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_ansi_escapes(input), expected) << input;
  EXPECT_EQ(redact_sensitive_text("\x1b[32mAuthorization: Bearer abc\x1b[0m"), "Authorization: Bearer [REDACTED]");
}

TEST(Redact, PrivateKeyBlocks) {
  const std::string block =
      "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\nabc\n-----END RSA PRIVATE KEY-----\nafter\n";
  EXPECT_EQ(redact_sensitive_text(block), "before\n[REDACTED]\nafter\n");
  EXPECT_EQ(redact_pem_private_keys("x\n-----BEGIN PRIVATE KEY-----\nMIIE\nstill secret"), "x\n[REDACTED]");
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(redact_pem_private_keys(cert), cert);
  EXPECT_EQ(redact_pem_private_keys("tail -----BEGIN OPENSSH PRIVATE KEY-----"), "tail [REDACTED]");
}

TEST(Redact, TokenAffixesAndShapes) {
  auto parts = split_token_affixes("(\"value\"),");
  EXPECT_EQ(parts.prefix, "(\"");
  EXPECT_EQ(parts.core, "value");
  EXPECT_EQ(parts.suffix, "\"),");
  parts = split_token_affixes("\"'(");
  EXPECT_EQ(parts.prefix, "\"'(");
  EXPECT_EQ(parts.core, "");
  EXPECT_EQ(parts.suffix, "");

  EXPECT_TRUE(looks_like_vendor_token("sk-ant-0123456789abcdef"));
  // 15 characters after the Anthropic prefix are too few, but the general prefix then sees 19.
  EXPECT_TRUE(looks_like_vendor_token("sk-ant-0123456789abcde"));
  EXPECT_FALSE(looks_like_vendor_token("sk-ant-0123456"));
  EXPECT_TRUE(looks_like_vendor_token("xoxb-123456789012"));
  EXPECT_TRUE(looks_like_vendor_token("sk_live_abcdefghijkl"));
  EXPECT_FALSE(looks_like_vendor_token("ASIA123"));
  EXPECT_TRUE(looks_like_jwt("eyJabcdefgh.ijklmnop.qrstu"));
  EXPECT_FALSE(looks_like_jwt("eyJabcdefgh.ijk.qrstuvwxyzabcdef"));
  EXPECT_FALSE(looks_like_jwt("eyJabcdefghijklmnopqrstuvwxyz"));
}

// Output of real programs: what is a secret goes, every other byte stays.
testing::ProgramRun program(const std::vector<std::string>& argv) {
  auto run = testing::run_program(argv);
  EXPECT_EQ(run.exit_code, 0) << argv[0] << "\n" << run.err;
  return run;
}

// The scan reads the text in blocks of bytes; a secret or a separator must be found wherever
// it falls against a block's edge, and at the very end of the text.
TEST(Redact, SecretsAtEveryOffsetAgainstTheScansBlocks) {
  for (std::size_t k = 0; k < 200; ++k) {
    std::string filler;
    while (filler.size() < k) filler += "ab ";
    filler.resize(k);
    SCOPED_TRACE("offset " + std::to_string(k));
    EXPECT_EQ(redact_sensitive_text(filler + " password=hunter2 tail\n"), filler + " password=[REDACTED] tail\n");
    EXPECT_EQ(redact_sensitive_text(filler + " password=hunter2"), filler + " password=[REDACTED]");
    EXPECT_EQ(redact_sensitive_text(filler + "\tusing sk-proj-ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"),
              filler + "\tusing [REDACTED]");
    // One long token whose separator lies blocks away from its start.
    const std::string name = "MY_" + std::string(k, 'X') + "_TOKEN";
    EXPECT_EQ(redact_command_output(name + "=abc next"), name + "=[REDACTED] next");
    const std::string plain = std::string(k, 'w') + "=1 " + std::string(k, 'v');
    EXPECT_EQ(redact_command_output(plain), plain);
  }
}

// Tokens without a separator are found by their first bytes only, sixteen at a time: each shape
// after every kind of blank and leading affix, at every offset, and the word after them.
TEST(Redact, ShapesWithoutASeparatorAtEveryOffset) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"using ghp_ABCDEFGHIJKLMNOP now", "using [REDACTED] now"},
      {"key\t(\"xoxb-ABCDEFGHIJKLMNOP\") now", "key\t(\"[REDACTED]\") now"},
      {"id [AKIAABCDEFGHIJKLMNOP] now", "id [[REDACTED]] now"},
      {"k\r`rk_live_ABCDEFGHIJKL` now", "k\r`[REDACTED]` now"},
      {"t\f'AIzaABCDEFGHIJKLMNOPQRST' now", "t\f'[REDACTED]' now"},
      {"send BEARER abcdef0123456789 now", "send BEARER [REDACTED] now"},
      {"jwt " + jwt + " now", "jwt [REDACTED] now"},
      {"mysql -uroot -phunter2 db", "mysql -uroot -p[REDACTED] db"},
      {"plain skies, ghosts, Aces, xenon, rocks, eyes and -quiet stay", ""},
  };
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string filler = std::string(k, 'w') + " ";
    for (const auto& c : cases) {
      SCOPED_TRACE("offset " + std::to_string(k) + ": " + c.text);
      const std::string expected = c.expected.empty() ? c.text : c.expected;
      EXPECT_EQ(redact_command_output(filler + c.text + "\n"), filler + expected + "\n");
      EXPECT_EQ(redact_command_output("\n" + filler + c.text), "\n" + filler + expected);
    }
  }
}

// Every token shape, standing where output puts it: first on the text, alone on a line
// between others, and inside a sentence. Each must go in both modes.
TEST(Redact, EveryTokenShapeWhereverItStands) {
  const std::string body = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::vector<std::string> tokens = {
      "sk-ant-" + body,
      "sk-proj-" + body,
      "sk-" + body,
      "ghp_" + body,
      "gho_" + body,
      "ghu_" + body,
      "ghs_" + body,
      "ghr_" + body,
      "github_pat_11ABCDEFG0123456789_" + body,
      "AIza" + body,
      "xoxb-" + body,
      "xoxp-" + body,
      "xoxa-" + body,
      "xoxr-" + body,
      "sk_live_" + body,
      "rk_live_" + body,
      "AKIAABCDEFGHIJKLMNOP",
      "ASIAABCDEFGHIJKLMNOP",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    const struct {
      std::string text, expected;
    } places[] = {
        {token, "[REDACTED]"},
        {token + " was printed\n", "[REDACTED] was printed\n"},
        {"first line\n" + token + "\nlast line\n", "first line\n[REDACTED]\nlast line\n"},
        {"the key is " + token + " for now", "the key is [REDACTED] for now"},
    };
    for (const auto& place : places) {
      EXPECT_EQ(redact_command_output(place.text), place.expected);
      EXPECT_EQ(redact_sensitive_text(place.text), place.expected);
    }
  }
}

// Text with escapes is stripped and scanned in pieces: across the pieces' ends it reads as the
// stripped text does, and a private key's block that starts in one piece goes whole.
TEST(Redact, EscapedTextReadsAsItsStrippedText) {
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) {
    text += "\x1b[32mok\x1b[0m step " + std::to_string(i) + " password=hunter" + std::to_string(i) +
            " token ghp_ABCDEFGHIJKLMNOP" + std::to_string(i) + "\n";
    if (i % 997 == 0)
      text +=
          "\x1b]0;title\nstill the title\x07"
          "after the title\n";
  }
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIB\n-----END PRIVATE KEY-----\n";
  const std::string with_key = text + key + text;
  for (const std::string& t : {text, with_key}) {
    const std::string expected = redact_command_output(strip_ansi_escapes(t));
    EXPECT_EQ(redact_command_output(t), expected);
    EXPECT_EQ(expected.find("hunter"), std::string::npos);
  }
  EXPECT_EQ(redact_command_output(with_key).find("MC4CAQ"), std::string::npos);
  // Stripping from where a piece stopped gives the rest of the whole text's stripping.
  std::string piece;
  const std::size_t stop = strip_escapes_into(text, 0, 64 * 1024, piece);
  ASSERT_LT(stop, text.size());
  EXPECT_EQ(text[stop - 1], '\n');
  EXPECT_EQ(piece + strip_ansi_escapes(std::string_view(text).substr(stop)), strip_ansi_escapes(text));
}

TEST(RedactFixtures, PrivateKeysInALogLeaveCertificatesAlone) {
  testing::TempDir dir;
  const std::string key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string(),
                    key2 = (dir.path() / "key2.pem").string();
  program({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key});
  program({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key2, "-out", cert, "-days",
           "1", "-subj", "/CN=torvanel-test"});
  const std::string key_pem = testing::read_text(key), key2_pem = testing::read_text(key2),
                    cert_pem = testing::read_text(cert);
  ASSERT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  ASSERT_TRUE(cert_pem.starts_with("-----BEGIN CERTIFICATE-----"));
  const std::string log = "deploy: writing key\n" + key_pem + "deploy: certificate\n" + cert_pem +
                          "deploy: second key\n" + key2_pem + "deploy: done\n";
  const std::string expected = "deploy: writing key\n[REDACTED]\ndeploy: certificate\n" + cert_pem +
                               "deploy: second key\n[REDACTED]\ndeploy: done\n";
  EXPECT_EQ(redact_sensitive_text(log), expected);
  EXPECT_EQ(redact_command_output(log), expected);
}

TEST(RedactFixtures, CurlVerboseHeaders) {
  testing::LoopbackHttpServer server([](const testing::HttpRequest&) {
    testing::HttpResponse r;
    r.headers["Content-Type"] = "application/json";
    r.body = "{\"ok\":true}";
    return r;
  });
  const std::string key = "sk-proj-ABCDEFGHIJKLMNOPQRSTUV";
  auto run = program({"/usr/bin/curl", "-sS", "-v", "-H", "Authorization: Bearer " + key, "-H",
                      "X-Api-Key: ghp_abcdefghijklmnopqrst", server.url("/v1/models")});
  const std::string dump = run.err + run.out;
  ASSERT_NE(dump.find("> Authorization: Bearer " + key), std::string::npos) << dump;
  const std::string redacted = redact_command_output(dump);
  for (const std::string& secret : {key, std::string("ghp_abcdefghijklmnopqrst")})
    EXPECT_EQ(redacted.find(secret), std::string::npos) << secret << "\n" << redacted;
  EXPECT_NE(redacted.find("> Authorization: Bearer [REDACTED]"), std::string::npos) << redacted;
  // Line by line, only the lines that held a secret changed.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
      auto nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  };
  auto before = lines(dump), after = lines(redacted);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool secret = before[i].find(key) != std::string::npos || before[i].find("ghp_") != std::string::npos;
    if (!secret) {
      EXPECT_EQ(after[i], before[i]);
    }
  }
}

TEST(RedactFixtures, AnEnvironmentDump) {
  testing::ProgramRun run =
      program({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/u", "LANG=C.UTF-8", "DB_PASS=pw-db-1",
               "OPENAI_API_KEY=key-openai-1", "MY_AUTH_HEADER=hdr-1", "EDITOR=vi", "/usr/bin/env"});
  const std::string& dump = run.out;
  ASSERT_NE(dump.find("DB_PASS=pw-db-1"), std::string::npos);
  const std::string text = redact_sensitive_text(dump), command = redact_command_output(dump);
  // Everything else byte for byte.
  auto replaced = [](std::string t, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) t.replace(t.find(secret), secret.size(), "[REDACTED]");
    return t;
  };
  EXPECT_EQ(text, replaced(dump, {"key-openai-1"}));
  EXPECT_EQ(command, replaced(dump, {"key-openai-1", "pw-db-1", "hdr-1"}));
}

TEST(RedactFixtures, ColouredListingsLoseOnlyTheirEscapes) {
  testing::TempDir dir;
  dir.write("notes.txt", "alpha\nneedle in a line\nomega\n");
  dir.write("sub/inner.txt", "x");
  ::chmod((dir.path() / "notes.txt").c_str(), 0755);
  const std::string root = dir.path().string();
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
      {{"/bin/ls", "--color=always", "-1", root}, {"/bin/ls", "--color=never", "-1", root}},
      {{"/bin/grep", "--color=always", "-n", "needle", root + "/notes.txt"},
       {"/bin/grep", "--color=never", "-n", "needle", root + "/notes.txt"}},
  };
  for (const auto& [coloured, plain] : pairs) {
    auto c = program(coloured), p = program(plain);
    ASSERT_NE(c.out, p.out) << "no escapes to strip from " << coloured[0];
    EXPECT_EQ(redact_sensitive_text(c.out), p.out);
    EXPECT_EQ(redact_command_output(c.out), p.out);
  }
}

}  // namespace
}  // namespace torvanel::harness
