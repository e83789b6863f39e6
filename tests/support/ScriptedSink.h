#pragma once

#include <vector>

#include "app/Messages.h"

namespace conveyor::test {

// A message sink that answers from a script (OK once it runs out) and keeps
// what it was shown.
class ScriptedSink : public app::MessageSink {
 public:
  std::vector<int> answers;
  std::vector<app::Message> shown;
  int Show(const app::Message& message) override {
    shown.push_back(message);
    if (answers.empty()) return app::kIdOk;
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

}  // namespace conveyor::test
