// Built-in code damaged in memory, as a bad copy of the program would carry it: the
// start-up check names it, and a writer refuses to put it on a disk before its first write.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "app/integrity.h"
#include "disk/trace.h"
#include "fat12/boot_programs.h"
#include "fat12/floppy_writer.h"
#include "tests/support/probe_disk.h"

namespace quorvex {
namespace {

// Flips one byte of read-only built-in data for as long as the object lives.
class DamagedByte {
 public:
  explicit DamagedByte(const std::uint8_t* byte) : byte_(const_cast<std::uint8_t*>(byte)) {
    const long page = sysconf(_SC_PAGESIZE);
    page_ = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(byte_) & ~static_cast<std::uintptr_t>(page - 1));
    writable_ = mprotect(page_, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) == 0;
    if (writable_) *byte_ ^= 0x40;
  }
  ~DamagedByte() {
    if (!writable_) return;
    *byte_ ^= 0x40;
    // Read-only again; executable too, in case the page is shared with code.
    static_cast<void>(mprotect(page_, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_EXEC));
  }
  bool Done() const { return writable_; }

 private:
  std::uint8_t* byte_;
  void* page_ = nullptr;
  bool writable_ = false;
};

TEST(IntegrityDamageTest, DamagedBootProgramStopsStartUpAndTheWriter) {
  const BootProgram program = BootProgramA();
  std::vector<std::string> traces;
  ScopedTraceCapture capture([&traces](std::string_view line) { traces.emplace_back(line); });
  {
    DamagedByte damage(program.data() + 200);
    if (!damage.Done()) GTEST_SKIP() << "the built-in data cannot be made writable here";
    EXPECT_EQ(DamagedBuiltInData(), "boot program A");

    auto disk = std::make_shared<testing::ProbeDisk>(std::size_t{1441} * kSectorSize, 0x5A);
    disk->AllowEverywhere();
    const SectorDeviceRegistration registration = testing::RegisterProbeDisk("damagedisk", disk);
    SectorDevice device = OpenSectorDevice("damagedisk");
    EXPECT_EQ(WriteFloppy(device, 0, FloppyType::Size720K, "FLPPY0"), 0);
    EXPECT_EQ(disk->Writes(), 0u) << "nothing is written with damaged code";
    static_cast<void>(CloseSectorDevice(device));
  }
  EXPECT_EQ(DamagedBuiltInData(), std::nullopt) << "sound again once the byte is back";
  EXPECT_EQ(traces, (std::vector<std::string>{"Integrity check failed: boot program A",
                                              "Integrity check failed: boot program"}));
}

}  // namespace
}  // namespace quorvex
