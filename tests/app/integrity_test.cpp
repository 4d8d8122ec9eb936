// The check of the program's built-in data: the digest itself, what the build recorded
// for the boot code, and a sound build passing the start-up check.
#include "app/integrity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/BootProgramA.h"
#include "boot/BootProgramB.h"
#include "boot/MasterBootRecordCode.h"
#include "disk/digest.h"
#include "fat12/boot_programs.h"
#include "fat16/master_boot_record.h"

namespace quorvex {
namespace {

std::string Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

constexpr Digest Of(std::string_view text) {
  Sha256 hash;
  hash.Add(text);
  return hash.Finish();
}

TEST(DigestTest, KnownAnswersWhileRunningAndWhileCompiling) {
  EXPECT_EQ(Hex(Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, the padding in the second.
  EXPECT_EQ(Hex(Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  static_assert(Of("abc")[0] == 0xba && Of("abc")[31] == 0xad);
  const std::vector<std::uint8_t> million(1000000, 'a');
  EXPECT_EQ(Hex(DigestNow(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The build's digests (made by CMake from the assembled files) are those of the bytes
// the program carries, and a single changed byte is seen.
TEST(IntegrityTest, RecordedDigestsAreThoseOfTheBuiltInCode) {
  EXPECT_EQ(Sha256Of(kBootProgramA), kBootProgramADigest);
  EXPECT_EQ(Sha256Of(kBootProgramB), kBootProgramBDigest);
  EXPECT_EQ(Sha256Of(kMasterBootRecordCode), kMasterBootRecordCodeDigest);
  std::array<std::uint8_t, kBootProgramSize> damaged = kBootProgramA;
  damaged[100] ^= 0x01;
  EXPECT_NE(DigestNow(damaged), kBootProgramADigest);
}

TEST(IntegrityTest, ASoundBuildPassesTheStartUpCheck) {
  EXPECT_TRUE(IsIntactBootProgram(BootProgramA()));
  EXPECT_TRUE(IsIntactBootProgram(BootProgramB()));
  EXPECT_TRUE(IsIntactMasterBootCode());
  EXPECT_TRUE(TextTableIntact());
  EXPECT_EQ(DamagedBootProgram(), std::nullopt);
  EXPECT_EQ(DamagedBuiltInData(), std::nullopt);
  // A program that is not built in is the caller's, and passes.
  const std::array<std::uint8_t, kBootProgramSize> own{};
  EXPECT_TRUE(IsIntactBootProgram(BootProgram(own)));
}

TEST(IntegrityTest, TheMessageNamesWhatIsDamaged) {
  EXPECT_EQ(BuiltInDataDamagedText("boot program A"),
            "The program's boot program A is damaged: its digest is not the one recorded when the program was "
            "built. Nothing was written. Reinstall the program.");
}

}  // namespace
}  // namespace quorvex
