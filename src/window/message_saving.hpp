// "Save messages…": all of a press's console lines written to a file of the operator's choice.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <QString>

class MessageStore;
class QWidget;

// Asks (over `owner`, starting in `folder`) where to save the lines `store` kept, and writes
// them there as the cleaned slip is written: in one step, never through a link that someone
// else may have put in a shared folder, never over one of `slips`. Says in a box why where they
// could not be saved; `home` has the focus back after the dialog.
void saveMessages(QWidget* owner, QWidget* home, const MessageStore& store,
                  const slip_cleaning::SlipPaths& slips, const QString& folder);
