#include "app/texts.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quorvex {
namespace {

// The help texts share one introduction.
#define QUORVEX_HELP_INTRO_EN                                                                          \
  "This program runs on English and Chinese systems.\r\n\r\n"                                          \
  "A floppy-drive emulator takes the place of the floppy drive in computers, industrial controllers, " \
  "embedded systems and embroidery machines, and reads a USB disk instead of floppy disks. This "      \
  "program prepares such USB disks.\r\n\r\n"                                                           \
  "Before you start, make sure no other program is using the USB disk and close every file-manager "   \
  "window showing it; otherwise restarting the disk can fail.\r\n\r\n"                                 \
  "The program has three pages, each with an information area that tells what is going on.\r\n\r\n"

#define QUORVEX_HELP_INTRO_ZH                                                      \
  "本程序可在中文和英文系统上运行。\r\n\r\n"                                       \
  "软驱仿真器可替代电脑、工业控制器、嵌入式系统和绣花机中的软驱，"               \
  "用U盘代替软盘。本程序用来制作这样的U盘。\r\n\r\n"                               \
  "开始之前，请确认没有其他程序在使用该U盘，并关闭显示该U盘的所有资源管理器窗口，" \
  "否则重启U盘可能失败。\r\n\r\n"                                                  \
  "本程序有三个页面，每个页面都有信息区显示当前状态。\r\n\r\n"

constexpr std::array<LocalizedText, static_cast<std::size_t>(TextId::Count)> kTexts{{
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
}};

#undef QUORVEX_HELP_INTRO_EN
#undef QUORVEX_HELP_INTRO_ZH

constexpr bool TableInOrder() {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<std::size_t>(kTexts[i].id) != i) return false;
  }
  return true;
}
static_assert(TableInOrder(), "each text sits at its own index");

std::atomic<int> languageFlag{0};

}  // namespace

int LanguageFlag() { return languageFlag.load(); }

void SetLanguageFlag(int flag) { languageFlag.store(flag); }

const LocalizedText& TextEntry(TextId id) { return kTexts[static_cast<std::size_t>(id)]; }

std::string_view TextIn(TextId id, int language) {
  const LocalizedText& entry = TextEntry(id);
  return language == kEnglish ? entry.english : entry.chinese;
}

std::string_view Text(TextId id) { return TextIn(id, LanguageFlag()); }

std::string FormatText(TextId id, ...) {
  const std::string format(Text(id));
  va_list arguments;
  va_start(arguments, id);
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  std::string result;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), arguments);
    result.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(arguments);
  return result;
}

}  // namespace quorvex
