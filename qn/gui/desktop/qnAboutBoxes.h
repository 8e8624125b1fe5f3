// The about box and the splash screen: one window, shown modally as the
// about box of the application, or non-modally from the creation of the
// desktop window to the end of its start-up, when its status line and
// progress bar follow the progress texts.
//
// The eight texts (project, module, description, version, copyright,
// company, user, licence) come from the desktop document's "info" element
// with their variables expanded; they are process-wide, empty at start and
// cleared at the unit's end.
//
// While the splash screen shows, the progress hook points at it. Others may
// save that hook and put it back later (the modal wait window does), after
// the splash screen may have gone: the hook holds a guarded reference, and
// a box that is gone ignores progress.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/gui/desktop/qnForms.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qn {

class TQnDocument;

class TAboutBox : public TQnForm {
  QN_CLASS(TAboutBox, TQnForm)

 public:
  explicit TAboutBox(TComponent* AOwner);

  // Every label from the about texts, the icon from the application's.
  void Fill();
  // The status line shows Text; the bar shows Percent when above 0.
  void Progress(const std::string& Text, int Percent);

  QLabel* Image1;
  QLabel* Label8;  // project
  QLabel* Label1;  // module
  QLabel* Label2;  // description
  QLabel* Label3;  // version
  QLabel* Label7;  // copyright
  QLabel* Label5;  // company
  QLabel* Label4;  // user
  QLabel* Label6;  // licence
  QLabel* Label9;  // locales
  QLabel* Panel5;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
};

// "$(year)", "$(user)" and "$(computer)" replaced by their values (names in
// any letter case); another name gives "", and a "$(" without ")" takes the
// rest of the text as its name.
std::string ExpandAboutText(const std::string& Text);

// With a document: the eight texts from the children of its current element,
// expanded; without: all cleared. A splash screen on show is filled again.
void LoadAboutInfo(TQnDocument* Document);
// One of the eight texts by its element name; "" for another name.
std::string AboutInfoText(const std::string& Name);

// The modal about box; raises "About box already active" while the splash
// screen shows.
void ShowAboutBox();
// Shows the splash screen and sends the progress texts to it; raises "About
// box already active" when it already shows.
void SplashStart();
// Ends the progress redirection and frees the splash screen when there is
// one.
void SplashEnd();
bool IsSplashShown();
// The splash screen, or nil.
TAboutBox* SplashBox();

// Fills the desktop's splash, about and about-information services.
extern const TQnUnit qnAboutBoxesUnit;

}  // namespace qn
