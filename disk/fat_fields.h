// Byte offsets of the FAT boot-sector and directory-entry fields every writer and reader
// of the program shares, named after the fields they hold (BPB_BytsPerSec and so on).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex {

// Boot sector: BIOS parameter block (FAT12/FAT16 layout, with the FAT32 sizes where they
// overlap) and extended boot record.
inline constexpr std::size_t kBpbBytsPerSec = 0x0B;
inline constexpr std::size_t kBpbSecPerClus = 0x0D;
inline constexpr std::size_t kBpbRsvdSecCnt = 0x0E;
inline constexpr std::size_t kBpbNumFats = 0x10;
inline constexpr std::size_t kBpbRootEntCnt = 0x11;
inline constexpr std::size_t kBpbTotSec16 = 0x13;
inline constexpr std::size_t kBpbMedia = 0x15;
inline constexpr std::size_t kBpbFatSz16 = 0x16;
inline constexpr std::size_t kBpbSecPerTrk = 0x18;
inline constexpr std::size_t kBpbNumHeads = 0x1A;
inline constexpr std::size_t kBpbHiddSec = 0x1C;
inline constexpr std::size_t kBpbTotSec32 = 0x20;
inline constexpr std::size_t kBpbFatSz32 = 0x24;  // FAT32 only
inline constexpr std::size_t kBsDrvNum = 0x24;
inline constexpr std::size_t kBsBootSig = 0x26;
inline constexpr std::size_t kBsVolId = 0x27;
inline constexpr std::size_t kBsVolLab = 0x2B;
inline constexpr std::size_t kBsFilSysType = 0x36;
inline constexpr std::size_t kBootSignatureOffset = 0x1FE;

// Field values: the boot signature (bytes 0x55 0xAA, little-endian 0xAA55) and the extended
// boot signature that says BS_VolID, BS_VolLab and BS_FilSysType follow.
inline constexpr std::uint16_t kBootSignature = 0xAA55;
inline constexpr std::uint8_t kExtendedBootSignature = 0x29;
// BS_VolLab, and the name of a volume-label directory entry: every label is at most this long.
inline constexpr std::size_t kVolumeLabelLength = 11;

// Directory entry.
inline constexpr std::size_t kDirEntrySize = 32;
inline constexpr std::size_t kDirName = 0;
inline constexpr std::size_t kDirAttr = 11;
inline constexpr std::size_t kDirNtCase = 12;  // lower-case flags of the base name and extension
inline constexpr std::size_t kDirCrtTime = 14;
inline constexpr std::size_t kDirCrtDate = 16;
inline constexpr std::size_t kDirLstAccDate = 18;
inline constexpr std::size_t kDirWrtTime = 22;
inline constexpr std::size_t kDirWrtDate = 24;
inline constexpr std::size_t kDirFstClusLo = 26;
inline constexpr std::size_t kDirFileSize = 28;
// DIR_Attr bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;  // read-only, hidden, system and volume id together

}  // namespace quorvex
