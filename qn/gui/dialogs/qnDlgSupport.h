// Small helpers shared by the dialog windows: texts between code page 1250
// and Qt, Czech literals written as UTF-8, and the window results.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "platform/rtl/rtlCodePage.h"

class QLocale;
class QPushButton;
class QWidget;

namespace qn {

inline QString qnQStr(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }
inline std::string qnStdStr(const QString& S) { return qnUtf16ToCp1250(S.toStdU16String()); }
// A literal of the sources (UTF-8).
inline QString qnCz(const char* Utf8) { return QString::fromUtf8(Utf8); }

// The locale of the program's calendars and date pickers: Czech, as are its
// dialogs, whatever the environment says.
QLocale qnDialogLocale();

// The window result that means OK; every other result means "no change".
constexpr int kQnDlgOk = 1;
constexpr int kQnDlgCancel = 2;

// The bottom panel of a window: "OK" (default, result 1) and "Storno"
// (result 2) at its right end. Answers the panel; Ok and Cancel take the
// buttons.
QWidget* qnNewOkCancelPanel(QDialog* Form, QPushButton*& Ok, QPushButton*& Cancel);

}  // namespace qn
