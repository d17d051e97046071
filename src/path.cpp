#include "arvelin/path.h"

#include "priv_path.h"

namespace arvelin {

// Out of line, where the working record is a complete type.
Path::Path() : Priv(std::make_unique<privPath>()) {}
Path::~Path() = default;

}  // namespace arvelin
