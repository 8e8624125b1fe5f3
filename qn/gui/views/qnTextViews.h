// The text view: a dockable view frame showing plain text in a memo over
// its whole client area, with the standard view bars and gadgets, printing
// of the text and an action handing it to the mail client. Scripts open one
// with qnViewText ("uses QnTextView") and fill and read it through its
// interface module TQnTextView.
//
// The text as scripts see it has CR LF line ends; SelStart and SelLength
// count in that text (a line break counts two) and are clamped to it, while
// the memo itself holds bare line feeds.
//
// Ownership: the frame owns its memo and its view module; a closed frame
// goes through the deferred-free list.
//
// Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnInterfaces.h"

class QPlainTextEdit;

namespace qn {

class TQnTextView;

class TQnTextViewFrame : public TQnViewFrame, public IQnInterfaceHost {
  QN_CLASS(TQnTextViewFrame, TQnViewFrame)

 public:
  explicit TQnTextViewFrame(TComponent* AOwner);

  TQnInterface* QnInterface() override;
  TQnInterface* ScriptInterface() override;
  bool CanClose(bool AppClosing) override;
  // With QueryOnly whether the text is not empty; otherwise the trimmed
  // text, when not empty, goes to the printer as plain lines.
  bool Print(bool QueryOnly) override;

  // The memo's text with CR LF line ends (code page 1250).
  std::string Text() const;
  void SetText(const std::string& Value);
  int32_t SelStart() const;
  // Moves the caret (no selection) and scrolls it into view.
  void SetSelStart(int32_t Value);
  int32_t SelLength() const;
  void SetSelLength(int32_t Value);
  std::string SelText() const;
  void SetSelText(const std::string& Value);

  TQnTextView* View() const { return FView; }
  QPlainTextEdit* Memo1;
  TAction* ViewEmailAction;

 private:
  TQnTextView* FView;
};

class TQnTextView : public TQnInterface {
  QN_CLASS(TQnTextView, TQnInterface)

 public:
  explicit TQnTextView(TComponent* AOwner);

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnObject,QnDocument"; }

  // The inherited definition, then the view's gadgets and caption ("Text"
  // without one).
  void LoadDefinition(TQnDocument* Document) override;
  // The frame's close handling with its default close action.
  void Close();

  TQnTextViewFrame* Frame() const;
  int32_t SelStart() const;
  void SetSelStart(int32_t Value);
  int32_t SelLength() const;
  void SetSelLength(int32_t Value);
  std::string SelText() const;
  void SetSelText(const std::string& Value);
  std::string Text() const;
  void SetText(const std::string& Value);
  std::string Caption() const;
  void SetCaption(const std::string& Value);
};

// Opens a text view in DockSite (see PlaceInDockSite) with the definition
// Params.
TQnTextView* qnViewText(const std::string& DockSite, TQnDocument* Params);

// Registers TQnTextView in the class registry.
extern const TQnUnit qnTextViewsUnit;

}  // namespace qn
