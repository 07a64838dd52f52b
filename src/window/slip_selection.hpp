// Which slips a press reads and writes: from the command line, a chosen folder or two chosen
// slips, a drop, or the slips folder of the working folder; and how the file lines name them.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

// A pair of the folder, and when it was cleaned if it was (and nothing changed since).
struct PairChoice {
    slip_cleaning::SlipPair pair;
    std::optional<std::chrono::system_clock::time_point> cleanedAt;
    bool cleanedSlipChanged = false; // its cleaned slip holds what no press left there
};

struct Selection {
    slip_cleaning::SlipPaths slips;
    QString problem; // why the named slips can't be used, or ""
    // A folder's pairs, newest new slip first, and the one chosen; none for slips named one by
    // one.
    std::vector<PairChoice> pairs;
    int chosen = -1;
    // The folder holds no pair: `slips` names nothing, `noPair` says what the folder holds.
    bool hasSlips = true;
    QString noPair;
    QString folder; // the folder looked in, in full, when it was one
    // The folder holds no pair of its own, and `pairs` are those of the folders inside it (one
    // folder a week): each named "<folder>/<pair>".
    bool pairsInSubfolders = false;
    // Where every pair of a folder of one week is cleaned: the newest folder beside it with a
    // pair not cleaned yet (next week's), in full; "" where there is none.
    QString nextWeekFolder;
    // The pair in view that is gone from the folder: nothing else is chosen in its place, so
    // `hasSlips` is false and `noPair` says so, while `pairs` lists what is there.
    std::string vanishedPair;
    // A pair refused for a copy of one of its slips saved after it, which may be this week's:
    // nothing else is chosen in its place, and this says which and what to do.
    QString blockedByCopy;
    // Why the two slips are not a done and a new slip of one pair ("" if nothing says so), and
    // when they were cleaned already, if they were and none of the files changed since.
    QString wrongPair;
    std::optional<std::chrono::system_clock::time_point> cleanedAt;
    // One of the two slips changed moments ago, and may still be being copied in or saved:
    // the window says so before a press (which it does not refuse).
    std::optional<slip_cleaning::ArrivingSlip> arriving;
    // Copies of the chosen pair's slips the press does not read ("<name>_NIEUW (1).txt").
    std::vector<std::filesystem::path> copies;
    // Pairs of the folder that are never cleaned, each with why (a cleaned slip that would have
    // a slip's name).
    QStringList refused;

    // Whether a press would clean other slips, or be told other things of them, than this.
    bool sameChoiceAs(const Selection& other) const;
};

// What the command line names: nothing (the slips in assets/ of the working folder), a
// folder, one slip of a pair named by the scheme, or a done and a new slip (in either order
// where their names tell which is which). In a folder, the pair named `keep` (the one the
// operator has in view), and where it is gone, none: only the operator chooses another. With
// no `keep`, the newest pair not yet cleaned, or the newest where all are.
Selection slipsNamed(const QStringList& named, const std::string& keep = {});

// What of a choice is kept for the next start: the folder of two slips of one pair (in either
// order), so that the next start shows that folder's newest pair not cleaned yet (next week's);
// any other choice as it is.
QStringList rememberedChoice(const QStringList& chosen);

// Started from a desktop menu, the program runs in a folder that holds no slips: what to do
// about it, or "" when the assets folder is there.
QString missingAssetsHint();

// When a pair was cleaned, as the operator's language writes a date and time.
QString shownTime(std::chrono::system_clock::time_point time);

// How the file lines name a slip: as given when relative (the fixed names read "assets/…"),
// relative to the working folder when inside it, otherwise by its full path; its controls,
// bidi controls and bytes that are no UTF-8 escaped as the console lines escape them, so
// that a name can neither cut a line nor turn the words after it around.
QString shownName(const std::filesystem::path& path);

// What a drop names: one folder, or one or two files, all on this machine; nothing otherwise.
QStringList droppedSlips(const QMimeData* data);
// Why a drop of files or links that droppedSlips does not take was not taken, in words; ""
// for a drop that names no files at all.
QString whyDropNotTaken(const QMimeData* data);
