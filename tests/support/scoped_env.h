#pragma once

#include <optional>
#include <string>

namespace tessarine::testing {

// Sets an environment variable (or, with none, unsets it) for one scope and
// puts back what was there before. Tests only: the environment is the
// process's, so no other thread may read it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tessarine::testing
