// The viewer's settings: every name it keeps in the settings store, with its
// type and default. The names are the ones earlier runs wrote, and stay so.
#ifndef RESOURCES_SETTINGS_H
#define RESOURCES_SETTINGS_H

#include "document/ijl.h"
#include "framework/qt/settings_store.h"

namespace resources::settings {

using framework::BinarySetting;
using framework::IntSetting;
using framework::StringSetting;

// Main frame placement and show state.
inline constexpr BinarySetting kPosition{"Settings", "Position"};
inline constexpr IntSetting kCmdShow{"Settings", "CmdShow", -1};
// The control-bar state ("ControlBars\id"): what the main window's state gives.
inline constexpr BinarySetting kBarState{"ControlBars", "id"};
// The view's options.
inline constexpr IntSetting kResizeWithImage{"Settings", "ResizeWithImage", 0};
inline constexpr IntSetting kCenterToPrevious{"Settings", "CenterToPrevious", 0};
inline constexpr IntSetting kCenterInWindow{"Settings", "CenterInWindow", 0};
inline constexpr IntSetting kScaleToFit{"Settings", "ScaleToFit", 0};
inline constexpr IntSetting kCenterOnPage{"Settings", "CenterOnPage", 0};
// Where users send pictures that made the filter fail: the build's address
// unless the store names another.
inline constexpr StringSetting kSupportAddress{"Settings", "SupportAddress",
                                               KESTROVA_SUPPORT_ADDRESS};
// The quality of JPEG files written (1 to 100; the codec's own when absent).
inline constexpr IntSetting kJpegQuality{"Settings", "JpegQuality", kDefaultJpegQuality};

}  // namespace resources::settings

#endif  // RESOURCES_SETTINGS_H
