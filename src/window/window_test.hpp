// The window tests' one test object: a temporary working folder holding the example slips,
// and settings of its own. Its test functions are defined in window_*_test.cpp.
#pragma once

#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

// Drives the window through Qt Test, which calls the private slots that take no parameters one
// after another, in the order they are declared. A slot ending in `_data` is not a test: it fills
// the rows over which the slot of the same name without the ending is repeated. `recordOpenedUrl`
// takes a parameter, so it is not run as a test either, though being a slot lets it be invoked by
// name. The tests share one object, so its two folders last for the whole run, and `init` does not
// empty `openedUrls_`.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once, before the first `init`, and a failed check here keeps the tests from running at
    // all. The settings paths must be set before a QSettings object is made, since one that
    // already exists keeps its old path. `init` then runs before each test and each data row. It
    // moves into `folder_` before it removes `assets` and `week51`, because those paths are
    // relative and would otherwise be deleted wherever the program was started. The removal must
    // come before the copying, as QFile::copy does not overwrite; files a test leaves outside
    // those two folders stay for later tests.
    void initTestCase();
    void init();
    void showsTitleAndTheThreeFiles();
    void slipsOfAnyWeekAreFoundShownAndCleaned();
    void namesThatLookLikeMarkupShowAsWritten();
    void fixedNamesWinOverOtherPairs();
    void commandLineNamesTheSlips_data();
    void commandLineNamesTheSlips();
    void chosenFolderIsCleanedAndRemembered();
    void nextWeekFromTheMenuShowsTheNewPair();
    void chosenSlipsAreCleaned();
    void folderOffersTheNewestPairNotCleaned();
    void pairWhoseCleanedSlipIsASlipIsNeverPressed();
    void pressCleansThePairShownNotTheNewestSaved();
    void cleanedSlipDroppedAsTheDoneSlipIsRefused();
    void choosersShowWholeNames();
    void rememberedChoiceIsTheFolderOfAPair_data();
    void rememberedChoiceIsTheFolderOfAPair();
    void writtenOutcomeSaysWhatThePassDid_data();
    void writtenOutcomeSaysWhatThePassDid();
    void slipsOfDifferentWeeksAreAWarning();
    void countsAreGroupedInTheLocalesWay();
    void helpAboutAndClosingKeys();
    void droppedSlipsAreSelected();
    void slipsOpenedByTheDesktopAreSelected();
    void unwritableFolderOffersToSaveElsewhere();
    void longOutcomeNeverMakesTheWindowTallerThanTheScreen();
    void commandLineThatNamesTooMuchSaysSo();
    void buttonStaysInTheLowerRightCorner();
    void pressWritesCleanedSlipAndReports();
    void doneSlipThatRemovesNothingIsAWarning_data();
    void doneSlipThatRemovesNothingIsAWarning();
    void eachPressAnswersVisibly();
    void failedPressReportsAndWindowStaysUsable();
    void replacedWithoutFolderFlushIsAWarning();
    void clicksQueuedDuringAPassAreDropped();
    void enterAndSpacePressTheButton_data();
    void enterAndSpacePressTheButton();
    void startSaysWhichSlipsAPressCleans();
    void missingAssetsFolderIsExplainedBeforeThePress();
    void minimumSizeKeepsEverythingApart();
    void opensWithinTheScreensFreeArea();
    void everyColourIsReadable_data();
    void everyColourIsReadable();
    void styleChosenByTheUserIsKept();
    void outcomeIsNamedForScreenReaders();
    void messagesAreCopied();
    void keyboardReachesEveryPart();
    void writtenSlipsFolderOpens();
    void missingAssetsHintSurvivesAPress();
    void encodingErrorNamesTheLineAndTheWayOut();
    void windowAnswersDuringAPassAndEscapeCancelsIt();
    void closingDuringAPassStopsItFirst();
    void messagesPastTheLimitEndWithTheLastLine_data();
    void messagesPastTheLimitEndWithTheLastLine();
    void messagesAreBoundedAndSavedWhole();
    void messagesAreNeverSavedThroughAnotherUsersLink();
    void controlsFromASlipAreShownEscaped();
    void replaceQuestionSaysWhereALinkLeads();
    void doublePressIsOnePress();
    void vanishedPairIsNeverSwappedForAnother();
    void pressRightAfterAChangeCleansNothing();
    void enterInThePairListPicksWithoutPressing();
    void undoLastsAcrossARestartStepByStep();
    void editedCleanedSlipIsReplacedOnlyWhenTheOperatorSays();
    void secondStartHandsItsSlipsToTheRunningWindow();
    void weekFoldersAreListedAndNextWeekIsPointedAt();
    void goneRememberedFolderFallsBackToTheNearestParent();
    void choiceIsAnnouncedAndNamesStayReadable();
    void folderAnotherRunHoldsIsLeftAlone();
    void outcomeStaysOnceTheArrivalSettles();
    void newerCopyKeepsItsWeekInView();
    void slipStillArrivingIsSaidBeforeThePress();

    // Stands in for the desktop's file manager.
    void recordOpenedUrl(const QUrl& url) { openedUrls_ << url; }

  private:
    QTemporaryDir folder_;
    QTemporaryDir settings_;
    QList<QUrl> openedUrls_;
};
