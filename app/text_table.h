// The table behind app/texts.h, in a header of its own so that the compiler sees every
// text: FormatText checks its arguments against both forms of a text as it compiles. Only
// app/texts.h includes this file.
#pragma once

#include <array>
#include <cstddef>

namespace quorvex {
namespace text_table {

// The help texts share one introduction.
#define QUORVEX_HELP_INTRO_EN                                                                          \
  "This program runs on English and Chinese systems.\r\n\r\n"                                          \
  "A floppy-drive emulator takes the place of the floppy drive in computers, industrial controllers, " \
  "embedded systems and embroidery machines, and reads a USB disk instead of floppy disks. This "      \
  "program prepares such USB disks.\r\n\r\n"                                                           \
  "Before you start, make sure no other program is using the USB disk and close every file-manager "   \
  "window showing it; otherwise restarting the disk can fail.\r\n\r\n"                                 \
  "The program has four pages, each with an information area that tells what is going on.\r\n\r\n"

// The Chinese counterpart of the introduction above, with the same paragraphs, so a change to one
// belongs in both. It is a macro and not a constant because the compiler joins only adjacent
// string literals: placed before a help text's own lines, it merges with them into one
// initializer. For that reason it must hold nothing but literals, with no comma or semicolon, and
// each line but the last needs its trailing backslash. The closing blank line separates it from
// the page's own text. Both versions state that there are four pages, so adding or removing a page
// means editing the number here too.
#define QUORVEX_HELP_INTRO_ZH                                                      \
  "本程序可在中文和英文系统上运行。\r\n\r\n"                                       \
  "软驱仿真器可替代电脑、工业控制器、嵌入式系统和绣花机中的软驱，"               \
  "用U盘代替软盘。本程序用来制作这样的U盘。\r\n\r\n"                               \
  "开始之前，请确认没有其他程序在使用该U盘，并关闭显示该U盘的所有资源管理器窗口，" \
  "否则重启U盘可能失败。\r\n\r\n"                                                  \
  "本程序有四个页面，每个页面都有信息区显示当前状态。\r\n\r\n"

// Entries must stand in the order of TextId, because a lookup uses the id as the index and never
// searches. Both forms of a text need the same conversions in the same order, since one argument
// list serves either language. BlockSomeFailed shows this: with 3 and 10, the English gives 3 of
// the 10 and the Chinese also names the 3 failures before the total of 10. A literal percent sign
// in a formatted text is doubled, as in FillProgress, where 42 prints as 42%. Texts that read
// alike in both languages are still written twice, because a lookup expects both forms.
inline constexpr std::array<LocalizedText, static_cast<std::size_t>(TextId::Count)> kTexts{{
    {TextId::SheetCaption, "Varnis V1.23 For WIN2K/XP,English OS", "Varnis V1.23 For WIN2K/XP,English OS"},
    {TextId::StandardPageTitle, "Varnis_standard edition", "Varnis_标准版"},
    {TextId::EnhancedPageTitle, "Varnis_enhanced edition", "Varnis_增强版"},
    {TextId::UsbFormatPageTitle, "USB disk format", "U盘格式化"},
    {TextId::StandardHelpTitle, "Oridane_standard edition_explain", "Oridane_标准版_说明"},
    {TextId::EnhancedHelpTitle, "Velandra_enhanced edition_explain", "Velandra_增强版_说明"},
    {TextId::UsbFormatHelpTitle, "USB disk format_explain", "U盘格式化_说明"},
    {TextId::StandardHelpText,
     QUORVEX_HELP_INTRO_EN
     "This page formats the whole USB disk as one 720K, 1.2M or 1.44M floppy.\r\n"
     "1. Choose the USB disk in the list.\r\n"
     "2. Choose the floppy format.\r\n"
     "3. Press the start button.\r\n"
     "When the format is done, the program restarts the USB disk and tells you it has finished. "
     "A USB disk that showed several drive letters ends up with one.",
     QUORVEX_HELP_INTRO_ZH
     "本页把整个U盘格式化为一张720K、1.2M或1.44M的软盘。\r\n"
     "1. 在列表中选择U盘。\r\n"
     "2. 选择软盘格式。\r\n"
     "3. 按开始按钮。\r\n"
     "格式化完成后，程序会重启U盘并提示完成。原来有多个盘符的U盘，之后只剩一个盘符。"},
    {TextId::EnhancedHelpText,
     QUORVEX_HELP_INTRO_EN
     "This page formats the USB disk into blocks of the chosen floppy format. On a disk with several "
     "partitions the first one is used and the others stay usable.\r\n"
     "1. Choose the USB disk in the list.\r\n"
     "2. Tick the block-service box.\r\n"
     "3. Blocks already on the disk appear in the block list; choosing one restarts the USB disk so "
     "that the system shows that block.\r\n"
     "4. The previous and next buttons step from block to block.\r\n"
     "5. The make button formats as many blocks as you give (at most 100), each with a default "
     "identifier FLPPY0 to FLPPY99, which Windows 2000 does not show. Type a new identifier and press "
     "the identifier button to change it.\r\n"
     "6. The format button formats the current block again.\r\n"
     "Switch the block service off before you leave the program.",
     QUORVEX_HELP_INTRO_ZH
     "本页把U盘按所选软盘格式划分为多个软盘块。U盘有多个分区时使用第一个分区，其余分区照常可用。\r\n"
     "1. 在列表中选择U盘。\r\n"
     "2. 勾选软盘块服务。\r\n"
     "3. U盘上已有的软盘块显示在块列表中；选择某一块会重启U盘，系统随后显示该块。\r\n"
     "4. 上一块、下一块按钮用来切换软盘块。\r\n"
     "5. 制作按钮按给定数量（最多100个）格式化软盘块，每块的默认标识为FLPPY0到FLPPY99，"
     "Windows 2000不显示该标识。可输入新的标识，按标识按钮修改。\r\n"
     "6. 格式化按钮重新格式化当前块。\r\n"
     "退出程序前请先关闭软盘块服务。"},
    {TextId::UsbFormatHelpText,
     QUORVEX_HELP_INTRO_EN
     "This page formats a USB disk for everyday use with the parameters you choose:\r\n"
     "- the number of FATs (two by default; the second is a backup);\r\n"
     "- the allocation unit size (sectors per cluster);\r\n"
     "- the volume label;\r\n"
     "- the number of root-directory entries (at most 512, directories included);\r\n"
     "- a hexadecimal value to fill the data area with.\r\n"
     "Press the start button to format. The program then restarts the USB disk and tells you it has "
     "finished.",
     QUORVEX_HELP_INTRO_ZH
     "本页按您选择的参数把U盘格式化为日常使用的磁盘：\r\n"
     "- FAT表个数（默认两个，第二个为备份）；\r\n"
     "- 分配单元大小（每簇扇区数）；\r\n"
     "- 卷标；\r\n"
     "- 根目录项数（最多512，包括子目录）；\r\n"
     "- 填充数据区的十六进制数值。\r\n"
     "按开始按钮进行格式化，完成后程序会重启U盘并提示完成。"},
    {TextId::HelpLabelTemplate, "Static", "Static"},
    {TextId::OverLimitNotice, "The total number of allocation units is more than FAT16 supports!",
     "当前分配单元总数超过了FAT16所能支持的最大数目！"},
    {TextId::TooSmallNotice,
     "The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
     "U盘容量太小，放不下本次格式化的引导扇区、FAT表、根目录和一个分配单元！"},
    {TextId::SuggestionSpaced, "The allocation unit is not less %d", "分配单元不小于 %d"},
    {TextId::SuggestionJoined, "The allocation unit is not less%d", "分配单元不小于%d"},
    {TextId::FormatUsbDiskTitle, "Format usb disk", "Format usb disk"},
    {TextId::RootEntriesRefused,
     "the direction number is not greater than 32 fans (512),\r\n please re-setting again!",
     "根目录项数不能大于512，\r\n请重新设置！"},
    {TextId::ClusterTooLarge, "The current setted clusters is too large, please re-setting again!",
     "当前设置的分配单元太大，请重新设置！"},
    {TextId::VarnisHintTitle, "Varnis hint", "Varnis hint"},
    {TextId::SelectUsbDisk, "Select usb disk", "选择U盘"},
    {TextId::DosBootableDisk, "DOS bootable disk", "DOS启动盘"},
    {TextId::BeginFormattingEllipsis, "Begin formatting...", "开始格式化..."},
    {TextId::StatusHint, "status hint", "状态提示"},
    {TextId::NowFormatting, "Now formatting %s disk...", "正在格式化 %s 盘..."},
    {TextId::FormatFailure, " !! %s,format failure,please retry!", " !! %s，格式化失败，请重试！"},
    {TextId::BeginFormatting, "Begin formatting", "开始格式化"},
    {TextId::PleaseFirstSelectAUsbDisk, "Please first select a usb disk", "请先选择一个U盘"},
    {TextId::SelectFloppyType, "Select floppy type", "选择软盘类型"},
    {TextId::Floppy720K, "720K", "720K"},
    {TextId::Floppy1200K, "1.2M", "1.2M"},
    {TextId::Floppy1440K, "1.44M", "1.44M"},
    {TextId::Dos622Entry, "DOS 6.22", "DOS 6.22"},
    {TextId::Dos71Entry, "DOS 7.1", "DOS 7.1"},
    {TextId::SetAs720K, "Set usb disk fat as 720K floppy.", "把U盘设为720K软盘。"},
    {TextId::SetAs1200K, "Set usb disk fat as 1.2M floppy.", "把U盘设为1.2M软盘。"},
    {TextId::SetAs1440K, "Set usb disk fat as 1.44M floppy.", "把U盘设为1.44M软盘。"},
    {TextId::ReadyToFormat, "Ready to format %s disk", "准备格式化 %s 盘"},
    {TextId::WillBeLost, "!! %s disk will be losed after formated!", "!! 格式化后 %s 盘上的数据将全部丢失！"},
    {TextId::StandardConfirm, "The data will be losed after formatting,continue?", "格式化后数据将全部丢失，是否继续？"},
    {TextId::StandardInUse, "The usb disk is used by other application,\r\nplease close other windows!",
     "U盘正被其他程序使用，\r\n请关闭其他窗口！"},
    {TextId::StandardInsertRetry, "Please insert usb disk and then retyr", "请插入U盘后重试"},
    {TextId::SectorTooLarge, "The disk sector is greater than 512 bytes((%dB))\r\nthe soft is not support!",
     "磁盘扇区大于512字节（%dB），\r\n本软件不支持！"},
    {TextId::CapacityRefused, "The capacity of usb disk is less than %s,can't format!",
     "U盘容量小于%s软盘，不能格式化！"},
    {TextId::StandardCompleted, " %s disk is completed.", " %s 盘格式化完成。"},
    {TextId::PleaseSelectAUsbDisk, "Please select a usb disk", "请选择一个U盘"},
    {TextId::BeginFormat, "Begin format %s disk", "开始格式化 %s 盘"},
    {TextId::FormatOption, "Format option", "格式化选项"},
    {TextId::FatNumber, "FAT number", "FAT个数"},
    {TextId::UnitSize, "Unit size", "分配单元大小"},
    {TextId::ClusterSizeEntry, "%d bytes", "%d 字节"},
    {TextId::VolumeLable, "Volume lable", "卷标"},
    {TextId::StoredFileNumber, "stored file number", "根目录文件数"},
    {TextId::DataAreaSetAs, "Data area set as", "数据区填充为"},
    {TextId::FatCountOne, "1", "1"},
    {TextId::FatCountTwo, "2", "2"},
    {TextId::DosVersion622, "6.22", "6.22"},
    {TextId::DosVersion71, "7.1", "7.1"},
    {TextId::BootModeFdd, "FDD boot", "软盘方式启动"},
    {TextId::BootModeHdd, "HDD boot", "硬盘方式启动"},
    {TextId::BootModeZip, "ZIP boot", "ZIP方式启动"},
    {TextId::BootModeCaption, "Boot mode", "启动方式"},
    {TextId::MbrSizeCaption, "MBR size", "MBR大小"},
    {TextId::MbrSize32, "32", "32"},
    {TextId::MbrSize63, "63", "63"},
    {TextId::BeginFormattingDisk, "Begin formatting %s disk", "开始格式化 %s 盘"},
    {TextId::DataWillBeLost, "!! The data in the %s disk will be losed!", "!! %s 盘上的数据将全部丢失！"},
    {TextId::HintVolumeLabel, "the disk volume lable is smaller than 11 character", "卷标不能超过11个字符"},
    {TextId::HintRootEntries, "set the max file number in disk root directory", "设置根目录中最多可存放的文件数"},
    {TextId::HintClusterSize, "the least bytes per unit of file stored in disk ", "文件在磁盘上占用空间的最小单位 "},
    {TextId::HintFatCount, "one mainly FAT+one backup FAT(choice)", "一个主FAT加一个备份FAT（可选）"},
    {TextId::HintFillByte, "Data area is stored file content.", "数据区存放文件内容。"},
    {TextId::DataAreaWarning, "Warning: after resetting the text in data area, the text of \n file will not recover!",
     "警告：数据区被重新填充后，\n 原有文件内容将无法恢复！"},
    {TextId::PleaseFirstSelectUsbDisk, "Please first select usb disk", "请先选择U盘"},
    {TextId::UsbConfirm, "formate the USB disk and you will lose the data which is in USB disk, continue or not?",
     "格式化U盘将丢失U盘上的全部数据，是否继续？"},
    {TextId::UsbInUse, "The current usb disk is used by other application,\r\nplease close other window!",
     "当前U盘正被其他程序使用，\r\n请关闭其他窗口！"},
    {TextId::UsbInsertRetry, "Please insert usb disk and then retry.", "请插入U盘后重试。"},
    {TextId::UsbInUseCannotFormat, "The current usb disk is used by other application,\r\ncan't format",
     "当前U盘正被其他程序使用，\r\n不能格式化"},
    {TextId::UsbCompleted, "Disk format is completed.", "磁盘格式化完成。"},
    {TextId::VarnisHintCapitalTitle, "Varnis Hint", "Varnis Hint"},
    {TextId::BlockGroupCaptionEmpty, "Floppy block operation(0 OF 0)", "软盘块操作(0 OF 0)"},
    {TextId::BlockStartServiceHint, "Hint：Please first start Disk%d %s  block service.",
     "提示：请先启动磁盘%d %s 的软盘块服务。"},
    {TextId::BlockDiskInformationFailure, "Hint：Get disk.%d%s information failure(1).",
     "提示：读取磁盘%d%s的信息失败(1)。"},
    {TextId::BlockEntryNotAccessed, "No.%d:not accessed", "No.%d:not accessed"},
    {TextId::BlockEntryUnformatted, "No.%d:Unformatted", "No.%d:Unformatted"},
    {TextId::BlockEntryNoLabel, "%d.????", "%d.????"},
    {TextId::BlockEntryRootNotRead, "No.%d:root not read", "No.%d:root not read"},
    {TextId::BlockScanFinished,
     "there is %d floppy disk can be used after scanning.\r\n if you need to make floppy disk block again, please "
     "click <make flopp disk> button;\r\n if you need to formate the current floppy block, please select <formate "
     "current bolck> button",
     "扫描完成，有%d个软盘可以使用。\r\n 如需重新制作软盘块，请按<制作软盘块>按钮；\r\n 如需格式化当前软盘块，"
     "请按<格式化软盘>按钮"},
    {TextId::BlockCountCaption, "Floppy block count:(<%d)", "软盘块数量:(<%d)"},
    {TextId::BlockSelectUsbDisk, "Please select a usb disk.", "请选择一个U盘。"},
    {TextId::BlockBegin, "***Begin formatting floppy block %d,please wait...", "***开始格式化软盘块%d，请稍候..."},
    {TextId::BlockCompleted, "Floppy%d format is completed.", "软盘块%d格式化完成。"},
    {TextId::BlockModifyDiskFailure, "Modify disk identifier faiure.", "修改磁盘标识失败。"},
    {TextId::BlockDiskInUse, "The usb disk maybe used by another application.", "U盘可能正被其他程序使用。"},
    {TextId::BlockModifyFailure, "Modify floppy identifier failure.", "修改软盘标识失败。"},
    {TextId::BlockReadRootFailure, "Read root dir failure.", "读取根目录失败。"},
    {TextId::BlockNoIdentifier,
     "Modify floppy identifier failure.\r\nbecause the usb disk hasn't identifier,need to re-format",
     "修改软盘标识失败。\r\n该软盘块没有标识，需要重新格式化"},
    {TextId::BlockModifyWriteFailure, "Modify floppy indentifier faiure.", "写入软盘标识失败。"},
    {TextId::BlockWriteLabelFailure, "Write Volume lable failure.", "写入卷标失败。"},
    {TextId::BlockEmptyIdentifier,
     "Modify floppy identifier failure.\r\nthe identifier is empty, please type a new identifier first",
     "修改软盘标识失败。\r\n标识为空，请先输入新的标识"},
    {TextId::BlockTypeIdentifier, "Type the new identifier first.", "请先输入新的标识。"},
    {TextId::BlockChooseFloppyType, "Choose the floppy type first.", "请先选择软盘类型。"},
    {TextId::BlockThreadFailure, "Create formatting thread failure.", "创建格式化线程失败。"},
    {TextId::BlockConfirmFormat, "The data in the disk will be losed \r\nafter format,continue",
     "格式化后磁盘中的数据将会丢失，\r\n是否继续"},
    {TextId::BlockFormatSuccess, "Format usb disk success", "U盘格式化成功"},
    {TextId::BlockFormatFailure, "Format usb disk failure", "U盘格式化失败"},
    {TextId::BlockCountZero, "The number of blocks must be at least 1.", "软盘块数至少为1。"},
    {TextId::BlockNoRoom, "The usb disk has no room for one floppy block of this type.",
     "U盘容纳不下一个该类型的软盘块。"},
    {TextId::EnhancedServiceBox, "start(select)/close(unselect) multi-floppy service",
     "启动(选中)/关闭(取消)多软盘服务"},
    {TextId::EnhancedFloppyOperation, "Floppy operation", "软盘操作"},
    {TextId::EnhancedSelectBlock, "Select floppy block", "选择软盘块"},
    {TextId::EnhancedPrevious, "<<previous block", "<<上一块"},
    {TextId::EnhancedNext, "Next block>>", "下一块>>"},
    {TextId::EnhancedIdentifier, "Block identifier", "块标识"},
    {TextId::EnhancedBlockOperation, "Floppy block operation", "软盘块制作"},
    {TextId::EnhancedFloppyType, "Floppy type", "软盘类型"},
    {TextId::EnhancedBlockCount, "Number of blocks", "软盘块数"},
    {TextId::EnhancedFormatBlock, "Format floppy", "格式化软盘"},
    {TextId::EnhancedMakeBlocks, "Make floppy block", "制作软盘块"},
    {TextId::EnhancedInformation, "Information hint", "信息提示"},
    {TextId::EnhancedMakeTypeCaption, "Make %s floppy", "制作%s软盘"},
    {TextId::EnhancedStartService, "Please start multi-floppy service.", "请启动多软盘服务。"},
    {TextId::EnhancedFirstStartService, "Please first start multi-floppy service.", "请先启动多软盘服务。"},
    {TextId::EnhancedBlockSloppedOver,
     "The index of block is slopped over.\r\nthere is only %d blocks floppy disk block in current USB disk",
     "软盘块序号超出范围。\r\n当前U盘只能容纳%d个软盘块"},
    {TextId::EnhancedFloppySloppedOver, "The index of floppy is slopped over.\r\n", "软盘序号超出范围。\r\n"},
    {TextId::EnhancedGotoFailure, "Goto NO.%d floppy failure!", "切换到第%d号软盘失败！"},
    {TextId::EnhancedSelectDiskFirst, "Please first select a usb disk.", "请先选择一个U盘。"},
    {TextId::EnhancedDriverMissing,
     "there is no Trelmond.sys file in current list, \r\nand start the USB disk floppy block service is failture.",
     "当前目录下没有Trelmond.sys文件，\r\n启动U盘多软盘块服务失败。"},
    {TextId::EnhancedServiceStarted, "**the function of USB disk multiply floppy block is started.\r\n",
     "**U盘多软盘块功能已启动。\r\n"},
    {TextId::EnhancedStartFailure, "Start multi-floppy service failure.", "启动多软盘服务失败。"},
    {TextId::EnhancedStartLater,
     "Start the USB disk multiply floppy block function is succeed, but after restarting the function will take "
     "effect.\r\n maybe there is an program is using the disk",
     "U盘多软盘块功能启动成功，但要在重新启动后才能生效。\r\n 可能有程序正在使用该U盘"},
    {TextId::EnhancedServiceClosed, "The multi-floppy service is successfully closed", "多软盘服务已成功关闭"},
    {TextId::EnhancedCloseFailure, "Close multi-floppy service failure.", "关闭多软盘服务失败。"},
    {TextId::EnhancedCloseLater,
     "Close the USB disk multiply floppy block function is succeed, but after restarting the function will take "
     "effect.\r\n maybe there is an program is using the disk",
     "U盘多软盘块功能关闭成功，但要在重新启动后才能生效。\r\n 可能有程序正在使用该U盘"},
    {TextId::EnhancedExitQuestion,
     "Please closed multi-floppy service before exiting application,\r\nis closed now ?",
     "退出程序前请先关闭多软盘服务，\r\n现在关闭吗？"},
    {TextId::SystemFileNoDosVersion, "No DOS version is chosen for the system files.",
     "没有为系统文件选择DOS版本。"},
    {TextId::SystemFileUnusableVolume, "The volume's boot sector gives no layout the system files can go into.",
     "卷的引导扇区没有可放入系统文件的布局。"},
    {TextId::SystemFileMissing, "System file %s is missing.", "系统文件 %s 不存在。"},
    {TextId::SystemFileNotRegular, "System file %s is not a regular file.", "系统文件 %s 不是普通文件。"},
    {TextId::SystemFilePathTooLong, "The path of system file %s is longer than %d characters.",
     "系统文件 %s 的路径超过 %d 个字符。"},
    {TextId::SystemFileUnreadable, "System file %s cannot be read: %s.", "无法读取系统文件 %s：%s。"},
    {TextId::SystemFileBeyondFatWindow,
     "System file %s (%llu bytes) does not fit: the first FAT sectors leave room for %llu bytes.",
     "系统文件 %s（%llu 字节）放不下：FAT的前两个扇区只容得下 %llu 字节。"},
    {TextId::SystemFileBeyondVolume, "System file %s (%llu bytes) does not fit: the volume has room for %llu bytes.",
     "系统文件 %s（%llu 字节）放不下：卷中只剩 %llu 字节。"},
    {TextId::SystemFileVolumeReadFailed, "The new volume could not be read back to place the system files.",
     "无法读取新卷以放入系统文件。"},
    {TextId::SystemFileWriteFailed, "Copying system files from %s failed: %s.", "从 %s 复制系统文件失败：%s。"},
    {TextId::FillStopped, "The data-area fill stopped at sector %u after %llu bytes: %s.",
     "数据区填充在第 %u 扇区停止，已填充 %llu 字节：%s。"},
    {TextId::FillProgress, "Now formatting %s disk... filling the data area: %d%%",
     "正在格式化 %s 盘... 填充数据区：%d%%"},
    {TextId::RootEntriesZero, "The root directory needs at least one entry, please re-setting again!",
     "根目录至少需要一个目录项，请重新设置！"},
    {TextId::FieldTooLarge, "'%s' is too large a number, please re-setting again!", "“%s”数值太大，请重新设置！"},
    {TextId::FillByteRefused, "'%s' is not a hexadecimal byte (00 to FF), please re-setting again!",
     "“%s”不是十六进制字节（00到FF），请重新设置！"},
    {TextId::VolumeTooLargeQuestion,
     "The disk holds %s, more than FAT16 can use with %d-byte allocation units.\r\n"
     "Format a volume of %s at the start of the disk and leave the rest unused?",
     "U盘容量为 %s，超过FAT16在分配单元为 %d 字节时所能使用的容量。\r\n"
     "是否在U盘开头格式化一个 %s 的卷，其余空间不用？"},
    {TextId::VolumeSizeRefused, "FAT16 holds at most %s with %d-byte allocation units.",
     "FAT16最多容纳 %s（分配单元为 %d 字节）。"},
    {TextId::SystemFilesNotCopied, "The disk cannot be made bootable: %s", "无法使U盘可引导：%s"},
    {TextId::BlockFailed, "Floppy%d format failed.", "软盘块%d格式化失败。"},
    {TextId::BlockSomeFailed, "Format usb disk failure: %d of the %d floppy blocks could not be made.",
     "U盘格式化失败：有%d个软盘块未能制作（共%d个）。"},
    {TextId::BlockLeadingBlankIdentifier,
     "Modify floppy identifier failure.\r\nthe identifier may not begin with a blank",
     "修改软盘标识失败。\r\n标识不能以空格开头"},
    {TextId::BlockLayoutDisagrees,
     "The floppy block's boot sector does not describe a floppy of the chosen type; nothing was written.",
     "该软盘块的引导扇区与所选软盘类型不符，未写入任何数据。"},
    {TextId::BlockRenamed, "The floppy identifier is now %s.", "软盘标识已改为%s。"},
    {TextId::BlockBaseGuidPartitionTable,
     "Floppy blocks need a disk with no partition table or an MBR one; this disk has a GUID partition table.",
     "软盘块需要没有分区表或使用MBR分区表的磁盘；该磁盘使用GUID分区表。"},
    {TextId::BlockBaseFirstPartitionOffDisk,
     "Floppy blocks need a disk with no partition table or an MBR one; the first partition of this disk's MBR "
     "does not lie on the disk.",
     "软盘块需要没有分区表或使用MBR分区表的磁盘；该磁盘MBR中的第一个分区不在磁盘范围内。"},
    {TextId::BlockTypeDisagrees,
     "The floppy blocks of this disk are %s ones; choose that floppy type to format one. Nothing was written.",
     "该磁盘的软盘块为%s类型；请选择该软盘类型后再格式化。未写入任何数据。"},
    {TextId::BlockLayoutUnknown,
     "Neither floppy block 0 nor block 1 of this disk is a floppy, so where its blocks lie cannot be told; make "
     "the floppy blocks again. Nothing was written.",
     "该磁盘的软盘块0和块1都不是软盘，无法确定软盘块的位置；请重新制作软盘块。未写入任何数据。"},
    {TextId::BlockMakeOverThousandRefused,
     "Disk%d %s holds the emulator's own 1000-floppy layout (slots of 3200 sectors from sector 0), which this "
     "page does not make or switch; nothing was written. Make its floppies with the command line's 'blocks make "
     "--layout 1000', or fill or save them on the Block files tab.",
     "磁盘%d %s为仿真器自己的1000软盘布局（从0扇区起每3200扇区一个软盘），本页面不制作也不切换此布局；未写入任何"
     "数据。请用命令行的“blocks make --layout 1000”制作其软盘，或在“软盘块文件”页面写入或保存其中的软盘。"},
    {TextId::BlockMakeOverwritesBlocks,
     "This disk holds the 100-floppy layout of %s blocks, %d of them valid; %s overwrites blocks %d to %d (%d in "
     "all).",
     "此磁盘为%s软盘块的100软盘布局，其中%d个有效；%s将覆盖第%d至%d号软盘块（共%d个）。"},
    {TextId::BlockMakeOverwritesFloppies,
     "This disk holds the drive's own 1000-floppy layout, %d of its floppies valid; %s overwrites floppies %d to %d "
     "(%d in all).",
     "此磁盘为仿真器自己的1000软盘布局，其中%d个软盘有效；%s将覆盖第%d至%d号软盘（共%d个）。"},
    {TextId::BlockMakeMadeBlocks, "making %d blocks of %s", "制作%d个%s软盘块"},
    {TextId::BlockMakeMadeFloppies, "making %d floppies in the drive's own layout", "以仿真器自己的布局制作%d个软盘"},
    {TextId::FilesNotFatVolume,
     "This is not a FAT12 or FAT16 volume.",
     "这不是FAT12或FAT16卷。"},
    {TextId::FilesBeyondWindow,
     "The volume's boot sector says it is larger than the room it has on this disk; it was not opened.",
     "该卷的引导扇区所示大小超出其在磁盘上的空间；未打开该卷。"},
    {TextId::FilesReadFailed,
     "The volume could not be read.",
     "无法读取该卷。"},
    {TextId::FilesWriteFailed,
     "Writing to the volume failed.",
     "写入该卷失败。"},
    {TextId::FilesPutBackFailed,
     "Writing to the volume failed and putting back what was written failed too; check the volume.",
     "写入该卷失败，恢复已写入的内容也失败了；请检查该卷。"},
    {TextId::FilesNotFound,
     "No such file or folder.",
     "没有该文件或文件夹。"},
    {TextId::FilesNotADirectory,
     "A part of the path is a file, not a folder.",
     "路径中的一部分是文件，而不是文件夹。"},
    {TextId::FilesIsADirectory,
     "That is a folder, not a file.",
     "那是文件夹，而不是文件。"},
    {TextId::FilesAlreadyExists,
     "A file or folder of that name already exists.",
     "同名的文件或文件夹已存在。"},
    {TextId::FilesInvalidName,
     "That name cannot be stored on a FAT volume.",
     "该名称无法存储在FAT卷上。"},
    {TextId::FilesVolumeFull,
     "The volume has no room for that.",
     "该卷空间不足。"},
    {TextId::FilesRootDirectoryFull,
     "The root folder is full; put the file into a folder.",
     "根文件夹已满；请将文件放入文件夹中。"},
    {TextId::FilesDirectoryFull,
     "The folder holds as many entries as FAT allows (65,536); put the file into another folder.",
     "该文件夹的条目数已达FAT允许的上限（65,536个）；请将文件放入其他文件夹中。"},
    {TextId::FilesDirectoryNotEmpty,
     "The folder is not empty.",
     "该文件夹不是空的。"},
    {TextId::FilesProtected,
     "The volume label, system files and read-only files are left untouched.",
     "卷标、系统文件和只读文件不会被改动。"},
    {TextId::FilesFileTooLarge,
     "The file is larger than a FAT volume can hold.",
     "该文件超出FAT卷可容纳的大小。"},
    {TextId::FilesDamagedChain,
     "The volume's FAT is damaged (a cluster chain loops, leaves the volume, crosses another, or makes a folder longer than the 65,536 entries FAT allows); check the volume first.",
     "该卷的FAT已损坏（簇链循环、超出卷范围、与其他簇链交叉，或使文件夹超过FAT允许的65,536个条目）；请先检查该卷。"},
    {TextId::FilesNoShortName,
     "No short name is left for that long name in this folder.",
     "该文件夹中已没有可用于该长名称的短名称。"},
    {TextId::FilesNothingWritten, "%s Nothing was written.", "%s未写入任何数据。"},
    {TextId::FilesLeftAsTheyWere, "%s Its FAT and directories are as they were.", "%s其FAT和目录保持原样。"},
    {TextId::HostNameEmpty, "An empty name cannot name a file on this computer.", "空名称无法用作本机的文件名。"},
    {TextId::HostNameDots, "The name . or .. names a folder on this computer, not a file.",
     "名称 . 或 .. 在本机上表示文件夹，而不是文件。"},
    {TextId::HostNameDrivePrefix,
     "The name begins with a drive or device prefix, which would lead out of the chosen folder.",
     "名称以驱动器或设备前缀开头，会指向所选文件夹之外。"},
    {TextId::HostNameSeparator, "The name holds a / or \\, which would lead out of the chosen folder.",
     "名称含有 / 或 \\，会指向所选文件夹之外。"},
    {TextId::HostNameControlCharacter, "The name holds a control character, which no file name here may hold.",
     "名称含有控制字符，本机的文件名不能含有控制字符。"},
    {TextId::HostNameStreamColon, "The name holds a colon, which Windows takes for a data stream of another file.",
     "名称含有冒号，Windows会将其视为另一个文件的数据流。"},
    {TextId::HostNameReservedCharacter, "The name holds one of < > \" | ? *, which Windows does not allow in a name.",
     "名称含有 < > \" | ? * 之一，Windows不允许文件名含有这些字符。"},
    {TextId::HostNameDeviceName,
     "The name is one of Windows' device names (CON, NUL, COM1 ...), with or without an extension.",
     "该名称是Windows的设备名（CON、NUL、COM1等），无论有无扩展名。"},
    {TextId::HostNameTrailingDotOrBlank,
     "The name ends in a dot or a blank, which Windows drops, so another file would be named.",
     "名称以句点或空格结尾，Windows会将其去掉，从而指向另一个文件。"},
    {TextId::HostNameNotUnicode, "The name's bytes are not Unicode text, so Windows would name another file.",
     "名称的字节不是Unicode文本，Windows会将其当作另一个文件名。"},
    {TextId::HostNameOutsideFolder, "The name led outside the chosen folder; nothing was written there.",
     "该名称指向所选文件夹之外；未在那里写入任何数据。"},
    {TextId::BlockFilesPageTitle, "Block files", "软盘块文件"},
    {TextId::BlockFilesHelpTitle, "Block files_explain", "软盘块文件_说明"},
    {TextId::BlockFilesHelpText,
     "This page puts files onto a floppy block of a USB disk, or onto its whole FAT volume, and takes "
     "them off again, with no driver and nothing mounted.\r\n"
     "1. Choose the USB disk in the list.\r\n"
     "2. Choose a block by its identifier, or the whole volume. On a stick in the emulator's own "
     "1000-floppy layout the blocks show their number too, and the Find box narrows the list.\r\n"
     "3. The list shows the files of the block with their size and date, and the free space below it. "
     "Double-click a folder to open it, and \"..\" to go back.\r\n"
     "4. Add files with the button or by dropping them on the list; save the selected files to a folder; "
     "delete them; or make a new folder.\r\n"
     "Names that do not fit 8.3 keep their long name; the short name the machines read is shown beside it.",
     "本页把文件放入U盘的某个软盘块或整个FAT卷，也可以把文件取出，无需驱动，也无需挂载。\r\n"
     "1. 在列表中选择U盘。\r\n"
     "2. 按标识选择软盘块，或选择整个卷。仿真器自己的1000软盘布局的U盘同时显示软盘块编号，"
     "可在“查找”框中输入以缩小列表。\r\n"
     "3. 列表显示该块中的文件及其大小和日期，下方显示剩余空间。双击文件夹可打开，双击\"..\"返回上一级。\r\n"
     "4. 用按钮或把文件拖到列表上来添加文件；把选中的文件保存到文件夹；删除文件；或新建文件夹。\r\n"
     "不符合8.3格式的名字保留长名，旁边显示设备读取的短名。"},
    {TextId::BlockFilesVolumeLabel, "Block:", "软盘块："},
    {TextId::BlockFilesWholeVolume, "Whole volume", "整个卷"},
    {TextId::BlockFilesAdd, "Add files...", "添加文件..."},
    {TextId::BlockFilesSave, "Save to folder...", "保存到文件夹..."},
    {TextId::BlockFilesDelete, "Delete", "删除"},
    {TextId::BlockFilesMakeFolder, "New folder...", "新建文件夹..."},
    {TextId::BlockFilesColumnName, "Name", "名称"},
    {TextId::BlockFilesColumnShortName, "Short name", "短名"},
    {TextId::BlockFilesColumnSize, "Size", "大小"},
    {TextId::BlockFilesColumnDate, "Date", "日期"},
    {TextId::BlockFilesFolderPrompt, "Name of the new folder:", "新文件夹的名称："},
    {TextId::BlockFilesFreeSpace, "%s free of %s", "剩余 %s，共 %s"},
    {TextId::BlockFilesListed, "%d entries.", "共 %d 项。"},
    {TextId::BlockFilesAdded, "%d files added.", "已添加 %d 个文件。"},
    {TextId::BlockFilesSaved, "%d files saved.", "已保存 %d 个文件。"},
    {TextId::BlockFilesDeleted, "%d entries deleted.", "已删除 %d 项。"},
    {TextId::BlockFilesFolderMade, "%d folder made.", "已新建 %d 个文件夹。"},
    {TextId::BlockFilesShortNamesOnly, "8.3 names only", "仅用8.3短名"},
    {TextId::BlockFilesReplaceOne, "%s is already on the volume. Replace it?", "卷上已有%s。要替换吗？"},
    {TextId::BlockFilesSelectFiles, "Select the files in the list first.", "请先在列表中选择文件。"},
    {TextId::BlockFilesDeleteQuestion, "Delete the %d selected entries?", "删除选中的 %d 项吗？"},
    {TextId::BlockFilesReplaceQuestion, "%d of the files are already in that folder. Replace them?",
     "该文件夹中已有其中 %d 个文件。要替换吗？"},
    {TextId::BlockFilesHostReadFailed, "%s could not be read. Nothing more was copied.",
     "无法读取%s。未再复制任何文件。"},
    {TextId::BlockFilesHostWriteFailed, "%s could not be written. Nothing more was copied.",
     "无法写入%s。未再复制任何文件。"},
    {TextId::BlockFilesAddStopped, "%d of %d files added; %s failed: %s",
     "已添加 %d 个文件（共 %d 个）；%s 失败：%s"},
    {TextId::BlockFilesSaveStopped, "%d of %d files saved; %s failed: %s",
     "已保存 %d 个文件（共 %d 个）；%s 失败：%s"},
    {TextId::BlockFilesDeleteStopped, "%d of %d entries deleted; %s failed: %s",
     "已删除 %d 项（共 %d 项）；%s 失败：%s"},
    {TextId::BlockFilesHostReadReason, "the file could not be read.", "无法读取该文件。"},
    {TextId::BlockFilesHostWriteReason, "the file could not be written.", "无法写入该文件。"},
    {TextId::BlockFilesRefused, "%s: %s", "%s：%s"},
    {TextId::BlockFilesNameRefused, "%s cannot be saved under its name. %s Nothing was saved.",
     "无法以原名称保存%s。%s未保存任何文件。"},
    {TextId::BlockFilesJobNotStarted, "The job could not be started; nothing was changed.", "无法启动该任务；未做任何改动。"},
    {TextId::BlockFilesNumberedBlock, "%d  %s", "%d  %s"},
    {TextId::BlockFilesFilterLabel, "Find:", "查找："},
    {TextId::BlockThousandLayoutHint,
     "Disk%d %s holds the emulator's own 1000-floppy layout (slots of 3200 sectors from sector 0), which this "
     "page does not make or switch. Open the Block files tab to list, fill or save its floppies.",
     "磁盘%d %s为仿真器自己的1000软盘布局（从0扇区起每3200扇区一个软盘），本页面不制作也不切换此布局。"
     "请打开“软盘块文件”页面查看、写入或保存其中的软盘。"},
    {TextId::BuiltInDataDamaged,
     "The program's %s is damaged: its digest is not the one recorded when the program was built. "
     "Nothing was written. Reinstall the program.",
     "程序的%s已损坏：其摘要与构建时记录的不符。未写入任何内容。请重新安装本程序。"},
}};

#undef QUORVEX_HELP_INTRO_EN
#undef QUORVEX_HELP_INTRO_ZH

// Proves at compile time that position and id agree for the whole table. The array's size alone
// does not ensure this: too many entries fail to compile, but with too few the compiler quietly
// fills the tail with default entries, whose id is 0 unless LocalizedText sets another default,
// and those then fail the comparison here. Only the ids are compared, so an English and a Chinese
// text put in each other's place, or a translation that says something else, passes unnoticed.
inline constexpr bool TableInOrder() {
  // The bound is the array's size, which is TextId::Count and not the number of entries typed in,
  // so positions left without an entry are visited as well. Everything read here is a constant,
  // which lets the loop run inside the compiler and cost nothing when the program starts.
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    // SheetCaption stands first and must have the value 0, StandardPageTitle next with 1, and so
    // on. If those two entries changed places, index 0 would hold the id with value 1 and the
    // check would fail at once. An entry dropped from the middle moves each later one down by one,
    // so the first mismatch is at the gap. The cast is there to compare the enumerator with the
    // index as plain numbers.
    if (static_cast<std::size_t>(kTexts[i].id) != i) return false;
  }
  // Getting this far shows that each index from 0 up to but not including Count holds the id with
  // that same value, so the ids used in the table have no gaps and no duplicates. A new text
  // therefore needs its enumerator before Count and its entry at the matching place here.
  return true;
}
// Stops the build when an id and its position differ. Without it, a misplaced entry would compile
// and the program would show the wrong message, or format a text whose conversions do not fit the
// arguments passed. Since it stands in the header, it is evaluated wherever the table is compiled
// in, and TextEntry can index by id without a check of its own at run time.
static_assert(TableInOrder(), "each text sits at its own index");

}  // namespace text_table
}  // namespace quorvex
