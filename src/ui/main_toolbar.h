#pragma once

class QMainWindow;
class QToolBar;

namespace korvel {

struct MainMenu;

// The tool bar of the most used menu commands. It holds the menu's own actions, so that an
// item and its button are enabled together; the actions get their keyboard shortcuts here.
QToolBar *createMainToolBar(QMainWindow &window, const MainMenu &menu);

} // namespace korvel
