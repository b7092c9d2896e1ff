/*
 * Runs both substitutions on short texts and compares the whole output, then reads the captured
 * log to see that no secret reached it. Environment lookups come from a map instead of the
 * process, and file references point into temporary directories. Encrypted inputs are not stored:
 * Encrypt1Block builds them with DecryptCBC, so the tests need no encryption routine.
 */
#include "confenv/substitute.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_replace.h"
#include "base/base64.h"
#include "base/strview.h"
#include "base/test_log_capture.h"
#include "base/test_temp_dir.h"
#include "confenv/aes_decrypt.h"
#include "confenv/secret_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::confenv {
namespace {

using testing::HasSubstr;
using testing::Not;

// Each test gets a fresh capture, and SetUp points the process-wide "config" logger at it,
// replacing the capture of the test before.
class SubstituteTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfEnvLogger().SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "config"));
  }

  EnvLookup Env(std::map<std::string, std::string> vars) {
    // The map is moved into the lambda, so the lookup stays valid after this call returns.
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  std::string Log() {
    std::string all;
    for (const std::string& m : capture_->Messages()) all += m + "\n";
    return all;
  }

  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
};

TEST_F(SubstituteTest, EnvironmentReferences) {
  // The value of A holds "$B" while B is set too, so a second scan of inserted text would show up
  // as "pbee".
  const auto env = Env({{"USER", "admin"},
                        {"EMPTY", ""},
                        {"QUOTED", R"(p"a\ss)"},
                        {"A", "p$B"},
                        {"B", "bee"},
                        {"A_x", "long"}});
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"braced and bare", "u = \"${USER}\"\nv = \"$USER\"", "u = \"admin\"\nv = \"admin\""},
      {"twice", "$USER:$USER", "admin:admin"},
      {"empty value is set", "x=\"$EMPTY\"", "x=\"\""},
      {"unset stays", "x = \"$NOPE\" y = \"${NOPE}\"", "x = \"$NOPE\" y = \"${NOPE}\""},
      {"braced name with a dash is no reference", "${a-b} ${USER-x}", "${a-b} ${USER-x}"},
      {"bare name ends at a dash", "$USER-x", "admin-x"},
      {"quote and backslash escaped", "p = \"$QUOTED\"", R"(p = "p\"a\\ss")"},
      {"comments too", "# $USER\n", "# admin\n"},
      {"inserted value not searched again", "a=$A b=$B", "a=p$B b=bee"},
      {"longer name first", "$A_x $A", "long p$B"},
      {"unset prefix of a set one", "$Ax $A", "$Ax p$B"},
      {"bom dropped", "\xEF\xBB\xBFk = 1", "k = 1"},
      {"bom dropped with a reference", "\xEF\xBB\xBF$USER", "admin"},
      {"a lone dollar", "$ ${} $", "$ ${} $"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedEnvs(c.in, env), c.out);
  }
}

TEST_F(SubstituteTest, EnvironmentValuesAreNotLogged) {
  FeedEnvs("$SECRET $GONE", Env({{"SECRET", "hunter2-long-password"}}));
  EXPECT_THAT(Log(), HasSubstr("load ENV \"SECRET\":\"******\" ok"));
  EXPECT_THAT(Log(), HasSubstr("load ENV \"GONE\" failed, ignored"));
  // Five letters are enough to catch a shortened value as well as the full one.
  EXPECT_THAT(Log(), Not(HasSubstr("hunte")));
}

std::string B64(std::string_view bytes) {
  std::string out;
  base::base64::Append(out, bytes);
  return out;
}

// An "aes" value of `plain` under `key`, made block by block from the
// decryption direction: for one block c, D(c) ^ iv is the plaintext.
std::string Encrypt1Block(const std::string& key, std::string plain) {
  // Any block can serve as ciphertext, since the IV is what gets solved for.
  const std::string block = absl::HexStringToBytes("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  // PKCS#7 padding: "dbpass" has 6 bytes, so ten bytes of value 10 follow. The text must stay
  // under 16 bytes to fit one block together with its padding.
  const char pad = static_cast<char>(16 - plain.size());
  plain.append(16 - plain.size(), pad);
  // A zero IV leaves D(c) bare; the XOR below then makes the IV for which D(c) ^ iv is the padded
  // text. The result is the IV, then the block, in base64.
  std::string iv = *DecryptCBC(key, std::string(16, '\0'), block);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<char>(iv[i] ^ plain[i]);
  return B64(iv + block);
}

TEST_F(SubstituteTest, EncryptedReferences) {
  base::TestTempDir dir;
  // Two trailing line feeds show that both go, not just the last.
  std::ofstream(dir.At("pw")) << "file-secret\n\n";
  std::ofstream(dir.At("crlf")) << "v\r\n";
  std::ofstream(dir.At("empty")) << "";
  std::ofstream(dir.At("sp ace")) << "spaced";
  std::ofstream(dir.At("quoted")) << "a\"b";
  const std::string key = "0123456789abcdef";
  const std::string good = Encrypt1Block(key, "dbpass");
  // The block and the keys are fixed, so the outcome under the wrong key is the same in each run
  // and not left to chance.
  const std::string other_key = Encrypt1Block("fedcba9876543210", "x");
  const std::string f = "file://" + dir.path().string();
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"file loses trailing line feeds", "p = \"ENC[" + f + "/pw]\"", "p = \"file-secret\""},
      {"carriage return stays", "ENC[" + f + "/crlf]", "v\r"},
      {"empty file stays", "ENC[" + f + "/empty]", "ENC[" + f + "/empty]"},
      {"missing file stays", "ENC[" + f + "/none]", "ENC[" + f + "/none]"},
      {"escaped path", "ENC[" + f + "/sp%20ace]", "spaced"},
      {"inserted unescaped", "ENC[" + f + "/quoted]", "a\"b"},
      {"aes", "pw = \"ENC[aes://" + good + "]\"", "pw = \"dbpass\""},
      {"aes twice", "ENC[aes://" + good + "] ENC[aes://" + good + "]", "dbpass dbpass"},
      {"aes under another key stays", "ENC[aes://" + other_key + "]",
       "ENC[aes://" + other_key + "]"},
      {"aes not base64 stays", "ENC[aes://!!]", "ENC[aes://!!]"},
      {"unknown scheme stays", "ENC[vault://x] ENC[aes://" + good + "]", "ENC[vault://x] dbpass"},
      {"shortest run up to ]", "[ENC[aes://" + good + "]]", "[dbpass]"},
      {"not across lines", "ENC[aes://" + good + "\n]", "ENC[aes://" + good + "\n]"},
      {"bad url ends the pass", "ENC[aes://" + good + "] ENC[:x] ENC[aes://" + good + "]",
       "dbpass ENC[:x] ENC[aes://" + good + "]"},
      {"bom dropped", "\xEF\xBB\xBFk = 1", "k = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncs(c.in, key), c.out);
  }
}

TEST_F(SubstituteTest, RelativeFileReference) {
  base::TestTempDir dir;
  std::ofstream(dir.At("rel")) << "relative";
  const std::filesystem::path old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the check and
  // before the temporary directory is destroyed.
  std::filesystem::current_path(dir.path());
  // Here "rel" is the URL's host and the path is empty, so the joined name has no leading slash.
  const std::string out = DecodeEncs("ENC[file://rel]", "");
  std::filesystem::current_path(old);
  EXPECT_EQ(out, "relative");
}

TEST_F(SubstituteTest, NoKeyOrDecryptedValueIsLogged) {
  base::TestTempDir dir;
  std::ofstream(dir.At("pw")) << "file-secret";
  // Sixteen characters, the length of an AES-128 key.
  const std::string key = "KEYBYTES-0123456";
  // The three references cover a value that decrypts, one read from a file and one under the wrong
  // key, so the error lines are searched too.
  DecodeEncs("ENC[aes://" + Encrypt1Block(key, "dbpass-long") + "] ENC[file://" + dir.At("pw") +
                 "] ENC[aes://" + Encrypt1Block("fedcba9876543210", "y") + "]",
             key);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("aes decrypt key=****** text="));
  EXPECT_THAT(log, HasSubstr("ENC from aes decrypt password= ******"));
  EXPECT_THAT(log, HasSubstr("ENC read from file,value=******"));
  EXPECT_THAT(log, HasSubstr("url scheme=aes host=<"));
  for (const char* secret : {"KEYBY", "dbpas", "file-"}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

}  // namespace
}  // namespace qv::confenv
