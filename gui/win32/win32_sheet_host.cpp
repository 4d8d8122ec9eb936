#include "gui/win32/win32_sheet_host.h"

#include "disk/sector_device.h"
#include "platform/image/image_backend.h"
#include "platform/image/image_host.h"

namespace quorvex::win32 {
namespace {

// The image host with what a platform's host puts in the process while it lives: the path
// opener, here for image files alone (a served image's capacity is probed by its path).
class ImageSheetHost final : public PlatformHost {
 public:
  ImageSheetHost(std::vector<std::string> images, DeviceNotificationSink& events)
      : images_(std::move(images), &events) {
    SetPathOpener([](const std::string& path, OpenMode mode) { return OpenImageBackend(path, mode); });
  }
  ~ImageSheetHost() override { SetPathOpener(ModalPathOpener{}); }
  ImageSheetHost(const ImageSheetHost&) = delete;
  ImageSheetHost& operator=(const ImageSheetHost&) = delete;

  DiskSource& Disks() override { return images_.Disks(); }
  FilterService& Filters() override { return images_.Filters(); }
  DiskSource& BlockDisks() override { return images_.BlockDisks(); }
  BlockFilter& Blocks() override { return images_.Blocks(); }
  FilterService& BlockService() override { return images_.BlockService(); }
  ImageBlockFilter& ImageBlocks() override { return images_.ImageBlocks(); }
  int DeviceEventError() const override { return images_.DeviceEventError(); }
  std::string ErrorText(int code) const override { return images_.ErrorText(code); }

 private:
  ImageHost images_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeSheetHost(std::vector<std::string> images, DeviceNotificationSink& events) {
  return std::make_unique<ImageSheetHost>(std::move(images), events);
}

}  // namespace quorvex::win32
