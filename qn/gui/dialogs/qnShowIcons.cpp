// See qnShowIcons.h.
#include "qn/gui/dialogs/qnShowIcons.h"

#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Shows the names of the image server with their pictures in a modal list and hands back the
// chosen name. The form only builds the controls; dlgIcon fills the list, selects the starting
// row, runs the window and reads the selection.
QN_DEFINE_CLASS(TShowIconsForm);

TShowIconsForm::TShowIconsForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(QStringLiteral("Ikony"));
  resize(343, 199);
  auto* body = new QVBoxLayout(this);
  ListView1 = new QListWidget(this);
  ListView1->setToolTip(QStringLiteral("Seznam ikon"));
  ListView1->setViewMode(QListView::ListMode);
  ListView1->setFlow(QListView::TopToBottom);
  ListView1->setWrapping(true);
  ListView1->setResizeMode(QListView::Adjust);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setUniformItemSizes(true);
  body->addWidget(ListView1, 1);
  Panel1 = qnNewOkCancelPanel(this, Button1, Button2);
  body->addWidget(Panel1);
  QObject::connect(ListView1, &QListWidget::itemDoubleClicked, [this] { done(kQnDlgOk); });
}

bool dlgIcon(const std::string& Prompt, std::string& Icon) {
  auto f = std::make_unique<TShowIconsForm>(qnActiveOwner());
  f->setWindowTitle(qnQStr(Prompt));
  if (TQnImageServer* server = ImageServer()) {
    TStringList names;
    names.Assign(server->GetNames());
    // The row of each picture, to find the one Icon names.
    std::vector<int> rowOfImage(server->SmallImageCount() + 1, -1);
    for (int i = 0; i < names.Count(); ++i) {
      const std::string name = names.Strings(i);
      const int image = server->ImageIndex(name);
      auto* item = new QListWidgetItem(qnQStr(name), f->ListView1);
      // A name without a picture still gets its row, with text only.
      if (image >= 0) {
        item->setIcon(QPixmap::fromImage(server->SmallImage(image)));
        // Several names may share one picture, and the first row wins: if rows 2 and 5 both have
        // image 7, rowOfImage[7] stays 2.
        if (image < static_cast<int>(rowOfImage.size()) && rowOfImage[image] < 0) rowOfImage[image] = i;
      }
    }
    // The starting row is found by picture, not by text, so the selected name can differ from Icon
    // when both share an image.
    const int image = server->ImageIndex(Icon);
    if (image >= 0 && image < static_cast<int>(rowOfImage.size()) && rowOfImage[image] >= 0) {
      f->ListView1->setCurrentRow(rowOfImage[image]);
      f->ListView1->scrollToItem(f->ListView1->currentItem());
    }
  }
  if (qnExecModal(*f) != kQnDlgOk) return false;
  // A list can have a current item that is not selected. In that case Icon keeps its value, though
  // the answer is still true.
  if (QListWidgetItem* item = f->ListView1->currentItem(); item && item->isSelected())
    Icon = qnStdStr(item->text());
  return true;
}

}  // namespace qn
