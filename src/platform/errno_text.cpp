/*
 * Words errno values through the standard library's generic category, whatever the locale-free
 * number.
 */
#include "platform/errno_text.h"

#include <system_error>

namespace arvelin::detail {

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

}  // namespace arvelin::detail
