#pragma once

// How large an SVG document will be, for the writers that collect one in memory. A
// string grown as the writer hands it chunks is copied, and its new memory faulted in,
// every time it doubles: for a document of tens of megabytes that costs more than
// writing it. Reserved at the estimate, it is written once.

#include <cstddef>
#include <string>

#include "arvelin/path.h"
#include "arvelin/render.h"

namespace arvelin::detail {

// The bytes of the SVG document `conf` writes for `first` and the paths after it. With
// the path data in the writer's own form (relative numbers of two decimals, each path
// its own element or subpath) it errs a little on the large side; other settings only
// make it rougher.
std::size_t estimated_svg_bytes(const RenderConf& conf, const Path* first);

// Gives `text` room for `bytes` where memory allows: when it does not, the document
// still grows as it is written, and fails there if it must.
void reserve_for_document(std::string& text, std::size_t bytes) noexcept;

}  // namespace arvelin::detail
