// The line protocol of qnDatobotRequests.h: a raw stream that sends one text
// and reads the answer until the peer closes or falls silent.
//
// Trap: a peer that closes without answering leaves nothing received and no
// error of the stream; that is a failure ("Cannot process datobot request"),
// never an empty answer. A peer that never stops sending ends at the wait's
// bound or at the reply cap (TQnLineReply), whichever comes first.
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnWaits.h"
#include "qn/net/qnDatobotRequests.h"

namespace qn {

QN_DEFINE_CLASS(TSimpleTcp);

TSimpleTcp::TSimpleTcp(TComponent* AOwner) : TQnDatobot(AOwner, &QnClassInfo) {
  SetSimple(true);
  OnEvent = TNotifyEvent::Of<&TSimpleTcp::StatusChanged>(this);
}

void TSimpleTcp::StatusChanged(TObject*) {
  // Once the exchange is over (an answer, an error, the user's cancel), the
  // reports of the closing stream change nothing: a cancel stays "Aborted!".
  if (FFinished) return;
  switch (Status()) {
    case qneConnected:
      SendData(FText);
      break;
    case qneRead:
      if (!FReply.Take(StatusText()) && FReply.TooLarge()) {
        FErrorText = FReply.Error();
        FFinished = true;
      }
      break;
    case qneError:
      FErrorText = StatusText();
      FFinished = true;
      break;
    case qneDisconnected:
      FFinished = true;
      break;
    case qneTimeout:
      FErrorText = "Timeout on datobot request";
      FFinished = true;
      break;
    default:
      break;
  }
}

bool TSimpleTcp::Exchange(const std::string& Caption, const std::string& Text) {
  FText = Text;
  FErrorText.clear();
  FFinished = false;
  // Connecting reads nothing (the reply comes to the text sent once
  // connected, and reports are taken in the wait): the bound starts with
  // the wait.
  SetActive(true);
  const TQnHandle self = Handle();
  const int bound = Timeout() + 2000;
  FReply = TQnLineReply(bound);
  const bool waited = qnWaitFor(Caption, true, bound, [this, self](bool Cancel, bool& Done, bool& Result, bool&) {
    if (qnObjectFromHandle(self) != this) {
      Done = true;
      Result = false;
      return;
    }
    // The stream's reports arrive through the event loop, which the wait
    // runs; taking them here as well keeps a busy loop from starving them.
    ProcessReports();
    if (Cancel && !FFinished) {
      FErrorText = "Aborted!";
      FFinished = true;
      SetConnected(false);
    }
    Done = FFinished;
    Result = FReply.Received();
  });
  // Whatever the stream reports from here on belongs to no exchange. The
  // wait's answer stands: a modal wait window that ran out of time says
  // false, also when bytes came.
  if (qnObjectFromHandle(self) == this) FFinished = true;
  return waited;
}

std::string qnTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                            int32_t Timeout, std::string& Value) {
  try {
    std::unique_ptr<TSimpleTcp> tcp(new TSimpleTcp(qnNoOwner));
    tcp->SetPort(Port);
    tcp->SetAddress(Server);
    tcp->SetTimeout(Timeout);
    if (!tcp->Exchange(Caption, Value))
      return tcp->ErrorText().empty() ? std::string("Cannot process datobot request") : tcp->ErrorText();
    Value = tcp->TakeReceived();
    return {};
  } catch (const EAbort&) {
    // A wait that ended with the program: the caller's run ends too.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string qnDatobotOldRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                   const std::string& Service, int32_t Timeout, std::string& Value) {
  return qnLineServiceRequestStr(Caption, Server, Port, Service, Timeout, Value, &qnTcpRequestStr);
}

std::string qnDatobotOldRequestStrings(const std::string& Caption, const std::string& Server,
                                       const std::string& Port, const std::string& Service, int32_t Timeout,
                                       TStrings* Values) {
  return qnLineServiceRequestStrings(Caption, Server, Port, Service, Timeout, Values, &qnDatobotOldRequestStr);
}

std::string qnLineServiceRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                    const std::string& Service, int32_t Timeout, std::string& Value,
                                    TQnLineExchange Exchange) {
  TQnWaitCursor cursor;
  Value = "service=" + Service + "\r\n" + Value + "\r\n#EOF\r\n";
  return Exchange(Caption, Server, Port, Timeout, Value);
}

void qnLineReplyToStrings(std::string_view Reply, TStrings& Values) {
  const size_t end = Reply.find("\r\n.\r\n");
  if (end != std::string_view::npos) Reply = Reply.substr(0, end);
  // Lines end in CR LF, a lone LF or the end of the text.
  size_t pos = 0;
  while (pos < Reply.size()) {
    const size_t next = Reply.find('\n', pos);
    std::string line(Reply.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') Values.Add(line);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
}

std::string qnLineServiceRequestStrings(const std::string& Caption, const std::string& Server,
                                        const std::string& Port, const std::string& Service, int32_t Timeout,
                                        TStrings* Values, TQnLineServiceExchange Exchange) {
  if (!Values) return "Datobot error: no list of values";
  try {
    TQnWaitCursor cursor;
    const int encoding = Values->IndexOfName("encoding");
    if (encoding >= 0) Values->SetStrings(encoding, "encoding=Cp1250");
    else Values->Add("encoding=Cp1250");
    std::string text;
    for (int i = 0; i < Values->Count(); ++i) text += Values->Strings(i) + "\r\n";
    Values->Clear();
    if (Server.empty()) return "Server not specified";
    if (Service.empty()) return "Service not specified";
    const std::string error = Exchange(Caption, Server, Port, Service, Timeout, text);
    if (!error.empty()) return error;
    qnLineReplyToStrings(text, *Values);
    return {};
  } catch (const EAbort&) {
    // A wait that ended with the program: the caller's run ends too.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace qn
