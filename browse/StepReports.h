// The failure reports of the files one step through a folder skips: held
// back while the step goes on and shown when it ends, as they were for one
// file, and for more in one box naming them all, so that a folder whose files
// have gone costs one box, not one a file.
#ifndef BROWSE_STEPREPORTS_H
#define BROWSE_STEPREPORTS_H

#include <functional>
#include <string>
#include <vector>

#include "framework/core/result.h"

class CStepReports {
 public:
  // Runs `open`, the open of the file `path`, with its failure reports held
  // back: message boxes with an OK button alone and the framework's
  // failed-to-open report. Questions, and everything else, go through as
  // usual. Returns what `open` returned; a file that opened has what it
  // reported shown at once.
  bool Open(const std::string& path, const std::function<bool()>& open);
  // Shows the reports held for the files skipped, and forgets them.
  void Show();

 private:
  struct Skipped {
    std::string path;
    std::vector<framework::Message> reports;  // as they were made
  };
  static void Replay(const std::vector<framework::Message>& reports);
  // "name: reason", the reason being the first line of the first report.
  static std::string Line(const Skipped& file);

  std::vector<Skipped> m_skipped;
};

#endif  // BROWSE_STEPREPORTS_H
