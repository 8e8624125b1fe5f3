// The object the page's script posts its messages to over the web channel.
// Internal to the browser frame; a header of its own only because the
// channel needs the meta-object compiler's help to publish it.
#pragma once

#include <QObject>
#include <QString>

namespace qn {

class TQnHtmlExFrame;

class TQnHtmlBridge : public QObject {
  Q_OBJECT

 public:
  TQnHtmlBridge(TQnHtmlExFrame* Frame, QObject* Parent) : QObject(Parent), FFrame(Frame) {}

 public slots:
  // One message of the page: a snapshot, a delta or a call's result (JSON).
  void post(const QString& Message);

 private:
  TQnHtmlExFrame* FFrame;
};

}  // namespace qn
