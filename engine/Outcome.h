// How a job and its steps say how they went, as values. A client routine ends with an Outcome,
// which its dispatcher turns into the engine's state; a shared step whose success is not plain
// ends with a StepResult.
#pragma once
#include <string>

namespace engine {

// How a client routine, or one step of it, ended. A stop is no failure, but no success either.
enum class Outcome { Done, Failed, Stopped };

// How one shared step went: Done, or Failed with the text of its first failure, or Stopped.
struct StepResult {
    Outcome outcome = Outcome::Done;
    std::string text;  // Failed: what went wrong, as the user reads it

    bool ok() const { return outcome == Outcome::Done; }
};

}  // namespace engine
