#!/bin/bash
# Regenerates the seed corpora in tests/fuzz/corpus/<target>/: floppies and blocks made by
# our own writers (quorvex-cli), volumes made by mkfs.fat and filled by mtools, cut to
# their first sectors where a reader needs no more. Usage: make_corpus.sh [quorvex-cli]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../../build/quorvex-cli}"
out="$here/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
rm -rf "$out"
mkdir -p "$out"/{fuzz_boot_sector,fuzz_block_scan,fuzz_system_files,fuzz_identifier,fuzz_import,fuzz_files}

# System files for the bootable ones: 1000, 513 and 512 bytes.
mkdir -p "$work/sys"
for v in 6 7; do
  head -c 1000 /dev/urandom > "$work/sys/OS${v}A"; head -c 513 /dev/urandom > "$work/sys/OS${v}B"
  head -c 512 /dev/urandom > "$work/sys/OS${v}C"
done

# Our floppies: each format, plain and bootable. The first sectors hold the boot sector,
# the FATs and the root directory.
first_sectors() { head -c $(($2 * 512)) "$1"; }
for type in 720K 1.2M 1.44M; do
  "$cli" floppy "$work/f$type.img" --type "$type" --size $((3 * 1024 * 1024)) -y > /dev/null
  first_sectors "$work/f$type.img" 1 > "$out/fuzz_boot_sector/ours-$type"
  "$cli" floppy "$work/b$type.img" --type "$type" --dos 6.22 --sysfiles "$work/sys" --size $((3 * 1024 * 1024)) -y > /dev/null
  first_sectors "$work/b$type.img" 1 > "$out/fuzz_boot_sector/ours-bootable-$type"
done
# A FAT16 volume's boot sector and a master boot record.
mkfs.fat -C -F 16 "$work/fat16.img" 20480 > /dev/null
first_sectors "$work/fat16.img" 1 > "$out/fuzz_boot_sector/mkfs-fat16"
mkfs.fat -C -F 12 -n SEED "$work/fat12.img" 64 > /dev/null
first_sectors "$work/fat12.img" 1 > "$out/fuzz_boot_sector/mkfs-fat12"
printf '\x80\x01\x01\x00\x06\x1e\xff\xff\x3f\x00\x00\x00\xc1\x84\x1e\x00' |
  dd of="$work/mbr" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$work/mbr" bs=1 seek=510 conv=notrunc status=none
cp "$work/mbr" "$out/fuzz_boot_sector/mbr"

# The scan: a type byte (index + 1), a block count, then the disk's first sectors; blocks
# made by the make command, 720K so that block 1 starts 1 MiB in.
"$cli" blocks make "$work/blocks.img" --type 720K --count 2 --size 4M -y > /dev/null
{ printf '\x01\x02'; first_sectors "$work/blocks.img" 16; } > "$out/fuzz_block_scan/ours-720K-blocks"
{ printf '\x03\x01'; first_sectors "$work/f1.44M.img" 40; } > "$out/fuzz_block_scan/ours-1.44M"
{ printf '\x03\x01'; first_sectors "$work/fat12.img" 40; } > "$out/fuzz_block_scan/mkfs-fat12"

# The system-file copy: a boot sector, a DOS version, three files with their lengths.
for image in f1.44M f720K fat12; do
  { first_sectors "$work/$image.img" 1; printf '\x01'
    for size in 300 200 100; do printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"; head -c $size /dev/urandom; done
  } > "$out/fuzz_system_files/$image"
done

# The rename: type index, identifier length and bytes, then the block's first sectors.
{ printf '\x02\x04DATA'; first_sectors "$work/f1.44M.img" 20; } > "$out/fuzz_identifier/ours-1.44M"
{ printf '\x00\x08FLPPY123'; first_sectors "$work/f720K.img" 8; } > "$out/fuzz_identifier/ours-720K"

# The import: images cut to a few sectors.
first_sectors "$work/f720K.img" 14 > "$out/fuzz_import/ours-720K-head"
first_sectors "$work/fat12.img" 4 > "$out/fuzz_import/mkfs-head"

# The files layer: small FAT12 volumes with files, long names and folders.
mkfs.fat -C -F 12 -n FILES "$work/files.img" 64 > /dev/null
head -c 3000 /dev/urandom > "$work/data.bin"; echo "a short note" > "$work/note.txt"
mmd -i "$work/files.img" ::/Docs ::/Docs/Deeper
mcopy -i "$work/files.img" "$work/data.bin" "::/A long file name.bin"
mcopy -i "$work/files.img" "$work/note.txt" ::/NOTE.TXT
mcopy -i "$work/files.img" "$work/note.txt" "::/Docs/Deeper/inner note.txt"
cp "$work/files.img" "$out/fuzz_files/mtools-fat12"
mkfs.fat -C -F 12 -s 4 -r 16 "$work/empty.img" 48 > /dev/null
cp "$work/empty.img" "$out/fuzz_files/mkfs-empty"
ls -l "$out"/*
