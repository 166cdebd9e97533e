#pragma once

class QIcon;
class QMainWindow;
class QToolBar;

namespace korvel {

struct MainMenu;

// The tool bar of the most used menu commands. It holds the menu's own actions, so that an
// item and its button are enabled together; the actions get their keyboard shortcuts here.
QToolBar *createMainToolBar(QMainWindow &window, const MainMenu &menu);

// A cog and a bar chart: the icon theme's when it has one, else drawn, so that every platform
// (offscreen too) shows one that means settings and charts.
QIcon settingsIcon();
QIcon statisticsIcon();

} // namespace korvel
