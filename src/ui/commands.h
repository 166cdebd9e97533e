#pragma once

namespace korvel {

// The command number every menu action carries (QAction::data), so that each item keeps the
// identity it has in the menu resource.
enum Command : int {
    CmdTestStart = 32783,
    CmdTestStop = 32784,
    CmdFileOpen = 32787,
    CmdFileSave = 32788,
    CmdFilterClearTimeout = 32790,
    CmdSetting = 32792,
    CmdFilterClearUnusable = 32793,
    CmdAppAbout = 57664,
    CmdAppExit = 57665,
    CmdViewStatusBar = 59393,
    CmdFileSaveSelected = 32800,
    CmdTestSelected = 32801,
    CmdTestRetestFailed = 32802,
    CmdEditCopy = 32803,
    CmdEditCopyTable = 32804,
    CmdEditPaste = 32805,
    CmdEditDelete = 32806,
    CmdViewStatistics = 32807,
    CmdFileImportUrl = 32808,
    CmdOptionRecheck = 32809,
    CmdFilterClearInvalid = 32810,
    CmdFilterRemoveDuplicates = 32811,
    CmdFileNew = 57600,
    CmdEditUndo = 57643,
};

} // namespace korvel
