#pragma once

#include <string>

#include "convert/Failure.h"

namespace conveyor::convert {

// What the system's message leaves unsaid about `failure`, in one plain
// sentence (empty when there is nothing to add). Only the value is read:
// no file, no disk is looked at.
std::string FailureSentence(const Failure& failure);

}  // namespace conveyor::convert
