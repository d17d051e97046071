# Warnings. Every target of the project is built with the common set; the library
# and the tool link arvelin_warnings as well, which adds the checks for implicit
# narrowing conversions and for names hiding other names: both find the mistakes
# that change a document's bytes without a test noticing.
#
# ARVELIN_WERROR turns every warning into an error. It is off by default, so that
# a newer compiler warning about something new does not break a user's build; the
# project's own checks turn it on.

option(ARVELIN_WERROR "Treat compiler warnings as errors" OFF)

set(ARVELIN_COMMON_WARNINGS -Wall -Wextra -Wpedantic)
if(ARVELIN_WERROR)
  list(APPEND ARVELIN_COMMON_WARNINGS -Werror)
  # gcc says that the thread checker does not model a lone fence. The one fence we have
  # orders the reads of a signal handler, which the checker does not watch either, so
  # the note stays a warning there.
  if(ARVELIN_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ARVELIN_COMMON_WARNINGS -Wno-error=tsan)
  endif()
endif()
add_compile_options(${ARVELIN_COMMON_WARNINGS})

add_library(arvelin_warnings INTERFACE)
target_compile_options(arvelin_warnings INTERFACE ${ARVELIN_COMMON_WARNINGS} -Wconversion -Wshadow
  # clang's -Wconversion also reports every mix of signed and unsigned integers, which
  # gcc's leaves out for C++; the checks stay the same with either compiler.
  $<$<CXX_COMPILER_ID:Clang,AppleClang>:-Wno-sign-conversion>)
