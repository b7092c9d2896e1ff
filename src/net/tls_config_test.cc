/*
 * Tests the TLS record builders and the base64 decoder against a real self-signed certificate. The
 * fixture makes a new certificate and directory for each of its tests, so the openssl command must
 * be available. Most tests fill in a record, call one builder and check either the settings or the
 * start of the error message. The decoder's test uses fixed strings and needs no fixture.
 */
#include "net/tls_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "absl/strings/escaping.h"
#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"

namespace qv::net {
namespace {

std::string B64(const std::string& s) { return absl::Base64Escape(s); }

class TLSBuilders : public ::testing::Test {
 protected:
  // dir_ must be declared before cert_: members are set up in that order, and the certificate is
  // written into the directory.
  TLSBuilders() : cert_(testing::MakeTestCert(dir_.path().string())) {}
  base::TestTempDir dir_;
  testing::TestCert cert_;
};

TEST_F(TLSBuilders, EmptyRecordGivesNoConfiguration) {
  TLSClientConfig c;
  auto a = c.TLSConfig();
  ASSERT_TRUE(a.ok());
  // An OK status and an empty optional are separate outcomes, so both are checked; reading the
  // optional first would fail on an error status.
  EXPECT_FALSE(a->has_value());
  auto b = c.TLSConfigWithBase64();
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->has_value());
}

// One self-signed certificate serves as both root and client certificate. The settings must hold
// the files' text unchanged, hence the comparison with the PEM strings.
TEST_F(TLSBuilders, FilesGiveRootsAndKeyPair) {
  TLSClientConfig c{.CaCerts = {cert_.cert_file},
                    .Cert = cert_.cert_file,
                    .CertKey = cert_.key_file,
                    .ServerName = "localhost"};
  auto s = c.TLSConfig();
  ASSERT_TRUE(s.ok()) << s.status();
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->root_ca_pems, std::vector<std::string>{cert_.cert_pem});
  EXPECT_EQ((*s)->cert_pem, cert_.cert_pem);
  EXPECT_EQ((*s)->server_name, "localhost");
  EXPECT_FALSE((*s)->insecure_skip_verify);
}

// The lone certificate makes the record count as configured, so there is a value, but the half
// pair is left out of it.
TEST_F(TLSBuilders, CertificateWithoutKeyIsIgnored) {
  TLSClientConfig c{.Cert = cert_.cert_file};
  auto s = c.TLSConfig();
  ASSERT_TRUE(s.ok() && s->has_value());
  EXPECT_TRUE((*s)->cert_pem.empty());
  EXPECT_TRUE((*s)->root_ca_pems.empty());
}

TEST_F(TLSBuilders, FileErrors) {
  // The file exists and can be read but holds no PEM block, so it reaches the parse checks, once
  // as a root and once as a key.
  std::string empty = dir_.At("empty.pem");
  std::ofstream(empty) << "no certificate here\n";
  struct Case {
    TLSClientConfig config;
    std::string want;
  } cases[] = {
      {{.CaCerts = {empty}}, "could not parse any PEM certificates \"" + empty + "\""},
      {{.CaCerts = {dir_.At("missing.pem")}},
       "could not read certificate \"" + dir_.At("missing.pem") + "\": "},
      {{.Cert = cert_.cert_file, .CertKey = empty},
       "could not load keypair " + cert_.cert_file + ":" + empty + ": "},
  };
  for (const Case& c : cases) {
    auto s = c.config.TLSConfig();
    ASSERT_FALSE(s.ok()) << c.want;
    // Only the start is compared, because the rest comes from the system's error text or the key
    // check.
    EXPECT_EQ(std::string(s.status().message()).substr(0, c.want.size()), c.want);
  }
}

TEST_F(TLSBuilders, Base64FieldsWinOverFiles) {
  // The CA file does not exist, so an OK status shows that the file fields were not read.
  TLSClientConfig c{.CaCerts = {dir_.At("missing.pem")},
                    .CertBase64 = B64(cert_.cert_pem),
                    .CertKeyBase64 = B64(cert_.key_pem)};
  auto s = c.TLSConfigWithBase64();
  ASSERT_TRUE(s.ok()) << s.status();
  ASSERT_TRUE(s->has_value());
  EXPECT_TRUE((*s)->root_ca_pems.empty());  // system roots, verification on
  EXPECT_FALSE((*s)->insecure_skip_verify);
  EXPECT_EQ((*s)->key_pem, cert_.key_pem);

  // The '*' stands at index 3, counting from 0, and that is the byte the error names.
  TLSClientConfig bad{.CaCertsBase64 = {"not*base64"}};
  auto e = bad.TLSConfigWithBase64();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(std::string(e.status().message()), "illegal base64 data at input byte 3");

  // "junk" is encoded properly, so decoding succeeds and the failure comes from the pair check.
  // The last assertion makes sure that the key's text does not show up in the error.
  TLSClientConfig mismatch{.CertBase64 = B64(cert_.cert_pem), .CertKeyBase64 = B64("junk")};
  auto m = mismatch.TLSConfigWithBase64();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(std::string(m.status().message()).find("failed to load key pair"), 0u);
  EXPECT_EQ(std::string(m.status().message()).find("junk"), std::string::npos);
}

TEST_F(TLSBuilders, Base64ToTLSFiles) {
  TLSClientConfig partial{.CertBase64 = B64(cert_.cert_pem)};
  EXPECT_EQ(std::string(partial.Base64ToTLSFiles().status().message()),
            "TLSClientConfig CertBase64 or CertKeyBase64 is nil");
  // Refused because the field is set at all; "x" is not opened.
  TLSClientConfig with_file{.Cert = "x"};
  EXPECT_EQ(std::string(with_file.Base64ToTLSFiles().status().message()),
            "TLSClientConfig Cert or CertKey is not nil");

  TLSClientConfig full{.CaCertsBase64 = {B64(cert_.cert_pem)},
                       .CertBase64 = B64(cert_.cert_pem),
                       .CertKeyBase64 = B64(cert_.key_pem)};
  auto files = full.Base64ToTLSFiles();
  ASSERT_TRUE(files.ok()) << files.status();
  ASSERT_EQ(files->ca_files.size(), 1u);
  // The files hold a private key, so group and others must have no access. They belong to the
  // caller, so the test removes them itself; the checks after the loop look only at the names.
  for (const std::string& path : {files->ca_files[0], files->cert_file, files->key_file}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    unlink(path.c_str());
  }
  EXPECT_TRUE(files->key_file.ends_with("cert.key"));
  EXPECT_TRUE(files->ca_files[0].ends_with("ca.crt"));
}

TEST(DecodeBase64, StrictStandardForm) {
  EXPECT_EQ(*DecodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(*DecodeBase64("aGk="), "hi");
  EXPECT_EQ(*DecodeBase64(""), "");
  // The three rejected forms are missing padding, padding in the middle of a group, and more data
  // after the padding.
  EXPECT_FALSE(DecodeBase64("aGk").ok());
  EXPECT_FALSE(DecodeBase64("a=Gk").ok());
  EXPECT_FALSE(DecodeBase64("aGk=aGk=").ok());
}

}  // namespace
}  // namespace qv::net
