#pragma once

#include <QDialog>

namespace korvel {

// The program's version, from the build (the project's one version number): "1.0.0.1".
QString programVersion();

// "关于 Korvel": the program's icon, name and version, a copyright line and "确定".
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace korvel
