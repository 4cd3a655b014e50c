// Decryption of encrypted workbooks: the BIFF8 FILEPASS methods and the ECMA-376
// encrypted packages, each with the right password, a wrong one and damaged data.
#include <gtest/gtest.h>

#include <filesystem>

#include "sheets/cfb/cfb.h"
#include "sheets/crypto/password.h"
#include "sheets/engine.h"
#include "sheets/crypto/biff_crypt.h"
#include "sheets/crypto/derive.h"
#include "sheets/crypto/ooxml_crypt.h"
#include "support/cfb_writer.h"
#include "support/crypto_kit.h"
#include "support/xls_writer.h"
#include "support/xlsx_builder.h"
#include "support/error_of.h"

namespace {

using sheets::crypto::kDefaultPassword;
using sheets::crypto::make_biff_decryptor;

// Runs f and returns the message of the sheets::Error it throws.
std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

std::unique_ptr<sheets::crypto::BiffDecryptor> decryptor(const std::string& fp, std::string_view password) {
  // Builds a decryptor from the FILEPASS record data. The tests expect nullptr when the password
  // does not match the record's verifier.
  return make_biff_decryptor(reinterpret_cast<const uint8_t*>(fp.data()), fp.size(), password);
}

std::string text(std::size_t n) {
  // Repeats "Row <current length>, …" and cuts the result to exactly n bytes, e.g. n = 8 gives
  // "Row 0, a". Content changes with position, so ciphertexts of different blocks differ.
  std::string s;
  while (s.size() < n) s += "Row " + std::to_string(s.size()) + ", a record of the workbook; ";
  s.resize(n);
  return s;
}

TEST(BiffDecryption, XorKeyAndVerifierOfTheDefaultPassword) {
  // The values a workbook saved with the default password carries in its FILEPASS.
  EXPECT_EQ(sheets::crypto::xor_key(kDefaultPassword), 0xB359);
  EXPECT_EQ(sheets::crypto::xor_verifier(kDefaultPassword), 0x9A0A);
}

TEST(BiffDecryption, XorObfuscatedFixtureDecrypts) {
  const std::filesystem::path file = std::filesystem::path(TABRIX_FIXTURES_DIR) / "excel/workbooks/poi/60284.xls";
  // The shared fixtures are optional, so the test skips rather than fails when the file is absent.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared fixture missing: " << file;
  auto f = sheets::cfb::File::open_file(file.string());
  // Reads up to 1 MiB of the stream named Book, the BIFF5 workbook stream.
  const std::string s = f->read(*f->find("Book"), 1 << 20);
  // A BIFF5 stream: BOF (8 bytes), FILEPASS in its 4-byte XOR form, INTERFACEHDR,
  // MMS (2 bytes), three empty records, then WRITEACCESS with the user's name.
  ASSERT_EQ(s.substr(12, 4), std::string("\x2f\x00\x04\x00", 4));
  // The 4 data bytes after the 4-byte header at offset 12, which holds record type 0x002F with
  // length 4.
  const std::string fp = s.substr(16, 4);
  EXPECT_EQ(decryptor(fp, "velvetsweatshop"), nullptr) << "passwords compare with their case";
  auto d = decryptor(fp, kDefaultPassword);
  ASSERT_NE(d, nullptr);
  // Record ends traced from the layout above: FILEPASS ends at 20, the header-only INTERFACEHDR
  // takes 4, MMS takes 4+2, and three empty records take 4 each. That gives 38, where the
  // WRITEACCESS record type starts.
  const std::size_t write_access = 20 + 4 + 6 + 4 + 4 + 4;
  ASSERT_EQ(static_cast<unsigned char>(s[write_access]), 0x5C);
  // Record headers are not encrypted, so decryption starts past the 4-byte header, at stream
  // position 42.
  std::string data = s.substr(write_access + 4, 112);
  d->decrypt(0x5C, write_access + 4, reinterpret_cast<uint8_t*>(data.data()), data.size());
  // The decrypted record starts with a one-byte length of 19 followed by that many characters of
  // the user name.
  EXPECT_EQ(data.substr(0, 20), "\x13" "Allison, Timothy B.");
}

TEST(BiffDecryption, EveryMethodRoundTripsByStreamPosition) {
  struct Case {
    const char* name;
    std::string filepass;
  } cases[] = {
      {"XOR, BIFF8 form", testkit::filepass_xor(kDefaultPassword)},
      {"XOR, BIFF5 form", testkit::filepass_xor(kDefaultPassword, true)},
      {"RC4", testkit::filepass_rc4(kDefaultPassword)},
      {"RC4 CryptoAPI, 128 bits", testkit::filepass_cryptoapi(kDefaultPassword, 128)},
      {"RC4 CryptoAPI, 40 bits", testkit::filepass_cryptoapi(kDefaultPassword, 40)},
  };
  // Records of several sizes at stream positions across 1024-byte block boundaries.
  struct Rec {
    uint64_t pos;
    std::size_t len;
  } recs[] = {{20, 8}, {1020, 30}, {1050, 3000}, {4050, 8224}, {20000, 1}, {1030, 5}};
  for (const Case& c : cases) {
    // Two other passwords, one differing only in letter case, must both be refused.
    EXPECT_EQ(decryptor(c.filepass, "VelvetSweatshoP"), nullptr) << c.name;
    EXPECT_EQ(decryptor(c.filepass, "other"), nullptr) << c.name;
    testkit::BiffEncryptor enc(c.filepass, kDefaultPassword);
    auto dec = decryptor(c.filepass, kDefaultPassword);
    ASSERT_NE(dec, nullptr) << c.name;
    std::vector<std::string> cipher;
    for (const Rec& r : recs) {
      std::string d = text(r.len);
      enc.encrypt(r.pos, reinterpret_cast<uint8_t*>(d.data()), d.size());
      // Checks that encryption changed the bytes, so a decrypt that does nothing cannot pass.
      EXPECT_NE(d, text(r.len)) << c.name;
      cipher.push_back(d);
    }
    // Out of order (the last record goes back into an earlier block).
    for (std::size_t i = 0; i < std::size(recs); ++i) {
      std::string d = cipher[i];
      // A different record type from the fixture test is passed here. The expected plain text
      // shows that for these positions the result is fixed by stream position and bytes.
      dec->decrypt(0x0203, recs[i].pos, reinterpret_cast<uint8_t*>(d.data()), d.size());
      EXPECT_EQ(d, text(recs[i].len)) << c.name << " at " << recs[i].pos;
    }
  }
}

TEST(BiffDecryption, RefusesDamagedFilepass) {
  // Each case throws while the decryptor is built and returns the message.
  auto fail = [](std::string fp) { return error_of([&] { decryptor(fp, kDefaultPassword); }); };
  EXPECT_EQ(fail(""), "the FILEPASS record is too short");
  // The leading 16-bit little-endian fields are read as the method and then the version major and
  // minor, as the messages show.
  EXPECT_EQ(fail(std::string("\x02\x00\x00\x00\x00\x00", 6)), "the FILEPASS record names an unknown encryption method (2)");
  EXPECT_EQ(fail(std::string("\x01\x00\x05\x00\x02\x00", 6)),
            "the FILEPASS record names an unsupported encryption version (5.2)");
  // 40 bytes is too few for the RC4 header, so the check fails before any password work.
  EXPECT_EQ(fail(testkit::filepass_rc4(kDefaultPassword).substr(0, 40)), "the FILEPASS record is too short for its RC4 header");
  std::string api = testkit::filepass_cryptoapi(kDefaultPassword);
  EXPECT_EQ(fail(api.substr(0, api.size() - 1)), "the FILEPASS record is too short for its verifier");
  api[13] = '\x7f';  // header size far past the record
  EXPECT_EQ(fail(api), "the FILEPASS record has a wrong CryptoAPI header size");
}

// The digest is fed in two update calls, so it must equal the digest of the whole text.
TEST(PackageDecryption, HmacOfTheIntegrityCheckMatchesTheRfcVectors) {
  auto hex = [](const std::string& s) {
    std::string out;
    // Lower-case hex, two digits per byte, high nibble first.
    for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  // RFC 2202 / RFC 4231 test case 2, fed in two pieces.
  const std::string data = "what do ya want for nothing?";
  for (auto [alg, expect] : {std::pair{sheets::crypto::HashAlg::Sha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
                             std::pair{sheets::crypto::HashAlg::Sha512,
                                       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d"
                                       "034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"}}) {
    sheets::crypto::Hmac mac(alg, "Jefe");
    mac.update(reinterpret_cast<const uint8_t*>(data.data()), 10);
    mac.update(reinterpret_cast<const uint8_t*>(data.data()) + 10, data.size() - 10);
    EXPECT_EQ(hex(mac.digest()), expect);
  }
}

std::string package_bytes(std::size_t n) {
  // Starts with "PK" like a zip package, then filler text up to n bytes.
  std::string s = text(n);
  s[0] = 'P';
  s[1] = 'K';
  return s;
}

std::optional<std::string> open_package(const std::string& file, std::string_view password) {
  auto f = sheets::cfb::File::open_memory(file);
  EXPECT_TRUE(sheets::crypto::is_encrypted_package(*f));
  // Also checks that the compound file is recognised as an encrypted package. A wrong password
  // gives an empty optional, not an exception.
  return sheets::crypto::decrypt_package(*f, password);
}

TEST(PackageDecryption, StandardAndAgileRoundTrip) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&, std::string_view)> encrypt;
  } cases[] = {
      {"standard AES-128", [](const std::string& p, std::string_view pw) { return testkit::encrypt_standard(p, pw); }},
      {"standard AES-256", [](const std::string& p, std::string_view pw) { return testkit::encrypt_standard(p, pw, 256); }},
      {"agile SHA-512 AES-256",
       [](const std::string& p, std::string_view pw) { return testkit::encrypt_agile(p, pw, "SHA512", 256, 1000); }},
      {"agile SHA-1 AES-128",
       [](const std::string& p, std::string_view pw) { return testkit::encrypt_agile(p, pw, "SHA1", 128, 1000); }},
  };
  // Sizes around the 4096-byte segments and the 16-byte AES blocks.
  for (std::size_t n : {5u, 4096u, 4097u, 12345u}) {
    const std::string plain = package_bytes(n);
    for (const Case& c : cases) {
      const std::string file = c.encrypt(plain, kDefaultPassword);
      auto got = open_package(file, kDefaultPassword);
      ASSERT_TRUE(got.has_value()) << c.name << " " << n;
      EXPECT_TRUE(*got == plain) << c.name << " " << n;
      EXPECT_FALSE(open_package(file, "velvetsweatshop").has_value()) << c.name << " " << n;
    }
  }
}

TEST(PackageDecryption, RefusesDamagedEncryptionData) {
  const std::string plain = package_bytes(5000);
  auto rewrite = [](const std::string& file, const std::function<void(std::string& info, std::string& pkg)>& f) {
    // Takes both streams out, lets f edit them, and writes a new compound file holding only those
    // two streams.
    auto cf = sheets::cfb::File::open_memory(file);
    std::string info = cf->read(*cf->find("EncryptionInfo"), 1 << 20);
    std::string pkg = cf->read(*cf->find("EncryptedPackage"), 1 << 20);
    f(info, pkg);
    testkit::CfbWriter w;
    w.add("EncryptionInfo", info).add("EncryptedPackage", pkg);
    return w.finish();
  };
  auto fail = [](const std::string& file) { return error_of([&] { open_package(file, kDefaultPassword); }); };
  // A spin count of 10 keeps key derivation fast. Later cases edit this attribute by its exact
  // text.
  const std::string agile = testkit::encrypt_agile(plain, kDefaultPassword, "SHA512", 256, 10);
  const std::string standard = testkit::encrypt_standard(plain, kDefaultPassword);
  auto replace = [](std::string& s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  // The first byte is the version major. Setting it to 9 gives the version 9.4 that the message
  // reports.
  EXPECT_EQ(fail(rewrite(agile, [](std::string& i, std::string&) { i[0] = 9; })),
            "the workbook is encrypted with a method this engine cannot read (version 9.4)");
  EXPECT_EQ(fail(rewrite(agile, [&](std::string& i, std::string&) { replace(i, "spinCount=\"10\"", "spinCount=\"4000000000\""); })),
            "the encryption data asks for too many hash iterations");
  EXPECT_EQ(fail(rewrite(agile, [&](std::string& i, std::string&) { replace(i, "ChainingModeCBC", "ChainingModeCFB"); })),
            "the workbook is encrypted with a cipher this engine cannot read");
  // Cutting the end leaves the XML unclosed. Only the stream name is checked in the message.
  EXPECT_NE(fail(rewrite(agile, [&](std::string& i, std::string&) { i.resize(i.size() - 20); })).find("EncryptionInfo"),
            std::string::npos)
      << "unclosed XML";
  // The stream becomes shorter than the size it declares.
  EXPECT_EQ(fail(rewrite(agile, [](std::string&, std::string& p) { p.resize(p.size() - 100); })),
            "the encryption data declares a package larger than its stream");
  // Setting byte 5 to 0x7F makes the package declare a size past the 1024 MB limit, as the message
  // shows.
  EXPECT_EQ(fail(rewrite(agile, [](std::string&, std::string& p) { p[5] = 0x7F; })),
            "the encrypted package is larger than 1024 MB");
  // The data integrity HMAC covers every byte of the encrypted package stream.
  const std::string tampered_message =
      "the encrypted package is damaged: its integrity check (HMAC) does not match its contents";
  // Flipping one bit or adding bytes after the declared size both break the HMAC, since it covers
  // the whole stream.
  EXPECT_EQ(fail(rewrite(agile, [](std::string&, std::string& p) { p[p.size() / 2] ^= 0x01; })), tampered_message);
  EXPECT_EQ(fail(rewrite(agile, [](std::string&, std::string& p) { p += "tail"; })), tampered_message);
  // Adding four base64 characters makes the decoded value 3 bytes longer, so its size is wrong.
  EXPECT_EQ(fail(rewrite(agile, [&](std::string& i, std::string&) { replace(i, "encryptedHmacValue=\"", "encryptedHmacValue=\"AAAA"); })),
            "the encryption data has a wrong integrity check size");
  // A writer that leaves the integrity check out leaves the package unchecked.
  EXPECT_TRUE(open_package(rewrite(agile,
                                   [&](std::string& i, std::string& p) {
                                     // Removes everything from <dataIntegrity up to
                                     // <keyEncryptors, so the appended tail is no longer checked
                                     // and the package opens.
                                     i.replace(i.find("<dataIntegrity"), i.find("<keyEncryptors") - i.find("<dataIntegrity"), "");
                                     p += "tail";
                                   }),
                           kDefaultPassword)
                  .has_value());
  // Byte 8 is set so the header size does not fit the data.
  EXPECT_EQ(fail(rewrite(standard, [](std::string& i, std::string&) { i[8] = '\xF0'; })),
            "the encryption data has a wrong header size");
  // One byte short of the verifier.
  EXPECT_EQ(fail(rewrite(standard, [](std::string& i, std::string&) { i.resize(i.size() - 1); })),
            "the encryption data has a truncated verifier");
  // Bytes after the XML descriptor are ignored.
  EXPECT_TRUE(open_package(rewrite(agile, [](std::string& i, std::string&) { i += std::string("\0\0\r\n", 4); }),
                           kDefaultPassword)
                  .has_value())
      << "padding after the descriptor";
  // Certificate-only packages cannot be opened with a password.
  EXPECT_FALSE(open_package(rewrite(agile, [&](std::string& i, std::string&) {
                              // Changes the key encryptor from password to certificate, so no
                              // password key is left and opening gives an empty optional.
                              replace(i, "keyEncryptor/password\"><p:", "keyEncryptor/certificate\"><p:");
                            }),
                            kDefaultPassword)
                   .has_value());
}

std::string sheet_csv(const sheets::Workbook& wb, int sheet) {
  std::string out;
  wb.write_csv(sheet, out);
  return out;
}

TEST(EncryptedWorkbook, OpensWithTheDefaultPasswordLikeThePlainPackage) {
  testkit::XlsxBuilder b;
  auto& s = b.add_sheet("Data");
  // Rows 1 to 300 with values r × 1.5 under 0.00, plus a hidden second sheet and active tab 1, all
  // compared with the unencrypted reference.
  for (std::uint32_t r = 1; r <= 300; ++r) s.text(r, 1, "row " + std::to_string(r)).number(r, 2, r * 1.5, "0.00");
  b.add_sheet("Hidden", testkit::Visibility::Hidden).text(2, 2, "x");
  b.set_active_tab(1);
  const std::string plain = b.to_string();
  auto reference = sheets::Workbook::open_memory(plain, "plain.xlsx");
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"standard AES-128", testkit::encrypt_standard(plain, kDefaultPassword)},
      {"agile SHA-512 AES-256", testkit::encrypt_agile(plain, kDefaultPassword)},
      {"agile SHA-1 AES-128", testkit::encrypt_agile(plain, kDefaultPassword, "SHA1", 128, 1000)},
  };
  for (const Case& c : cases) {
    // No password is supplied, so these files open only through the default password.
    auto wb = sheets::Workbook::open_memory(c.file, "enc.xlsx");
    ASSERT_EQ(wb->sheets().size(), 2u) << c.name;
    // 1 is the visibility the hidden sheet reads back as.
    EXPECT_EQ(wb->sheets()[1].visibility, 1) << c.name;
    EXPECT_EQ(wb->active_sheet(), 1) << c.name;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sheet_csv(*wb, i), sheet_csv(*reference, i)) << c.name;
  }
}

// A BIFF8 workbook in a compound file, encrypted by the FILEPASS method given.
std::string encrypted_xls(const std::string& filepass, std::string_view password) {
  testkit::XlsWriter w;
  // The FILEPASS record (type 0x002F) goes in as a raw global record. encrypt_biff_stream then
  // encrypts the finished stream to match it.
  w.raw_global(0x002F, filepass);
  // Built-in format 2 is 0.00, so r × 1.5 prints with two decimals.
  const uint16_t two_places = w.add_xf(2);  // built-in format 0.00
  auto& s = w.add_sheet("Data");
  for (uint16_t r = 0; r < 300; ++r) s.text(r, 0, "row " + std::to_string(r)).number(r, 1, r * 1.5, two_places);
  testkit::CfbWriter cfb;
  cfb.add("Workbook", testkit::encrypt_biff_stream(w.stream(), filepass, password));
  return cfb.finish();
}

TEST(EncryptedWorkbook, ASuppliedPasswordIsTriedBeforeTheDefaultOne) {
  testkit::XlsxBuilder b;
  b.add_sheet("Data").text(1, 1, "in the package").number(1, 2, 2.5, "0.00");
  const std::string plain = b.to_string();
  const std::string given = "51";
  struct Case {
    const char* name;
    std::string file, expect;
  } cases[] = {
      {"xls RC4", encrypted_xls(testkit::filepass_rc4(given), given), ""},
      {"xls RC4 CryptoAPI", encrypted_xls(testkit::filepass_cryptoapi(given), given), ""},
      {"xls XOR", encrypted_xls(testkit::filepass_xor(given), given), ""},
      {"agile", testkit::encrypt_agile(plain, given, "SHA512", 256, 1000), "in the package,2.50\r\n"},
      {"standard", testkit::encrypt_standard(plain, given), "in the package,2.50\r\n"},
  };
  std::string xls_expect;
  for (int r = 0; r < 300; ++r) {
    char number[32];
    // "%.2f" gives what format 0.00 shows, e.g. r = 3 gives 4.50.
    std::snprintf(number, sizeof number, "%.2f", r * 1.5);
    xls_expect += "row " + std::to_string(r) + "," + number + "\r\n";
  }
  for (const Case& c : cases) {
    // The same name is passed for every case, xls or package, and the error messages quote it.
    auto wb = sheets::Workbook::open_memory(c.file, "given.xls", given);
    EXPECT_EQ(sheet_csv(*wb, 0), c.expect.empty() ? xls_expect : c.expect) << c.name;
    // Neither a missing password nor a wrong one ("52") may open any of these files. Each must
    // throw PasswordError.
    for (const std::optional<std::string>& other : {std::optional<std::string>(), std::optional<std::string>("52")}) {
      try {
        sheets::Workbook::open_memory(c.file, "given.xls", other);
        ADD_FAILURE() << c.name << " opened without its password";
      } catch (const sheets::crypto::PasswordError& e) {
        EXPECT_STREQ(e.what(), "The workbook \"given.xls\" is protected by a password and cannot be opened") << c.name;
      }
    }
  }
  // The default password still opens a workbook when another one is supplied.
  auto wb = sheets::Workbook::open_memory(encrypted_xls(testkit::filepass_rc4(kDefaultPassword), kDefaultPassword),
                                          "default.xls", given);
  // The default password is tried after the given one fails.
  EXPECT_EQ(sheet_csv(*wb, 0), xls_expect);
}

TEST(EncryptedWorkbook, OtherPasswordsAndDamagedPackagesFailNamingTheFile) {
  testkit::XlsxBuilder b;
  b.add_sheet("S").number(1, 1, 1);
  const std::string plain = b.to_string();
  // With no password supplied, files encrypted with other passwords fail with PasswordError naming
  // the file.
  for (const std::string& file : {testkit::encrypt_standard(plain, "secret"), testkit::encrypt_agile(plain, "", "SHA512", 256, 10)}) {
    try {
      sheets::Workbook::open_memory(file, "locked.xlsx");
      ADD_FAILURE() << "opened";
    } catch (const sheets::crypto::PasswordError& e) {
      EXPECT_STREQ(e.what(), "The workbook \"locked.xlsx\" is protected by a password and cannot be opened");
    }
  }
  // A package changed after it was encrypted.
  std::string tampered = testkit::encrypt_agile(plain, kDefaultPassword, "SHA1", 128, 10);
  auto cf = sheets::cfb::File::open_memory(tampered);
  std::string pkg = cf->read(*cf->find("EncryptedPackage"), 1 << 20);
  // Flips one bit of the last byte after encryption, so the HMAC check fails.
  pkg[pkg.size() - 1] ^= 0x40;
  testkit::CfbWriter w;
  w.add("EncryptionInfo", cf->read(*cf->find("EncryptionInfo"), 1 << 20)).add("EncryptedPackage", pkg);
  // Package errors come back with a "cannot be read" prefix naming the file.
  EXPECT_EQ(error_of([&] { sheets::Workbook::open_memory(w.finish(), "bad.xlsx"); }),
            "The workbook \"bad.xlsx\" cannot be read: the encrypted package is damaged: its integrity check (HMAC) "
            "does not match its contents");
  // The right password, but what it decrypts is not a package.
  EXPECT_EQ(error_of([&] { sheets::Workbook::open_memory(testkit::encrypt_agile(std::string(3000, 'x'), kDefaultPassword, "SHA1", 128, 10), "bad.xlsx"); }),
            "The workbook \"bad.xlsx\" cannot be read: the decrypted package is not a workbook (the end of its zip "
            "directory is missing (not a zip package, or truncated))");
}

}  // namespace
