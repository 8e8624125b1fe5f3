// The receiving end of the trace: the sink behind TraceHook, its queue, the
// trace file and the high-resolution log.
//
// Every trace line is stamped with the time and the nesting depth when it is
// handed in, written at once to the high-resolution log (switch "Y") and
// queued; FlushTrace, at each idle pass, moves the queue into the trace
// window (when one is open) and appends it to the trace file (when one is
// configured), one open, write and close per flush.
//
// Threads: the sink is entered from any thread. One mutex guards the queue,
// the depth, the file flags and the high-resolution log, so lines of each
// thread arrive whole and in the order of its calls. FlushTrace, the trace
// file's path and the window are the main thread's; a worker only reads
// whether a window is open (atomically).
//
// Diagnostics never raise into their callers: the sink raises only
// ERangeError for a level outside -1..+1, the flush swallows a failed write
// (so one broken disk does not raise into every idle pass). A failed write
// loses the lines of its flush but never what the file holds: the file is
// not emptied, a part-written flush is cut off again, and the next flush
// writes again, so tracing to the file resumes once there is room.
//
// The trace file and the log are opened by name at every write, in folders
// that others may write: a name is written (or read, or deleted at exit)
// only while it stands for the very file this trace made there, never
// through a link. A name that is gone is made anew; one that something else
// has taken is left alone, and the trace goes on in a new file beside it,
// named with the current time. No line shows the password of a "db" URL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"

class QObject;

namespace qn {

// The trace window as the sink sees it. The window registers itself with
// qnSetTraceView while it lives (main thread).
class TQnTraceView {
 public:
  virtual ~TQnTraceView() = default;
  // Appends Lines in order; the window keeps only its newest lines up to its
  // limit and shows the last one.
  virtual void TraceAppend(const std::vector<std::string>& Lines) = 0;
  // Empties the window's text.
  virtual void TraceClear() = 0;
};

// Registers the open trace window, or none (nullptr).
void qnSetTraceView(TQnTraceView* View);
TQnTraceView* qnTraceView();

// The procedure installed in TraceHook: Level 0 a plain line, +1 opens a
// level, -1 closes one, kTraceClear empties the queue and the window.
void TraceSink(const std::string& Message, int Level);
// Moves the queue into the window and the trace file (main thread).
void FlushTrace();
// Starts a trace file: Path names its folder, or, with Temporary, the very
// file (deleted at exit). Flushes at once, so the file exists afterwards.
void SetTraceFilePath(const std::string& Path, bool Temporary);
// The current path: the folder until the file is opened, then the file.
std::string qnTraceFilePath();
bool qnTraceFileReady();
// The whole trace file when it is ready; empty otherwise or on a read error.
std::string GetTraceFileContent();
// The last MaxBytes of it (the error report quotes no more).
std::string GetTraceFileTail(std::size_t MaxBytes);
// The high-resolution log's file; empty when it is off. When switch "Y" named
// a folder in which no file could be made, the error text for the user.
std::string qnHiResTracePath();
std::string qnHiResTraceError();

// The line the sink queues for Message at Depth, stamped with the local time
// t: "dd, hh:nn:ss.zzz", ":", three blanks per level of a positive depth,
// the marker ("\" opens, "/" closes, " " plain), the message.
std::string qnFormatTraceLine(double t, int Depth, int Level, const std::string& Message);
// The current nesting depth.
int qnTraceDepth();
// The lines waiting for the next flush.
std::size_t qnTraceQueueLength();

// The most lines that wait in the queue of a program without an idle pass.
constexpr std::size_t kTraceBatchLines = 256;

// The trace of a program without an idle pass (the script runner), while
// the object lives (main thread). The trace file is settled at once, as the
// desktop's start settles it: Folder is the folder of switch "X"; a path
// that names no folder leaves the trace without a file, and from then on
// lines are dropped unless a window or the high-resolution log takes them.
// The queue is flushed whenever the thread's event loop is about to wait
// (so in every wait), as soon as kTraceBatchLines lines wait on the main
// thread, by Flush (after each call into a script) and at the end, so it
// never grows with the length of the run.
class TQnTraceWithoutIdle {
 public:
  explicit TQnTraceWithoutIdle(const std::string& Folder);
  ~TQnTraceWithoutIdle();
  TQnTraceWithoutIdle(const TQnTraceWithoutIdle&) = delete;
  TQnTraceWithoutIdle& operator=(const TQnTraceWithoutIdle&) = delete;
  void Flush();

 private:
  // Holds the connection to the event loop; it goes with the object.
  std::unique_ptr<QObject> FContext;
};

// Initialisation (right after the common unit): opens the high-resolution
// log, installs the sink; finalisation flushes, detaches the sink, deletes a
// temporary trace file and forgets both paths.
extern const TQnUnit qnTraceFramesUnit;

}  // namespace qn
