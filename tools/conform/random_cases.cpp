#include "random_cases.h"

namespace conform {

GroupResult run_random_cases(const ProviderApi&, const ProviderApi&, const RandomConfig&) {
  return GroupResult{};
}

}  // namespace conform
