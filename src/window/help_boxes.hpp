// The short help (F1) and, from it, the About box: neither stops the window.
#pragma once

class QWidget;

void showHelp(QWidget* parent);
void showAbout(QWidget* parent);
