#include "vectors_writer.h"

namespace conform {

bool write_vectors(const std::string&, const ProviderApi&, const GroupConfig&) { return false; }

}  // namespace conform
