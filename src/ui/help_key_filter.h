#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace korvel {

// Opens the product's web page in the default browser on every press of F1 (auto-repeats
// included) in one window, with or without Shift or Ctrl; Alt+F1 belongs to the desktop.
// Installed on the application so that F1 reaches it whichever child has the focus.
class HelpKeyFilter : public QObject {
    Q_OBJECT

public:
    HelpKeyFilter(QWidget *window, std::function<QString()> helpUrl);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isInWindow(QObject *watched) const;
    void openHelp() const;

    QWidget *m_window;
    std::function<QString()> m_helpUrl;
};

} // namespace korvel
