// How the window asks the operator for the slips' folder or for two slips, and where it keeps
// the last choice.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The desktop's own file dialogs, unless a test puts stand-ins in. Each returns what the
// operator chose, or nothing when they cancelled.
struct SlipChooser {
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)> folder;
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& start)> slips;
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)> saveAs;
    // A question with Replace and Cancel (the default): whether to go on.
    std::function<bool(QWidget* parent, const QString& caption, const QString& question)>
        confirmReplace;
};
SlipChooser& slipChooser();

// What to ask before a save replaces `target`: "" where nothing stands there; otherwise the
// question, which says where the name leads when it is a symbolic link, since the file there
// is the one replaced.
QString replaceQuestion(const QString& target);

// In Qt's own file dialog (where the desktop offers none), names are shown whole: slips of
// two weeks differ only in the middle of their long names.
class QFileDialog;
void showWholeNames(QFileDialog& dialog);

// The last folder or slips the operator chose (full paths), kept in the platform's settings
// store, so that a start from the desktop menu opens where they last worked.
QStringList rememberedSlips();
void rememberSlips(const QStringList& slips);
