// Following a running pass and stopping it.
#include "slip_cleaning/pass/pass_control.hpp"

namespace slip_cleaning {

const char* stageWords(PassStage stage) {
    switch (stage) {
    case PassStage::readingDoneSlip:
        return "Reading the done slip";
    case PassStage::findingItems:
        return "Finding the items";
    case PassStage::writingCleanedSlip:
        return "Writing the cleaned slip";
    }
    return "";
}

} // namespace slip_cleaning
