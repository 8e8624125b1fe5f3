// The modal route: results and errors of dialogs answered through the hook,
// the wait-cursor level around each dialog, nested dialogs, and errors
// raised by handlers that Qt calls inside the dialog's loop.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>
#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"

namespace qn {
namespace {

class ModalRoute : public ::testing::Test {
 protected:
  void TearDown() override { ModalAnswerHook = nullptr; }
};

TEST_F(ModalRoute, TheHookAnswersWithTheResult) {
  struct {
    int Answer;
    int Result;
  } cases[] = {{QDialog::Accepted, QDialog::Accepted}, {QDialog::Rejected, QDialog::Rejected}, {7, 7}};
  for (auto& c : cases) {
    int levels = -1, seen = 0;
    bool visible = false;
    ModalAnswerHook = [&](QDialog& Dialog) {
      ++seen;
      levels = qnWaitCursorLevels();
      visible = Dialog.isVisible();
      EXPECT_EQ(qnModalLevel(), 1);
      return c.Answer;
    };
    const int before = qnWaitCursorLevels();
    qnWaitCursorOn();
    QDialog d;
    EXPECT_EQ(qnExecModal(d), c.Result) << c.Answer;
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(visible);
    // The dialog had a wait-cursor level of its own, with the normal cursor.
    EXPECT_EQ(levels, before + 1);
    EXPECT_EQ(qnWaitCursorLevels(), before);
    EXPECT_TRUE(qnWaitCursorBusy());
    qnWaitCursorOff();
    EXPECT_EQ(qnModalLevel(), 0);
  }
}

TEST_F(ModalRoute, RunOnLetsTheDialogEndByItself) {
  ModalAnswerHook = [](QDialog& Dialog) {
    // The dialog's own button, pressed later by its loop.
    auto* ok = Dialog.findChild<QPushButton*>();
    QTimer::singleShot(0, ok, &QPushButton::click);
    return kQnModalRun;
  };
  QDialog d;
  auto* ok = new QPushButton("OK", &d);
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  EXPECT_EQ(qnExecModal(d), QDialog::Accepted);
}

TEST_F(ModalRoute, ErrorsOfTheHookAndOfHandlersLeaveTheRoute) {
  const int before = qnWaitCursorLevels();
  ModalAnswerHook = [](QDialog&) -> int { throw Exception("answer failed"); };
  QDialog d1;
  try {
    qnExecModal(d1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "answer failed");
  }
  EXPECT_FALSE(d1.isVisible());
  EXPECT_EQ(qnWaitCursorLevels(), before);

  // A handler inside the loop ends the dialog with its error; a second error
  // while the first waits is dropped.
  ModalAnswerHook = [](QDialog& Dialog) {
    QTimer::singleShot(0, &Dialog, [&Dialog] {
      try {
        throw std::runtime_error("handler failed");
      } catch (...) {
        qnModalFail(Dialog, std::current_exception());
        qnModalFail(Dialog, std::make_exception_ptr(std::runtime_error("second")));
      }
    });
    return kQnModalRun;
  };
  QDialog d2;
  EXPECT_THROW(
      {
        try {
          qnExecModal(d2);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "handler failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(qnWaitCursorLevels(), before);
  EXPECT_EQ(qnModalLevel(), 0);

  // A dialog that does not run through the route is not ended.
  QDialog idle;
  qnModalFail(idle, std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_FALSE(idle.isVisible());
}

TEST_F(ModalRoute, NestedDialogsKeepTheirOwnResultsAndErrors) {
  QDialog outer, inner;
  std::string innerError;
  int innerLevel = 0;
  ModalAnswerHook = [&](QDialog& Dialog) {
    if (&Dialog == &inner) {
      innerLevel = qnModalLevel();
      throw Exception("inner");
    }
    try {
      qnExecModal(inner);
    } catch (const Exception& e) {
      innerError = e.Message();
    }
    return 5;
  };
  EXPECT_EQ(qnExecModal(outer), 5);
  EXPECT_EQ(innerLevel, 2);
  EXPECT_EQ(innerError, "inner");
  EXPECT_EQ(qnModalLevel(), 0);
}

}  // namespace
}  // namespace qn
