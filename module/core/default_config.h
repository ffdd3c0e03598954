// The configuration text the installer writes when the memory stick has none.
// The module reads these lines as exactly its built-in defaults.
#pragma once

static const char* const kDefaultConfigLines[] = {
    "ScreenShot = PSP_CTRL_NOTE",
    "VideoStartNormal = PSP_CTRL_NOTE + PSP_CTRL_RTRIGGER",
    "VideoStartAdvanced = PSP_CTRL_NOTE + PSP_CTRL_LTRIGGER + PSP_CTRL_RTRIGGER",
    "VideoStop = PSP_CTRL_NOTE",
    "VideoAdvancedMode = FULL_SIZE",
    "Delay = 100",
    "Overwrite = YES",
};
static const int kDefaultConfigLineCount =
    sizeof(kDefaultConfigLines) / sizeof(kDefaultConfigLines[0]);
