/*
 * Makes the platform's host, over image files or through a given maker, with the relay as its
 * event sink.
 */
#include "gui/qt/gui_host.h"

#include "platform/image/image_host.h"

namespace quorvex::gui {

GuiHost::GuiHost(GuiHostOptions options)
    : platform_(std::make_unique<ImageHost>(std::move(options.images), &relay_)) {}

GuiHost::GuiHost(const PlatformHostMaker& make) : platform_(make(relay_)) {}

GuiHost::~GuiHost() = default;

}  // namespace quorvex::gui
