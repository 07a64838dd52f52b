// Which slips a press reads and writes: from the command line, a chosen folder or two chosen
// slips, a drop, or the slips folder of the working folder; and how the file lines name them.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <QString>
#include <QStringList>

#include <filesystem>

class QMimeData;

struct Selection {
    slip_cleaning::SlipPaths slips;
    QString problem; // why the named slips can't be used, or ""
};

// What the command line names: nothing (the slips in assets/ of the working folder), a
// folder, one slip of a pair named by the scheme, or a done and a new slip (in either order
// where their names tell which is which).
Selection slipsNamed(const QStringList& named);

// Started from a desktop menu, the program runs in a folder that holds no slips: what to do
// about it, or "" when the assets folder is there.
QString missingAssetsHint();

// How the file lines name a slip: as given when relative (the fixed names read "assets/…"),
// relative to the working folder when inside it, otherwise by its full path.
QString shownName(const std::filesystem::path& path);

// What a drop names: one folder, or one or two files, all on this machine; nothing otherwise.
QStringList droppedSlips(const QMimeData* data);
