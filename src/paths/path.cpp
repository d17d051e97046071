#include "arvelin/path.h"

#include "paths/working_path.h"

namespace arvelin {

// Out of line, where the internal record is a complete type.
Path::Path() : Priv(std::make_unique<keptPath>()) {}
Path::~Path() = default;

}  // namespace arvelin
