// The GTK 3 window of the settings dialog.
#pragma once

#include <memory>
#include <string>

#include "platform/dialog.h"

namespace gtkplat {
// Opens GTK on the display named (empty: $DISPLAY; plat::Error when it
// cannot) and builds the dialog's window, not yet shown.
std::unique_ptr<dlg::SettingsView> openSettingsView(const std::string& display);
}  // namespace gtkplat
